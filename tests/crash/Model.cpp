/*
 * Plays journal records onto a map of expected entries and compares the result with entries read
 * from disk. A "now" stamp is handled in two ways: pruning uses the clock's representative value,
 * while comparison accepts whatever lies in the window from earliest to latest. Shown and Listing
 * turn keys, entries and records into text for failure messages.
 */
#include "Model.h"

#include <stdio.h>

namespace crash {

namespace {

int32_t Effective(const Stamp& s, const Clock& clock) {
    return s.now ? clock.representative : s.value;
}

std::string ShownStamp(const Stamp& s) {
    return s.now ? std::string("now") : std::to_string(s.value);
}

}  // namespace

// An insert of key "k1" with a 5-byte value takes 8 + 2 + 5 = 15 bytes, and its removal 2 + 2 = 4.
size_t Record::Bytes() const {
    switch (kind) {
        case Insert:
            return 8 + key.size() + value.size();
        case Remove:
            return 2 + key.size();
        case Prune:
            return 9;
        case Clear:
            return 1;
    }
    return 0;
}

// A zero end means "open", not the number zero: with bounds (-10, 0) both -5 and 500 are selected.
// Bounds are exclusive, so stamp 500 is not selected by (500, 0).
bool PruneSelects(int32_t stamp, int32_t start, int32_t end) {
    return stamp != 0 && (start == 0 || stamp > start) && (end == 0 || stamp < end);
}

size_t PruneModel(ModelEntries* entries, int32_t start, int32_t end, const Clock& clock) {
    size_t removed = 0;
    // erase() returns the following iterator, so the loop header does not advance; doing so would
    // skip an entry after each removal.
    for (auto it = entries->begin(); it != entries->end();) {
        if (PruneSelects(Effective(it->second.stamp, clock), start, end)) {
            it = entries->erase(it);
            removed++;
        } else {
            ++it;
        }
    }
    return removed;
}

// Inserting an existing key replaces its value and stamp, and removing an absent key changes
// nothing, so records can be replayed onto entries that already reflect them in part.
void ApplyRecord(const Record& r, ModelEntries* entries, const Clock& clock) {
    switch (r.kind) {
        case Record::Insert:
            (*entries)[r.key] = ModelEntry{r.value, r.stamp};
            break;
        case Record::Remove:
            entries->erase(r.key);
            break;
        case Record::Prune:
            PruneModel(entries, r.start, r.end, clock);
            break;
        case Record::Clear:
            entries->clear();
            break;
    }
}

bool SameEntry(const ModelEntry& model, const DiskEntry& disk, const Clock& clock) {
    const Stamp& s = model.stamp;
    // Both ends of the clock window are allowed; a fixed stamp has to match exactly.
    bool stampOk =
        s.now ? disk.stamp >= clock.earliest && disk.stamp <= clock.latest : disk.stamp == s.value;
    return stampOk && disk.value == model.value;
}

bool SameEntries(const ModelEntries& model, const DiskEntries& disk, const Clock& clock,
                 std::string* why) {
    for (const auto& m : model) {
        auto d = disk.find(m.first);
        if (d == disk.end()) {
            *why = "key " + Shown(m.first) + " is missing";
            return false;
        }
        if (d->second.value != m.second.value) {
            *why = "key " + Shown(m.first) + " holds " + Shown(d->second.value) + ", not " +
                   Shown(m.second.value);
            return false;
        }
        const Stamp& s = m.second.stamp;
        bool stampOk = s.now ? d->second.stamp >= clock.earliest && d->second.stamp <= clock.latest
                             : d->second.stamp == s.value;
        if (!stampOk) {
            *why = "key " + Shown(m.first) + " is stamped " + std::to_string(d->second.stamp) +
                   ", not " + ShownStamp(s);
            return false;
        }
    }
    // The first loop has matched each model key, so only surplus disk keys remain to be found.
    for (const auto& d : disk) {
        if (!model.count(d.first)) {
            *why = "key " + Shown(d.first) + " should not be there";
            return false;
        }
    }
    return true;
}

// The stamps become fixed, so a later comparison against this model demands them exactly, with no
// clock window.
ModelEntries FromDisk(const DiskEntries& disk) {
    ModelEntries out;
    for (const auto& d : disk) {
        out[d.first] = ModelEntry{d.second.value, Stamp::Fixed(d.second.stamp)};
    }
    return out;
}

std::string Shown(const std::string& s) {
    std::string out = "\"";
    // The limit counts raw bytes before escaping: 24 bytes are shown whole, while a 255-byte key
    // shows its first 20 and then "...(255 bytes)".
    size_t shown = s.size() > 24 ? 20 : s.size();
    for (size_t i = 0; i < shown; i++) {
        // Without the unsigned type, a byte such as 0xc3 could be negative and print with extra
        // leading f digits.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    if (shown < s.size()) {
        out += "...(" + std::to_string(s.size()) + " bytes)";
    }
    return out + "\"";
}

std::string Listing(const ModelEntries& e) {
    std::string out;
    for (const auto& m : e) {
        out += "  " + Shown(m.first) + " = " + Shown(m.second.value) + " @ " +
               ShownStamp(m.second.stamp) + "\n";
    }
    return out;
}

std::string Listing(const DiskEntries& e) {
    // Going through FromDisk gives both kinds of entries the same layout, so the two listings can
    // be compared line by line.
    return Listing(FromDisk(e));
}

std::string Listing(const Record& r) {
    switch (r.kind) {
        case Record::Insert:
            return "insert " + Shown(r.key) + " = " + Shown(r.value) + " @ " + ShownStamp(r.stamp);
        case Record::Remove:
            return "remove " + Shown(r.key);
        case Record::Prune:
            return "prune " + std::to_string(r.start) + " " + std::to_string(r.end);
        case Record::Clear:
            return "clear";
    }
    return "?";
}

}  // namespace crash
