#include "VaultEntries.h"

#include <algorithm>

#include "Command.h"
#include "ExitCodes.h"
#include "VaultFile.h"
#include "VaultScan.h"

int LoadVaultEntries(const char* command, const std::string& path, std::vector<VaultEntry>* entries,
                     std::ostream& err) {
    // The scan names what is wrong with a damaged file; the load itself is
    // the module's, so the entries are exactly what a server would hold.
    VaultScan scan = ScanVaultFile(path);
    if (scan.error != Vault_Ok) {
        return Fail(err, command, ExitCodeFor(scan.error), path + ": " + DescribeScanError(scan));
    }
    VaultMap map;
    if (ReadVaultFile(path.c_str(), &map) != Vault_Ok) {
        return Fail(err, command, Exit_Truncated, path + ": changed while it was read");
    }
    entries->clear();
    entries->reserve(map.elements());
    for (VaultMap::iterator it = map.iter(); !it.empty(); it.next()) {
        entries->push_back(
            VaultEntry{std::string(it->key.chars(), it->key.length()),
                       std::string(it->value.value.chars(), it->value.value.length()),
                       static_cast<int32_t>(it->value.stamp)});
    }
    SortByKey(entries);
    return Exit_Ok;
}

void FillVaultMap(const std::vector<VaultEntry>& entries, VaultMap* map) {
    for (const VaultEntry& e : entries) {
        StoreEntry(map, CharsAndLength(e.key.data(), e.key.size()), e.value.data(), e.value.size(),
                   e.stamp);
    }
}

void SortByKey(std::vector<VaultEntry>* entries) {
    // std::string compares through char_traits<char>, which orders bytes as
    // unsigned char: the order memcmp gives.
    std::sort(entries->begin(), entries->end(),
              [](const VaultEntry& a, const VaultEntry& b) { return a.key < b.key; });
}

void AppendHex(std::string* out, std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    }
}
