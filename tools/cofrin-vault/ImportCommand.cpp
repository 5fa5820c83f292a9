// import: builds or merges a vault file from dump's JSON.

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "ByteJson.h"
#include "Command.h"
#include "ExitCodes.h"
#include "FileRescue.h"
#include "Json.h"
#include "VaultFile.h"
#include "VaultOwnership.h"
#include "VaultScan.h"

namespace {

struct ImportEntry {
    std::string key;
    std::string value;
    int32_t stamp;
};

// The entries of a dump document, checked: every key and value must be
// storable as it is (no NUL, within the length fields), every stamp a
// 32-bit whole number.
bool ReadEntries(const std::string& text, std::vector<ImportEntry>* entries, std::string* error) {
    JsonValue doc;
    if (!ParseJson(text, &doc, error)) {
        return false;
    }
    const JsonValue* list = doc.kind == JsonValue::Object ? doc.Member("entries") : nullptr;
    if (!list || list->kind != JsonValue::Array) {
        *error =
            "expected an object with an \"entries\" array (the form dump --format json writes)";
        return false;
    }
    for (const JsonValue& e : list->items) {
        std::string at = JsonPosition(text, e.offset) + ": ";
        if (e.kind != JsonValue::Object) {
            *error = at + "an entry must be an object";
            return false;
        }
        for (const auto& m : e.members) {
            if (m.first != "key" && m.first != "value" && m.first != "stamp" &&
                m.first != "offset" && m.first != "utc") {
                *error = at + "unknown member \"" + m.first + "\"";
                return false;
            }
        }
        const JsonValue* key = e.Member("key");
        const JsonValue* value = e.Member("value");
        const JsonValue* stamp = e.Member("stamp");
        if (!key || !value || !stamp) {
            *error = at + "an entry needs \"key\", \"value\" and \"stamp\"";
            return false;
        }
        ImportEntry entry;
        std::string why;
        if (!DecodeJsonBytes(*key, &entry.key, &why)) {
            *error = JsonPosition(text, key->offset) + ": key: " + why;
            return false;
        }
        if (!DecodeJsonBytes(*value, &entry.value, &why)) {
            *error = JsonPosition(text, value->offset) + ": value: " + why;
            return false;
        }
        if (stamp->kind != JsonValue::Number || !ParseStamp(stamp->text, &entry.stamp)) {
            *error = JsonPosition(text, stamp->offset) +
                     ": stamp: expected a whole number of seconds in the 32-bit signed range";
            return false;
        }
        if (entry.key.find('\0') != std::string::npos ||
            entry.value.find('\0') != std::string::npos) {
            *error = at + "a key or value cannot hold a NUL byte";
            return false;
        }
        if (entry.key.size() > kMaxKeyLength || entry.value.size() > kMaxValueLength) {
            *error = at + "a key holds at most 255 bytes and a value at most 65535";
            return false;
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int RunImport(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    const std::string& jsonPath = args.positional[1];
    bool merge = args.Has("merge");

    std::string text;
    if (jsonPath == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(jsonPath, std::ios::binary);
        if (!in) {
            return Fail(err, "import", Exit_NoFile, jsonPath + ": cannot open: " + strerror(errno));
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<ImportEntry> entries;
    std::string error;
    if (!ReadEntries(text, &entries, &error)) {
        return Fail(err, "import", Exit_BadInput, jsonPath + ": " + error + "; nothing written");
    }

    VaultLock lock;
    int locked = LockVaultForWriting("import", path, &lock, err);
    if (locked != Exit_Ok) {
        return locked;
    }
    std::string journal = JournalPathFor(path.c_str()).chars();
    if (Exists(journal)) {
        return Fail(err, "import", Exit_JournalPresent,
                    journal +
                        " exists: a crash left it (no server has the vault open); run recover "
                        "first; nothing written");
    }
    VaultMap map;
    if (merge) {
        VaultScan scan = ScanVaultFile(path);
        if (scan.error != Vault_Ok) {
            return Fail(err, "import", ExitCodeFor(scan.error),
                        path + ": " + DescribeScanError(scan) + "; nothing written");
        }
        if (ReadVaultFile(path.c_str(), &map) != Vault_Ok) {
            return Fail(err, "import", Exit_Truncated,
                        path + ": changed while read; nothing written");
        }
    }
    size_t before = map.elements();
    for (const ImportEntry& e : entries) {
        StoreEntry(&map, CharsAndLength(e.key.data(), e.key.size()), e.value.data(), e.value.size(),
                   e.stamp);
    }
    if (!WriteVaultFile(path.c_str(), map)) {
        return Fail(
            err, "import", Exit_WriteFailed,
            path + ": cannot write the vault file (or its .tmp beside it); nothing written");
    }
    out << (merge ? "merged " : "imported ") << entries.size()
        << (entries.size() == 1 ? " entry" : " entries") << " into " << path;
    if (merge) {
        out << " (" << before << " before, " << map.elements() << " now)";
    }
    out << "\n";
    return Exit_Ok;
}

}  // namespace

const Command kImportCommand = {
    "import",
    "import FILE JSON [--merge]",
    "Builds (or with --merge, adds to) the vault file FILE from dump's JSON.",
    "JSON is a file in the form dump --format json writes (\"-\" reads standard\n"
    "input): {\"entries\": [{\"key\": K, \"value\": V, \"stamp\": S}, ...]}; \"offset\"\n"
    "and \"utc\" may be there and are ignored: the stamp is what counts. Entries\n"
    "are applied in order, a later one replacing an earlier one with the same key.\n"
    "\n"
    "Keys and values: bytes that are valid UTF-8 are a plain JSON string; any\n"
    "other bytes are {\"hex\": \"...\"} (two hex digits per byte). Either form\n"
    "is accepted for any bytes. A key or value with a NUL byte, a key over 255\n"
    "bytes or a value over 65535 cannot be stored and is refused (exit 8).\n"
    "\n"
    "Without --merge FILE is replaced by exactly these entries; with --merge they\n"
    "are added to the entries FILE holds, which must load cleanly. The file is\n"
    "written atomically (FILE.tmp, then renamed), so on any failure it is as it\n"
    "was. Refused while a server has the vault open (exit 9), and while the\n"
    "vault's journal exists (exit 6): run recover first.\n",
    {"merge"},
    {},
    2,
    2,
    RunImport,
};
