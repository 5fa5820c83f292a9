// Journal replay on any bytes, over a map that already holds entries: the
// count, the end of the last complete record and the entries must be what a
// plain reading of the format gives. Then Resume at that end, one more
// record and a second replay must give those entries plus that record: the
// torn tail is cut and nothing after it is lost.

#include <string.h>

#include <map>
#include <string>

#include "FuzzSupport.h"
#include "MapEntries.h"
#include "Journal.h"
#include "VaultMap.h"

namespace {

using fuzz::Entries;
using fuzz::EntriesOf;
using fuzz::Entry;

// The entries the map starts with: chosen by the first input byte, with
// permanent, negative, small and large stamps for prunes to choose from.
Entries Start(uint8_t choice) {
    Entries e;
    if (choice & 1) {
        e["a"] = Entry{"1", 0};
        e["b"] = Entry{"two", -5};
        e[""] = Entry{"empty key", 100};
    }
    if (choice & 2) {
        e["caf\xc3\xa9"] = Entry{"x", 2000000000};
        e[std::string(255, 'k')] = Entry{std::string(300, 'v'), 1700000000};
    }
    return e;
}

void Fill(VaultMap* map, const Entries& e) {
    for (const auto& kv : e) {
        StoreEntry(map, CharsAndLength(kv.first.c_str()), kv.second.value.c_str(),
                   kv.second.value.size(), kv.second.stamp);
    }
}

bool Selected(int32_t stamp, int32_t start, int32_t end) {
    return stamp != 0 && (start == 0 || stamp > start) && (end == 0 || stamp < end);
}

std::string CString(const std::string& bytes) {
    return bytes.substr(0, strnlen(bytes.c_str(), bytes.size()));
}

// Replays the format the obvious way. Returns the records processed; `valid`
// gets the offset after the last complete record of codes 1 to 4.
int Decode(const uint8_t* data, size_t size, Entries* e, long* valid) {
    fuzz::Bytes in(data, size);
    size_t left = size, at = 0;
    auto need = [&](size_t n) {
        if (left < n) {
            return false;
        }
        left -= n;
        at += n;
        return true;
    };
    int ops = 0;
    *valid = 0;
    while (need(1)) {
        uint8_t code = in.U8();
        if (code == 1) {
            e->clear();
        } else if (code == 2) {
            if (!need(8)) {
                break;
            }
            int32_t start = in.I32(), end = in.I32();
            for (auto it = e->begin(); it != e->end();) {
                it = Selected(it->second.stamp, start, end) ? e->erase(it) : std::next(it);
            }
        } else if (code == 3) {
            if (!need(5)) {
                break;
            }
            int32_t stamp = in.I32();
            size_t k = in.U8();
            if (!need(k)) {
                break;
            }
            std::string key = CString(in.Take(k));
            if (!need(2)) {
                break;
            }
            size_t v = in.U16();
            if (!need(v)) {
                break;
            }
            (*e)[key] = Entry{CString(in.Take(v)), stamp};
        } else if (code == 4) {
            if (!need(1)) {
                break;
            }
            size_t k = in.U8();
            if (!need(k)) {
                break;
            }
            e->erase(CString(in.Take(k)));
        } else {
            ops++;  // counted; nothing after it is read
            break;
        }
        ops++;
        *valid = static_cast<long>(at);
    }
    return ops;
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
    Entries expected = start;
    long expectedValid;
    int expectedOps = Decode(data, size, &expected, &expectedValid);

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
    expected["resumed"] = Entry{"yes", 7};
    if (EntriesOf(again) != expected) {
        fuzz::Fail("a resumed journal lost or misread records", std::to_string(valid));
    }
    return 0;
}
