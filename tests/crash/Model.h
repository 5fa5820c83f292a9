#ifndef COFRIN_TESTS_CRASH_MODEL_H
#define COFRIN_TESTS_CRASH_MODEL_H

// The harness's own picture of a vault: what its entries must be, and the
// journal records each change must have written. It shares no code with the
// module, so a fault in the module's replay or prune shows as a difference.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>

namespace crash {

// A stamp the model knows exactly, or "the clock when the call ran", which it
// knows only to within the run's time window.
struct Stamp {
    int32_t value = 0;
    bool now = false;

    static Stamp Fixed(int32_t v) { return Stamp{v, false}; }
    static Stamp Now() { return Stamp{0, true}; }
};

// When the calls of a run could have read the clock, and the value the model
// uses for such a stamp in prune comparisons. Every prune bound the harness
// picks lies far from any clock reading, so the choice cannot matter.
struct Clock {
    int32_t earliest = 0;
    int32_t latest = 0;
    int32_t representative = 0;
};

struct ModelEntry {
    std::string value;
    Stamp stamp;
};
typedef std::map<std::string, ModelEntry> ModelEntries;

// Entries as a file holds them or the module shows them: exact stamps.
struct DiskEntry {
    std::string value;
    int32_t stamp = 0;
};
typedef std::map<std::string, DiskEntry> DiskEntries;

// One journal record, as the change that wrote it must have written it.
struct Record {
    enum Kind { Insert, Remove, Prune, Clear } kind = Insert;
    std::string key;
    std::string value;
    Stamp stamp;
    int32_t start = 0, end = 0;

    // Its size in the journal file.
    size_t Bytes() const;
};

// The prune rule: a non-permanent stamp strictly inside (start, end), a zero
// bound leaving its side open; signed comparisons.
bool PruneSelects(int32_t stamp, int32_t start, int32_t end);
size_t PruneModel(ModelEntries* entries, int32_t start, int32_t end, const Clock& clock);

// What replaying the record does to the entries.
void ApplyRecord(const Record& r, ModelEntries* entries, const Clock& clock);

// Whether one entry on disk is the model's: same value, the same fixed stamp
// or a "now" stamp inside the clock window.
bool SameEntry(const ModelEntry& model, const DiskEntry& disk, const Clock& clock);

// Whether the disk entries are the model's: the same keys and values, the
// same fixed stamps, and "now" stamps inside the clock window. On a
// difference `why` names the first one.
bool SameEntries(const ModelEntries& model, const DiskEntries& disk, const Clock& clock,
                 std::string* why);

ModelEntries FromDisk(const DiskEntries& disk);

// Printable form of a key or value for messages: short, escaped.
std::string Shown(const std::string& s);
// One line per entry or record, for a close look at a failure.
std::string Listing(const ModelEntries& e);
std::string Listing(const DiskEntries& e);
std::string Listing(const Record& r);

}  // namespace crash

#endif
