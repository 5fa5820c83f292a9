// diff: what differs between two vaults, key by key.

#include <ostream>
#include <string>
#include <vector>

#include "ByteJson.h"
#include "Command.h"
#include "ExitCodes.h"
#include "TextForm.h"
#include "VaultEntries.h"
#include "VaultOwnership.h"

namespace {

// `withKey` is false for the two sides of a changed entry, where the caller has already written
// the shared key once, outside them.
void AppendJsonEntry(std::string* s, const EntryBytes& e, bool withKey) {
    *s += "{";
    if (withKey) {
        *s += "\"key\": ";
        AppendJsonBytes(s, e.key);
        *s += ", ";
    }
    *s += "\"value\": ";
    AppendJsonBytes(s, e.value);
    *s += ", \"stamp\": " + std::to_string(e.stamp) + "}";
}

std::string TextEntry(const EntryBytes& e) {
    return Quoted(e.value) + " stamp " + std::to_string(e.stamp);
}

// Loads both vaults completely, walks them side by side by key and collects the result in strings
// that are written at the end. A vault that fails to load therefore leaves `out` empty.
int RunDiff(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string* format = args.Value("format");
    std::string f = format ? *format : "text";
    // Checked before any file is read, so a mistyped format fails at once with the usage status.
    if (f != "text" && f != "json") {
        return Fail(err, "diff", Exit_Usage, "unknown format \"" + f + "\" (text or json)");
    }
    bool live = args.Has("live");
    std::vector<EntryBytes> a, b;
    NoteIfOpenElsewhere("diff", args.positional[1], err);  // A's note comes with every reader's
    int status = LoadVaultEntries("diff", args.positional[0], live, &a, err);
    // B is loaded only when A was, so the status returned is that of the first file that failed.
    if (status == Exit_Ok) {
        status = LoadVaultEntries("diff", args.positional[1], live, &b, err);
    }
    if (status != Exit_Ok) {
        return status;
    }
    // The walk mixes the three kinds of difference in key order. Text keeps that order in one
    // string; JSON needs each kind in its own array, hence three lists filled in the same pass.
    std::string onlyA, onlyB, changed, text;
    size_t nA = 0, nB = 0, nChanged = 0, same = 0;
    // Call this before each item: the first gets only a line break and the later ones a comma too,
    // so no comma is left over at the end.
    auto separate = [](std::string* list) { *list += list->empty() ? "\n    " : ",\n    "; };
    WalkByKey(a, b, [&](const EntryBytes* ea, const EntryBytes* eb) {
        // A null pointer means that the key is missing on that side. The branches below rely on at
        // least one side being present: when `eb` is null they read `ea` without a test, and the
        // other way round.
        if (ea && eb && *ea == *eb) {
            same++;
            return;
        }
        if (f == "text") {
            if (!eb) {
                text += "only in A  " + Quoted(ea->key) + "  " + TextEntry(*ea) + "\n";
            } else if (!ea) {
                text += "only in B  " + Quoted(eb->key) + "  " + TextEntry(*eb) + "\n";
            } else {
                // Reached only with both sides present and unequal, so the key can be taken from
                // either; A's is used.
                text += "changed    " + Quoted(ea->key) + "  " + TextEntry(*ea) + "  ->  " +
                        TextEntry(*eb) + "\n";
            }
        } else if (!eb) {
            separate(&onlyA);
            AppendJsonEntry(&onlyA, *ea, true);
        } else if (!ea) {
            separate(&onlyB);
            AppendJsonEntry(&onlyB, *eb, true);
        } else {
            separate(&changed);
            changed += "{\"key\": ";
            AppendJsonBytes(&changed, ea->key);
            changed += ", \"a\": ";
            AppendJsonEntry(&changed, *ea, false);
            changed += ", \"b\": ";
            AppendJsonEntry(&changed, *eb, false);
            changed += "}";
        }
        (!eb ? nA : !ea ? nB : nChanged)++;
    });
    // The counts are kept for both formats. Text prints all four, while JSON prints only `same`,
    // as the length of each array gives the others.
    if (f == "text") {
        out << text << "# " << nA << " only in A, " << nB << " only in B, " << nChanged
            << " changed, " << same << " the same\n";
        return Exit_Ok;
    }
    // An empty list closes on the same line, as "[]"; a filled one gets its bracket on a new line,
    // level with the member's name.
    auto close = [](const std::string& list) { return list.empty() ? "]" : list + "\n  ]"; };
    out << "{\n  \"only_in_a\": [" << close(onlyA) << ",\n  \"only_in_b\": [" << close(onlyB)
        << ",\n  \"changed\": [" << close(changed) << ",\n  \"same\": " << same << "\n}\n";
    return Exit_Ok;
}

}  // namespace

// The minimum and maximum of two let RunDiff read both positional arguments without a test. "live"
// is in the set of plain flags and "format" in the set of options that take a value, matching the
// Has and Value calls there.
const Command kDiffCommand = {
    "diff",
    "diff A B [--format text|json] [--live]",
    "Shows the keys only in vault file A, only in B, and those whose value or stamp differ.",
    "Both files are read as they load (each key once) and compared key by key, in\n"
    "key byte order.\n"
    "\n"
    "  --format text  (default) one line per key that differs:\n"
    "                   only in A  \"key\"  \"value\" stamp S\n"
    "                   only in B  \"key\"  \"value\" stamp S\n"
    "                   changed    \"key\"  \"value in A\" stamp S  ->  \"value in B\" stamp T\n"
    "                 (quoted as dump's text form), then a line of counts.\n"
    "  --format json  {\"only_in_a\": [{\"key\", \"value\", \"stamp\"}, ...], \"only_in_b\":\n"
    "                 [...], \"changed\": [{\"key\", \"a\": {\"value\", \"stamp\"}, \"b\":\n"
    "                 {...}}, ...], \"same\": N}, keys and values as in dump's JSON.\n"
    "  --live         read each vault as its next open would hold it: the file\n"
    "                 with the journal beside it replayed in memory (as dump --live).\n"
    "\n"
    "The exit status is 0 whether or not they differ; 1 to 4 when a file does not\n"
    "load cleanly.\n",
    {"live"},
    {"format"},
    2,
    2,
    RunDiff,
};
