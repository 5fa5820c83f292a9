#include "Verdict.h"

namespace crash {

namespace {

// saves[k] was made by an operation before `op` (the start counts as before
// everything).
bool SavedBefore(const Track::Save& s, size_t op) {
    return s.op == kBeforeRun || s.op < op;
}

// saves[k] is surely complete by `op`: a close's save may still run after
// the close returned (Track::Save).
bool CertainBefore(const Track::Save& s, size_t op) {
    return s.certain == kBeforeRun || s.certain < op;
}

// The records after save k and before the next save.
size_t EpochEnd(const Track& t, size_t k) {
    return k + 1 < t.saves.size() ? t.saves[k + 1].chainStart : t.records.size();
}

// Of records[from, to), how many come from operations before `op`.
size_t RecordsBefore(const Track& t, size_t from, size_t to, size_t op) {
    size_t n = 0;
    while (from + n < to && (t.recordOps[from + n] == kBeforeRun || t.recordOps[from + n] < op)) {
        n++;
    }
    return n;
}

// The end of the run of inserts that one operation wrote from `i` on (i + 1
// when records[i] starts none).
size_t GroupEnd(const Track& t, size_t i, size_t to) {
    size_t end = i + 1;
    while (end < to && t.records[i].kind == Record::Insert &&
           t.records[end].kind == Record::Insert && t.recordOps[end] == t.recordOps[i]) {
        end++;
    }
    return end;
}

// Whether `disk` is `e` with some of the inserts records[from, to) applied.
bool SomeOfGroup(const ModelEntries& e, const Track& t, size_t from, size_t to,
                 const DiskEntries& disk, const Clock& clock) {
    ModelEntries expected = e;
    for (size_t i = from; i < to; i++) {
        const Record& r = t.records[i];
        ModelEntry inserted{r.value, r.stamp};
        auto d = disk.find(r.key);
        if (d != disk.end() && SameEntry(inserted, d->second, clock)) {
            expected[r.key] = inserted;
        }
    }
    std::string diff;
    return SameEntries(expected, disk, clock, &diff);
}

}  // namespace

bool MatchesSomePrefix(const ModelEntries& base, const Track& t, size_t from, size_t to,
                       size_t minApplied, const DiskEntries& disk, const Clock& clock,
                       std::string* why) {
    ModelEntries e = base;
    std::string first;
    for (size_t i = from;;) {
        std::string diff;
        if (i - from >= minApplied) {
            if (SameEntries(e, disk, clock, &diff)) {
                return true;
            }
            if (first.empty()) {
                first = "with " + std::to_string(i - from) + " of " + std::to_string(to - from) +
                        " records: " + diff;
            }
        }
        if (i == to) {
            break;
        }
        size_t group = GroupEnd(t, i, to);
        if (group - i > 1 && group - from >= minApplied &&
            SomeOfGroup(e, t, i, group, disk, clock)) {
            return true;
        }
        for (; i < group; i++) {
            ApplyRecord(t.records[i], &e, clock);
        }
    }
    if (why) {
        *why = first;
    }
    return false;
}

Verdict JudgeAfterKill(const Track& t, const DiskEntries& disk, const Progress& progress,
                       const Clock& clock, size_t bufferBytes, bool inSave) {
    // The latest save known to be complete, and how much of the journal after
    // it stdio had certainly written out.
    size_t known = 0;
    for (size_t k = 0; k < t.saves.size(); k++) {
        if (CertainBefore(t.saves[k], progress.done)) {
            known = k;
        }
    }
    size_t from = t.saves[known].chainStart;
    size_t written = RecordsBefore(t, from, EpochEnd(t, known), progress.done);
    size_t bytes = 0;
    for (size_t i = 0; i < written; i++) {
        bytes += t.records[from + i].Bytes();
    }
    size_t required = 0;
    for (size_t sum = 0; required < written; required++) {
        sum += t.records[from + required].Bytes();
        if (sum + bufferBytes > bytes) {
            break;
        }
    }

    Verdict v;
    std::string why;
    for (size_t k = known; k < t.saves.size() && SavedBefore(t.saves[k], progress.limit); k++) {
        size_t start = t.saves[k].chainStart;
        size_t end = start + RecordsBefore(t, start, EpochEnd(t, k), progress.limit);
        std::string diff;
        if (inSave) {
            // The save under way is the first one the run had not finished.
            if (k == known && CertainBefore(t.saves[k], progress.done)) {
                continue;
            }
            if (SameEntries(t.saves[k].state, disk, clock, &diff)) {
                return v;
            }
            why = "not what save " + std::to_string(k) + " writes: " + diff;
            break;
        }
        if (MatchesSomePrefix(t.saves[k].state, t, start, end, k == known ? required : 0, disk,
                              clock, &diff)) {
            return v;
        }
        if (k == known && why.empty()) {
            why = "after save " + std::to_string(k) + ", " + diff;
        }
    }
    // Not a state the run could be in: an older one is a loss, anything else
    // a corruption.
    v.outcome = Outcome::Corruption;
    for (size_t k = 0; k <= known && v.outcome != Outcome::Loss; k++) {
        size_t start = t.saves[k].chainStart;
        if (MatchesSomePrefix(t.saves[k].state, t, start, EpochEnd(t, k), 0, disk, clock,
                              nullptr)) {
            v.outcome = Outcome::Loss;
        }
    }
    v.why = (v.outcome == Outcome::Loss ? "an older state: " : "no state of the run: ") + why;
    return v;
}

}  // namespace crash
