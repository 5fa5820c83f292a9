// Journal replay on any bytes, over a map that already holds entries: the
// count, the end of the last complete record and the entries must be what a
// plain reading of the format gives. Then Resume at that end, one more
// record and a second replay must give those entries plus that record: the
// torn tail is cut and nothing after it is lost.

#include <map>
#include <string>

#include "CheckedEntries.h"
#include "FileDecode.h"
#include "FuzzSupport.h"
#include "Journal.h"
#include "VaultMap.h"

namespace {

using fb::Fill;
using fuzz::Entries;
using fuzz::EntriesOf;

// The entries the map starts with: chosen by the first input byte, with
// permanent, negative, small and large stamps for prunes to choose from.
Entries Start(uint8_t choice) {
    Entries e;
    if (choice & 1) {
        e["a"] = {"1", 0};
        e["b"] = {"two", -5};
        e[""] = {"empty key", 100};
    }
    if (choice & 2) {
        e["caf\xc3\xa9"] = {"x", 2000000000};
        e[std::string(255, 'k')] = {std::string(300, 'v'), 1700000000};
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::ScratchDir() + "/input.journal";
    if (size == 0) {
        return 0;
    }
    Entries start = Start(data[0]);
    data++;
    size--;
    if (!fuzz::WriteBytes(path, data, size)) {
        fuzz::Fail("cannot write", path);
    }
    // Replay counts each complete record, and a code outside 1 to 4 that
    // ends it; the end is the offset after the last complete record.
    fb::JournalDecoding decoded =
        fb::DecodeJournal(std::string(reinterpret_cast<const char*>(data), size));
    Entries expected = start;
    fb::ApplyRecords(decoded.records, &expected, true);
    int expectedOps = static_cast<int>(decoded.records.size()) + (decoded.unknownCode ? 1 : 0);
    long expectedValid = static_cast<long>(decoded.used);

    Journal journal(path.c_str());
    VaultMap map;
    Fill(&map, start);
    int64_t valid = -1;
    int ops = journal.Replay(&map, &valid);
    if (ops != expectedOps || valid != expectedValid) {
        fuzz::Fail("replay count or end", std::to_string(ops) + "/" + std::to_string(valid) +
                                              ", not " + std::to_string(expectedOps) + "/" +
                                              std::to_string(expectedValid));
    }
    if (EntriesOf(map) != expected) {
        fuzz::Fail("replayed entries", std::to_string(map.elements()) + " entries, not " +
                                           std::to_string(expected.size()));
    }

    // Appending after the last complete record: the next replay reads it.
    if (!journal.Resume(valid) || !journal.Write_Insert("resumed", "yes", 7) || !journal.End()) {
        fuzz::Fail("cannot resume at", std::to_string(valid));
    }
    VaultMap again;
    Fill(&again, start);
    journal.Replay(&again);
    expected["resumed"] = {"yes", 7};
    if (EntriesOf(again) != expected) {
        fuzz::Fail("a resumed journal lost or misread records", std::to_string(valid));
    }
    return 0;
}
