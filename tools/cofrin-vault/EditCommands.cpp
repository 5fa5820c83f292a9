// set, remove, edit: offline edits through the vault's own operations.

#include <stdint.h>
#include <time.h>

#include <ostream>
#include <string>
#include <vector>

#include "Command.h"
#include "ExitCodes.h"
#include "DumpJsonReader.h"
#include "OfflineEdit.h"
#include "TextForm.h"
#include "TextInput.h"

namespace {

// Shared by set, remove and, at the end of kEditHelp, edit, so each sentence has to hold for all
// three.
const char kEditNotes[] =
    "The vault file must exist and load cleanly (see check). The edit goes\n"
    "through the vault itself: it is opened, changed and closed, so the file is\n"
    "replaced atomically and keys longer than 255 bytes or values longer than\n"
    "65535 bytes are cut as the vault cuts them. Nothing is written when the\n"
    "command fails.\n"
    "\n"
    "  --force  also when a crash left the vault's journal: the journal is\n"
    "           replayed first, as the vault's next open would, then removed.\n"
    "Without --force a vault whose journal exists is refused (exit 6). A vault\n"
    "that a server has open is refused (exit 9), with or without --force.\n";

// Only tells of the cut and changes nothing itself; status 0 makes the message a warning. A key of
// 300 bytes with a limit of 255 is reported, one of exactly 255 is not.
void WarnIfCut(const std::string& what, const std::string& bytes, size_t limit, std::ostream& err,
               const char* command) {
    if (bytes.size() > limit) {
        Fail(err, command, 0,
             "the " + what + " is " + std::to_string(bytes.size()) +
                 " bytes; the vault keeps its first " + std::to_string(limit));
    }
}

// Sets all pairs in one offline edit, reads the stamps back inside the same edit, and prints only
// after the edit has succeeded.
int RunSet(const Args& args, std::ostream& out, std::ostream& err) {
    // The file name plus whole pairs always make an odd count: FILE a 1 b 2 is five. An even count
    // means that a key lacks its value.
    if (args.positional.size() % 2 != 1) {
        return Fail(err, "set", Exit_Usage,
                    "each KEY needs its VALUE (usage: cofrin-vault " +
                        std::string(kSetCommand.usage) + ")");
    }
    int32_t stamp = 0;
    int status = 0;
    if (!StampOption(args, "stamp", &stamp, err, "set", &status)) {
        return status;
    }
    // Needed because stamp is 0 both when --stamp is absent and when --stamp 0 asks for a
    // permanent entry; the number alone cannot tell the two apart.
    bool given = args.Value("stamp") != nullptr;
    std::vector<time_t> stored;
    status = RunOfflineEdit(
        EditPlanFor("set", args),
        [&](Cofrin& vault) {
            // Pairs start at index 1, after the file name. The three loops over them must step
            // alike, since stored is matched to them by position.
            for (size_t i = 1; i + 1 < args.positional.size(); i += 2) {
                const char* key = args.positional[i].c_str();
                const char* value = args.positional[i + 1].c_str();
                if (given) {
                    vault.SetValue(key, value, stamp);
                } else {
                    vault.SetValue(key, value);
                }
            }
            // Read back after all of them: a key given twice keeps its last.
            for (size_t i = 1; i + 1 < args.positional.size(); i += 2) {
                // Starts at 0 because the result of GetValue is not looked at. The null buffer of
                // size 0 is passed since only the stamp is wanted. With "a 1 a 2" both reads come
                // after both sets, so both output lines show the same final stamp.
                time_t at = 0;
                vault.GetValue(args.positional[i].c_str(), at, nullptr, 0);
                stored.push_back(at);
            }
        },
        err);
    if (status != Exit_Ok) {
        return status;
    }
    for (size_t i = 1; i + 1 < args.positional.size(); i += 2) {
        const std::string& key = args.positional[i];
        WarnIfCut("key", key, kMaxKeyLength, err, "set");
        WarnIfCut("value", args.positional[i + 1], kMaxValueLength, err, "set");
        // Turns the argument index into the pair's index by integer division: 1, 3 and 5 give 0, 1
        // and 2.
        int32_t at = static_cast<int32_t>(stored[i / 2]);
        // Shows the key shortened to the length the vault keeps, so the line names the entry as
        // stored.
        out << "set " << Quoted(key.substr(0, kMaxKeyLength)) << " stamp " << at << " ("
            << StampUtc(at) << ")\n";
    }
    return Exit_Ok;
}

// Notes for each key whether it was there, removes it, and reports after the edit has succeeded.
// An absent key is reported but is no error.
int RunRemove(const Args& args, std::ostream& out, std::ostream& err) {
    std::vector<bool> present;
    int status = RunOfflineEdit(
        EditPlanFor("remove", args),
        [&](Cofrin& vault) {
            for (size_t i = 1; i < args.positional.size(); i++) {
                time_t stamp;
                const char* key = args.positional[i].c_str();
                // The lookup has to come before Remove, or every key would seem absent. A key
                // given twice is reported as removed the first time and as having no entry the
                // second.
                present.push_back(vault.GetValue(key, stamp, nullptr, 0));
                vault.Remove(key);
            }
        },
        err);
    if (status != Exit_Ok) {
        return status;
    }
    for (size_t i = 1; i < args.positional.size(); i++) {
        const std::string& key = args.positional[i];
        out << (present[i - 1] ? "removed " : "no entry ") << Quoted(key)
            << (present[i - 1] ? "\n" : "; nothing removed\n");
    }
    return Exit_Ok;
}

// edit: the changes of two files in one load and one save.
int RunEdit(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string* setFrom = args.Value("set-from");
    const std::string* removeFrom = args.Value("remove-from");
    if (!setFrom && !removeFrom) {
        return Fail(err, "edit", Exit_Usage, "give --set-from JSON, --remove-from KEYS, or both");
    }
    // Standard input can be read through only once, so the second reader would find nothing left.
    if (setFrom && removeFrom && *setFrom == "-" && *removeFrom == "-") {
        return Fail(err, "edit", Exit_Usage, "only one of them can be standard input");
    }
    // Everything is read and checked before the vault is touched.
    std::vector<DumpEntry> sets;
    // Holds its own strings, as sets does, so the text buffer can be used again for the second
    // file.
    std::vector<std::string> removes;
    std::string text, error;
    if (removeFrom) {
        int status = ReadInputText("edit", *removeFrom, &text, err);
        if (status != Exit_Ok) {
            return status;
        }
        if (!ReadKeyList(text, &removes, &error)) {
            return Fail(err, "edit", Exit_BadInput,
                        *removeFrom + ": " + error + "; nothing changed");
        }
    }
    if (setFrom) {
        int status = ReadInputText("edit", *setFrom, &text, err);
        if (status != Exit_Ok) {
            return status;
        }
        // The reader may pass on entries before it meets a fault, so they are gathered in sets and
        // dropped on failure instead of going straight to the vault. Moving from e is fine: the
        // reader refuses an entry without key, value and stamp, so each of them is filled anew for
        // the next one.
        if (!ReadDumpJson(
                text, [&sets](DumpEntry& e) { sets.push_back(std::move(e)); }, &error)) {
            return Fail(err, "edit", Exit_BadInput, *setFrom + ": " + error + "; nothing changed");
        }
    }
    // Counts entries that were really there. If removes holds a, a, b and the vault has only a,
    // the second lookup of a finds nothing and the count is 1 of 3.
    size_t removed = 0;
    int status = RunOfflineEdit(
        EditPlanFor("edit", args),
        [&](Cofrin& vault) {
            // Removes run first, so a key named in both files ends up with its value from the set
            // file.
            for (const std::string& key : removes) {
                time_t stamp;
                removed += vault.GetValue(key.c_str(), stamp, nullptr, 0);
                vault.Remove(key.c_str());
            }
            for (const DumpEntry& e : sets) {
                // Passes the stamp every time, so a 0 in the document is handed on as 0 and not
                // replaced by the current time.
                vault.SetValue(e.key.c_str(), e.value.c_str(), e.stamp);
            }
        },
        err);
    if (status != Exit_Ok) {
        return status;
    }
    out << "edited " << args.positional[0] << " in one rewrite: ";
    if (removeFrom) {
        out << "removed " << Counted(removed, "entry", "entries") << " (of "
            << Counted(removes.size(), "key", "keys") << " listed)";
    }
    if (removeFrom && setFrom) {
        out << ", then ";
    }
    if (setFrom) {
        // Counts entries of the document, not distinct keys: a key set twice adds 2.
        out << "set " << Counted(sets.size(), "entry", "entries");
    }
    out << "\n";
    return Exit_Ok;
}

}  // namespace

// The minimum of 3 covers FILE KEY VALUE; it cannot express that further arguments come in pairs,
// so RunSet checks that itself.
const Command kSetCommand = {
    "set",
    "set FILE KEY VALUE [KEY VALUE]... [--stamp S] [--force]",
    "Sets each KEY to its VALUE, stamped now or with --stamp S (0 makes it permanent).",
    kEditNotes,
    {"force"},
    {"stamp"},
    3,
    SIZE_MAX,
    RunSet,
};

// With at least 2 arguments there is a file and one key, so RunRemove needs no count check of its
// own.
const Command kRemoveCommand = {
    "remove",
    "remove FILE KEY [KEY]... [--force]",
    "Removes each KEY's entry (an absent key changes nothing).",
    kEditNotes,
    {"force"},
    {},
    2,
    SIZE_MAX,
    RunRemove,
};

// Defined before the command in this file, so it is built before the
// command points to it.
const std::string kEditHelp =
    std::string(
        "  --remove-from KEYS  removes the entry of every key KEYS lists: one key per\n"
        "                      line (a CR before the LF is dropped, empty lines are\n"
        "                      skipped); or, when the file starts with '[', a JSON array\n"
        "                      of keys, each a string or {\"hex\": \"...\"}; or, when it\n"
        "                      starts with '{', the keys of a document in dump's JSON\n"
        "                      form. An absent key changes nothing.\n"
        "  --set-from JSON     sets every entry of JSON, a document in dump's JSON form\n"
        "                      ({\"entries\": [{\"key\", \"value\", \"stamp\"}, ...]}, as\n"
        "                      import reads it), with its stamp; a later entry wins.\n"
        "Either may be - for standard input. The removes come first, then the sets.\n"
        "Both files are read and checked first: on any error in them nothing is\n"
        "changed (exit 8).\n"
        "\n"
        "The vault is loaded once, changed and saved once, so ten thousand changes\n"
        "cost about what one set costs.\n"
        "\n") +
    kEditNotes;

// The file is the sole positional argument. That at least one of the two options is present cannot
// be stated here, so RunEdit tests it.
const Command kEditCommand = {
    "edit",
    "edit FILE [--remove-from KEYS] [--set-from JSON] [--force]",
    "Applies many removes and sets at once: one load and one rewrite of the file.",
    kEditHelp.c_str(),
    {"force"},
    {"set-from", "remove-from"},
    1,
    1,
    RunEdit,
};
