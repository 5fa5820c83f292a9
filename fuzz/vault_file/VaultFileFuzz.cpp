// The vault-file loader on any bytes: ReadVaultFile must come up with exactly
// what a plain decoding of the format gives (result code and entries), and a
// save of what it loaded must load back the same.

#include <map>
#include <string>

#include "CheckedEntries.h"
#include "FileDecode.h"
#include "FuzzSupport.h"
#include "VaultFile.h"
#include "VaultMap.h"

namespace {

using fuzz::Entries;
using fuzz::EntriesOf;

// The loader's result for the way the independent decoding ended.
VaultError ResultOf(const fb::VaultFileDecoding& d) {
    switch (d.end) {
        case fb::VaultFileDecoding::Ok:
            return Vault_Ok;
        case fb::VaultFileDecoding::BadMagic:
            return Vault_BadFile;
        case fb::VaultFileDecoding::OtherVersion:
            return Vault_OldFile;
        default:
            return Vault_Read;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::ScratchDir() + "/input.vault";
    static const std::string again = fuzz::ScratchDir() + "/saved.vault";
    if (!fuzz::WriteBytes(path, data, size)) {
        fuzz::Fail("cannot write", path);
    }
    // A short read anywhere is Vault_Read, with the records before it kept.
    fb::VaultFileDecoding decoded =
        fb::DecodeVaultFileRecords(std::string(reinterpret_cast<const char*>(data), size));
    Entries expected = fb::EntriesOf(decoded, true);
    VaultError expectedResult = ResultOf(decoded);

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
