// The vault-file loader on any bytes: ReadVaultFile must come up with exactly
// what a plain decoding of the format gives (result code and entries), and a
// save of what it loaded must load back the same.

#include <string.h>

#include <map>
#include <string>

#include "VaultFile.h"
#include "FuzzSupport.h"
#include "MapEntries.h"
#include "VaultMap.h"

namespace {

using fuzz::Entries;
using fuzz::EntriesOf;
using fuzz::Entry;

// The format, decoded the obvious way: a header, then `count` records; a
// short read anywhere is Vault_Read with the records before it kept.
VaultError Decode(const uint8_t* data, size_t size, Entries* out) {
    fuzz::Bytes in(data, size);
    size_t left = size;
    auto need = [&](size_t n) {
        if (left < n) {
            return false;
        }
        left -= n;
        return true;
    };
    if (!need(4)) {
        return Vault_Read;
    }
    uint32_t magic = static_cast<uint32_t>(in.I32());
    if (magic != 0x634F4652u) {
        return Vault_BadFile;
    }
    if (!need(2)) {
        return Vault_Read;
    }
    if (in.U16() != 0x0200) {
        return Vault_OldFile;
    }
    if (!need(4)) {
        return Vault_Read;
    }
    int32_t count = in.I32();
    for (int32_t n = 0; n < count; n++) {
        if (!need(7)) {
            return Vault_Read;
        }
        int32_t stamp = in.I32();
        size_t k = in.U8(), v = in.U16();
        if (!need(k + v)) {
            return Vault_Read;
        }
        std::string key = in.Take(k), value = in.Take(v);
        // A NUL ends a string.
        key.resize(strnlen(key.c_str(), key.size()));
        value.resize(strnlen(value.c_str(), value.size()));
        (*out)[key] = Entry{value, stamp};
    }
    return Vault_Ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::ScratchDir() + "/input.vault";
    static const std::string again = fuzz::ScratchDir() + "/saved.vault";
    if (!fuzz::WriteBytes(path, data, size)) {
        fuzz::Fail("cannot write", path);
    }
    Entries expected;
    VaultError expectedResult = Decode(data, size, &expected);

    VaultMap map;
    VaultError result = ReadVaultFile(path.c_str(), &map);
    if (result != expectedResult) {
        fuzz::Fail("load result",
                   std::to_string(result) + ", not " + std::to_string(expectedResult));
    }
    Entries loaded = EntriesOf(map);
    if (loaded != expected) {
        fuzz::Fail("loaded entries", std::to_string(loaded.size()) + " entries, not " +
                                         std::to_string(expected.size()));
    }

    // What was loaded saves and loads back unchanged.
    if (!WriteVaultFile(again.c_str(), map, Save_NoSync)) {
        fuzz::Fail("cannot save", again);
    }
    VaultMap reloaded;
    if (ReadVaultFile(again.c_str(), &reloaded) != Vault_Ok || EntriesOf(reloaded) != loaded) {
        fuzz::Fail("a save does not load back", again);
    }
    return 0;
}
