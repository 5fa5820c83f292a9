// get, find, top, count: answers about a vault without a full dump.

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "Command.h"
#include "EntryFilter.h"
#include "EntryFormats.h"
#include "ExitCodes.h"
#include "TextForm.h"
#include "VaultView.h"

namespace {

const char kLiveHelp[] =
    "  --live              look at what the vault's next open would hold: the file\n"
    "                      with its journal replayed in memory (see dump --live);\n"
    "                      nothing is written\n";

const char kFormatHelp[] =
    "  --format text|json|csv\n"
    "                      as dump's, without the offsets; json is the form import\n"
    "                      reads, so a selection can be imported elsewhere\n";

// What every lookup starts with: its output form (--format) and the vault
// (--live or not). Exit_Ok, or the status after one line on `err`.
int Begin(const char* command, const Args& args, EntryFormat* format, VaultView* view,
          std::ostream& err) {
    // The format is checked before the vault is loaded, so a mistyped option is reported without
    // reading the file.
    int status = EntryFormatOption(command, args, format, err);
    if (status != Exit_Ok) {
        return status;
    }
    return LoadVaultView(command, args.positional[0], args.Has("live"), view, err);
}

// Copies the key and value out of the map entry, so that the result can be sorted and moved
// freely. The map knows no file positions; the offset of 0 is a filler, and WriteList switches
// offsets off.
ScannedRecord RecordOf(const VaultMap::Entry& e) {
    ScannedRecord r;
    r.offset = 0;
    r.stamp = static_cast<int32_t>(e.stamp);
    r.key.assign(e.key().chars(), e.key().length());
    r.value.assign(e.value().chars(), e.value().length());
    return r;
}

// Calls `each` for every entry of the map that `filter` takes.
template <class Each>
void ForEachMatch(const VaultMap& map, const EntryFilter& filter, Each each) {
    const VaultMap::Table& t = map.table();
    // Goes through the table slot by slot, skipping those without an entry. The order is that of
    // the table, not of the keys, so callers that print a list must sort it.
    for (uint32_t i = 0; i < t.capacity(); i++) {
        const VaultMap::Entry* e = t.slotPayload(i);
        if (e && filter.Matches(std::string_view(e->key().chars(), e->key().length()),
                                std::string_view(e->value().chars(), e->value().length()),
                                static_cast<int32_t>(e->stamp))) {
            each(*e);
        }
    }
}

void WriteList(const std::vector<ScannedRecord>& records, const std::string& title,
               EntryFormat format, std::ostream& out) {
    // The one way out for every list. End is called even when there are no records, so that the
    // writer can finish its output.
    ListingInfo info;
    info.title = title;
    info.offsets = false;
    std::unique_ptr<EntryWriter> writer = MakeEntryWriter(format, info, out);
    for (const ScannedRecord& r : records) {
        writer->Add(r);
    }
    writer->End();
}

std::string Live(const VaultView& view) {
    return view.live ? " (live: with its journal replayed)" : "";
}

int RunGet(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    // The vault looks a key up by its first 255 bytes, as it stores it.
    std::string key = args.positional[1].substr(0, kMaxKeyLength);
    EntryFormat format;
    VaultView view;
    int status = Begin("get", args, &format, &view, err);
    if (status != Exit_Ok) {
        return status;
    }
    // Noted before the lookup here, so the note also appears when the key turns out to be absent
    // and the command returns early.
    NoteVaultState("get", view, err);
    VaultMap::Result found = view.map.find(CharsAndLength(key.data(), key.size()));
    if (!found.found()) {
        return Fail(err, "get", Exit_Absent,
                    "no entry " + Quoted(key) + " in " + path + Live(view));
    }
    ScannedRecord r = RecordOf(*found);
    // Text form has a layout of its own for a single entry; json and csv go through the same
    // writer as the lists.
    if (format == Format_Text) {
        out << "key    " << Quoted(r.key) << "\nvalue  " << Quoted(r.value) << "\nstamp  "
            << r.stamp << " (" << StampUtc(r.stamp) << ")\n";
        return Exit_Ok;
    }
    WriteList({r}, path + Live(view) + ": " + Quoted(r.key), format, out);
    return Exit_Ok;
}

int RunFind(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    EntryFilter filter;
    // Conditions are parsed before the vault is loaded, so a bad one costs no file access.
    int status = FilterFromArgs("find", args, &filter, err);
    if (status != Exit_Ok) {
        return status;
    }
    EntryFormat format;
    VaultView view;
    status = Begin("find", args, &format, &view, err);
    if (status != Exit_Ok) {
        return status;
    }
    std::vector<ScannedRecord> found;
    ForEachMatch(view.map, filter, [&](const VaultMap::Entry& e) { found.push_back(RecordOf(e)); });
    // Keys are unique within the map, so comparing them alone fixes the order completely.
    // std::string compares chars as unsigned, which gives the byte order the help text promises.
    std::sort(found.begin(), found.end(),
              [](const ScannedRecord& a, const ScannedRecord& b) { return a.key < b.key; });
    WriteList(found,
              path + Live(view) + ": " + Counted(found.size(), "entry", "entries") + " found",
              format, out);
    NoteVaultState("find", view, err);
    return Exit_Ok;
}

int RunCount(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    EntryFilter filter;
    int status = FilterFromArgs("count", args, &filter, err);
    if (status != Exit_Ok) {
        return status;
    }
    VaultView view;
    // Loads the vault directly instead of through Begin, because count prints a bare number and
    // has no --format.
    status = LoadVaultView("count", path, args.Has("live"), &view, err);
    if (status != Exit_Ok) {
        return status;
    }
    size_t n = 0;
    // With no conditions the map's own element count answers at once, without a walk through the
    // table.
    if (filter.Empty()) {
        n = view.map.elements();
    } else {
        ForEachMatch(view.map, filter, [&](const VaultMap::Entry&) { n++; });
    }
    out << n << "\n";
    NoteVaultState("count", view, err);
    return Exit_Ok;
}

// A value that is a decimal number as a whole: an optional sign, digits with
// an optional fraction, an optional exponent. No blanks, hex, inf or nan.
bool NumericValue(const std::string& text, double* number) {
    size_t i = 0, n = text.size();
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        i++;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" are numbers, while
    // "." and "-" are not.
    size_t digits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
        digits++;
    }
    if (i < n && text[i] == '.') {
        for (i++; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
            digits++;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        if (i < n && (text[i] == '-' || text[i] == '+')) {
            i++;
        }
        size_t exponent = i;
        for (; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
        }
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
        if (i == exponent) {
            return false;
        }
    }
    // Anything left over, such as the blank in "12 ", means that the value is not a number as a
    // whole.
    if (i != n) {
        return false;
    }
    *number = strtod(text.c_str(), nullptr);
    // A well-formed literal can still be too large: "1e999" converts to infinity and is refused.
    // `*number` has been written by then, so callers must use it only when the result is true.
    return std::isfinite(*number);
}

// Pairs an entry with its sort key, so that the value is converted once instead of at each
// comparison.
struct Ranked {
    double rank;
    ScannedRecord record;
};

int RunTop(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    const std::string& countText = args.positional[1];
    char* end = nullptr;
    unsigned long long wanted = strtoull(countText.c_str(), &end, 10);
    // strtoull by itself would accept leading blanks and a sign, and would wrap "-1" to a huge
    // count, so the first character must be a digit. The test of `*end` refuses trailing text, as
    // in "5x". A number too large for the type saturates, which the limit on `keep` below absorbs.
    if (countText.empty() || *end != '\0' || countText[0] < '0' || countText[0] > '9') {
        return Fail(err, "top", Exit_Usage, "N " + countText + ": not a whole number");
    }
    const std::string* by = args.Value("by");
    // Without --by, `by` is null and the ranking is by value. Any word other than value or stamp
    // is refused just below.
    bool byStamp = by && *by == "stamp";
    if (by && !byStamp && *by != "value") {
        return Fail(err, "top", Exit_Usage, "--by " + *by + ": value or stamp");
    }
    bool ascending = args.Has("ascending");
    EntryFilter filter;
    int status = FilterFromArgs("top", args, &filter, err);
    if (status != Exit_Ok) {
        return status;
    }
    EntryFormat format;
    VaultView view;
    status = Begin("top", args, &format, &view, err);
    if (status != Exit_Ok) {
        return status;
    }
    std::vector<Ranked> ranked;
    // Counts only entries that passed the filter but cannot be ranked; the title reports them, so
    // that a short list explains itself.
    size_t left = 0;  // not a number, or permanent when ranking by stamp
    ForEachMatch(view.map, filter, [&](const VaultMap::Entry& e) {
        double rank;
        if (byStamp) {
            // A stamp of 0 marks a permanent entry, not a very old one. Ranked as a number, it
            // would head every --ascending list.
            if (e.stamp == 0) {
                left++;
                return;
            }
            rank = static_cast<double>(e.stamp);
        } else if (!NumericValue(std::string(e.value().chars(), e.value().length()), &rank)) {
            left++;
            return;
        }
        ranked.push_back(Ranked{rank, RecordOf(e)});
    });
    // Highest (newest) first, or lowest (oldest) with --ascending; ties in
    // key order, so that the same vault always gives the same list.
    auto before = [&](const Ranked& a, const Ranked& b) {
        // The ranks are never NaN, since NumericValue lets through only finite numbers.
        // partial_sort depends on that for a consistent order.
        if (a.rank != b.rank) {
            return ascending ? a.rank < b.rank : a.rank > b.rank;
        }
        return a.record.key < b.record.key;
    };
    // N may exceed what was found: asking for 10 with 3 ranked entries keeps 3. Taking the minimum
    // first also makes the cast to size_t lossless. N may be 0, which gives an empty list.
    size_t keep = static_cast<size_t>(std::min<unsigned long long>(wanted, ranked.size()));
    // Only the first `keep` places end up sorted; the rest stay in no particular order, so the
    // loop below must not go past them.
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                      ranked.end(), before);
    std::vector<ScannedRecord> records;
    for (size_t i = 0; i < keep; i++) {
        // Records may be moved out only now, because the comparison above reads their keys.
        records.push_back(std::move(ranked[i].record));
    }
    std::string title =
        path + Live(view) + ": the " + Counted(keep, "entry", "entries") + " with the " +
        (ascending ? "lowest " : "highest ") +
        (byStamp ? std::string("stamp (") + (ascending ? "oldest" : "newest") + " first)"
                 : std::string("numeric value"));
    if (left) {
        title += "; " + Counted(left, "entry", "entries") +
                 (byStamp ? " permanent" : " whose value is not a number") + ", left out";
    }
    WriteList(records, title, format, out);
    NoteVaultState("top", view, err);
    return Exit_Ok;
}

// Puts together a command's long help: its own text, the filter conditions if it takes any, the
// options, and the closing note they share.
std::string Help(const char* first, bool filters, bool format) {
    std::string s = first;
    if (filters) {
        s += std::string("\n") + kFilterHelp + kAgeHelp;
    }
    s += "\nOptions:\n";
    if (format) {
        s += kFormatHelp;
    }
    s += kLiveHelp;
    s += "\nThe vault file must load cleanly (see check); an empty file (created, never\n"
         "saved) is an empty vault. A journal beside the file that holds records is\n"
         "noted on standard error.\n";
    return s;
}

// These strings must stay above the Command objects. Objects in one file are initialized from top
// to bottom, and each command takes a c_str() pointer from its help string.
const std::string kGetHelp = Help(
    "Shows the entry of KEY as the vault loads it: its value and its stamp. A key\n"
    "is looked up by its first 255 bytes, as the vault stores it. Exit 1 (and\n"
    "nothing on standard output) when there is no such entry.\n",
    false, true);

const std::string kFindHelp = Help(
    "Lists the entries that match, in key order (bytes). With no condition, every\n"
    "entry: a dump in key order, without the file's offsets.\n",
    true, true);

const std::string kTopHelp = Help(
    "Lists the N entries with the highest numeric value (--by value, the default)\n"
    "or the newest stamp (--by stamp); --ascending the lowest or oldest instead.\n"
    "A value counts as a number when it is one as a whole (-12, 3.5, 1e6; no\n"
    "blanks); other values are left out, and so are permanent entries (stamp 0)\n"
    "by stamp; the list's title says how many. Ties go in key order.\n"
    "\n"
    "  --by value|stamp    what to rank by (default value)\n"
    "  --ascending         lowest value or oldest stamp first\n",
    true, true);

const std::string kCountHelp =
    Help("Prints the number of entries (that match, with conditions) on one line.\n", true, false);

}  // namespace

// Holds a pointer into kGetHelp, which stays valid because that string is const and lives as long
// as the program.
const Command kGetCommand = {
    "get",
    "get FILE KEY [--format text|json|csv] [--live]",
    "Shows KEY's value and stamp (exit 1 when there is no such entry).",
    kGetHelp.c_str(),
    {"live"},
    {"format"},
    2,
    2,
    RunGet,
};

const Command kFindCommand = {
    "find",
    "find FILE [--prefix P] [--contains S] [--glob G] [--value-prefix P] [--value-contains S] "
    "[--value-glob G] [--older-than AGE] [--newer-than AGE] [--before DATE] [--after DATE] "
    "[--permanent] [--format text|json|csv] [--live]",
    "Lists the entries whose key, value or age matches, in key order.",
    kFindHelp.c_str(),
    WithAgeFlags({"live"}),
    WithFilterOptions({"format"}),
    1,
    1,
    RunFind,
};

// "live" and "ascending" are switches that RunTop tests with Has, while "by" carries a value that
// it reads with Value. A new option has to go into the matching list as well as into the code that
// reads it.
const Command kTopCommand = {
    "top",
    "top FILE N [--by value|stamp] [--ascending] [find's conditions] [--format text|json|csv] "
    "[--live]",
    "Lists the N entries with the highest numeric value or the newest stamp.",
    kTopHelp.c_str(),
    WithAgeFlags({"live", "ascending"}),
    WithFilterOptions({"by", "format"}),
    2,
    2,
    RunTop,
};

// Leaves out "format", in line with RunCount, which does not read it.
const Command kCountCommand = {
    "count",
    "count FILE [find's conditions] [--live]",
    "Prints how many entries the vault holds (or how many match).",
    kCountHelp.c_str(),
    WithAgeFlags({"live"}),
    WithFilterOptions({}),
    1,
    1,
    RunCount,
};
