// The load of a vault file by the order of its records: as the vault saved
// them (its map's slot order) and the same entries in key order (the order
// they were set in). A save writes slot order, so every vault opened after
// its first save loads in that order; loaded so into a map that starts small
// and doubles, that order folds each half of the hash range onto the one
// before it, at counts between half and three quarters of a power of two
// (6e5 and 5e6 here), and not at others (1e6).
//
// These rows have sizes of their own, which the other tables do not share:
// a 5e6 workload of every system would not fit a 32-bit process. They time
// ReadVaultFile into a fresh map, the part of Open that reads the file: an
// opened vault would save over its file when it closes, in slot order.
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>

#include "Binary.h"
#include "Files.h"
#include "Rows.h"
#include "VaultFile.h"
#include "VaultFormat.h"
#include "Workload.h"

namespace bench {

namespace {

const char kSystem[] = "Cofrin";

struct OrderFiles {
    std::string keyOrder;
    std::string saved;
};

// Entry i of the workload's shape, made on the fly: a workload of 5e6 with
// its probe strings would not fit beside the map.
void EntryOf(size_t i, char* key, size_t* k, char* value, size_t* v, int32_t* stamp) {
    *k = KeyOf(i, key);
    *v = ValueOf(i, value);
    *stamp = StampOf(i);
}

// Both files of n entries, written on first use.
const OrderFiles& FilesOf(size_t n) {
    static std::map<size_t, OrderFiles> made;
    OrderFiles& f = made[n];
    if (!f.saved.empty()) {
        return f;
    }
    f.keyOrder = ScratchPath("key-order.vault");
    f.saved = ScratchPath("as-saved.vault");
    FILE* fp = fopen(f.keyOrder.c_str(), "wb");
    if (!fp) {
        fprintf(stderr, "cannot create %s\n", f.keyOrder.c_str());
        abort();
    }
    BinaryWriter w(fp);
    bool ok = w.WriteUInt32(VAULT_MAGIC) && w.WriteUInt16(VAULT_VERSION) &&
              w.WriteInt32(static_cast<int32_t>(n));
    std::unique_ptr<VaultMap> map(new VaultMap);
    for (size_t i = 0; i < n; i++) {
        char key[32], value[32];
        size_t k, v;
        int32_t stamp;
        EntryOf(i, key, &k, value, &v, &stamp);
        ok = ok && w.WriteInt32(stamp) && w.WriteUInt8(static_cast<uint8_t>(k)) &&
             w.WriteUInt16(static_cast<uint16_t>(v)) && w.WriteChars(key, k) &&
             w.WriteChars(value, v);
        StoreEntry(map.get(), CharsAndLength(key, k), value, v, stamp);
    }
    ok = (fclose(fp) == 0) && ok;
    if (!ok || !WriteVaultFile(f.saved.c_str(), *map, Save_NoSync)) {
        fprintf(stderr, "cannot write the vault files of %zu entries\n", n);
        abort();
    }
    return f;
}

void AddLoadRow(const std::string& operation, size_t n, bool saved) {
    AddRow(kSystem, operation, n, static_cast<double>(n), Batch,
           [n, saved](benchmark::State& state) {
               const OrderFiles& f = FilesOf(n);
               const std::string& path = saved ? f.saved : f.keyOrder;
               for (auto _ : state) {
                   std::unique_ptr<VaultMap> map(new VaultMap);
                   VaultError e = ReadVaultFile(path.c_str(), map.get());
                   state.PauseTiming();
                   if (e != Vault_Ok || map->elements() != n) {
                       state.SkipWithError("the file did not load");
                   }
                   map.reset();
                   state.ResumeTiming();
               }
               state.counters["bytes"] = static_cast<double>(FileSize(path));
           });
}

}  // namespace

const char kLoadKeyOrder[] = "load, file in key order";
const char kLoadAsSaved[] = "load, file as saved";

void RegisterOpenOrderRows(size_t n) {
    AddLoadRow(kLoadKeyOrder, n, false);
    AddLoadRow(kLoadAsSaved, n, true);
}

}  // namespace bench
