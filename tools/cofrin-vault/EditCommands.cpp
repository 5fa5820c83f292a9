// set, remove: offline edits through the vault's own operations.

#include <time.h>

#include <ostream>
#include <string>

#include "Command.h"
#include "ExitCodes.h"
#include "OfflineEdit.h"
#include "TextForm.h"

namespace {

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

void WarnIfCut(const std::string& what, const std::string& bytes, size_t limit, std::ostream& err,
               const char* command) {
    if (bytes.size() > limit) {
        Fail(err, command, 0,
             "the " + what + " is " + std::to_string(bytes.size()) +
                 " bytes; the vault keeps its first " + std::to_string(limit));
    }
}

int RunSet(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& key = args.positional[1];
    const std::string& value = args.positional[2];
    int32_t stamp = 0;
    int status = 0;
    if (!StampOption(args, "stamp", &stamp, err, "set", &status)) {
        return status;
    }
    bool given = args.Value("stamp") != nullptr;
    time_t stored = 0;
    status = RunOfflineEdit(
        EditPlanFor("set", args),
        [&](Cofrin& vault) {
            if (given) {
                vault.SetValue(key.c_str(), value.c_str(), stamp);
            } else {
                vault.SetValue(key.c_str(), value.c_str());
            }
            vault.GetValue(key.c_str(), stored, nullptr, 0);
        },
        err);
    if (status != Exit_Ok) {
        return status;
    }
    WarnIfCut("key", key, kMaxKeyLength, err, "set");
    WarnIfCut("value", value, kMaxValueLength, err, "set");
    out << "set " << Quoted(key.substr(0, kMaxKeyLength)) << " stamp " << stored << " ("
        << StampUtc(static_cast<int32_t>(stored)) << ")\n";
    return Exit_Ok;
}

int RunRemove(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& key = args.positional[1];
    bool present = false;
    int status = RunOfflineEdit(
        EditPlanFor("remove", args),
        [&](Cofrin& vault) {
            time_t stamp;
            present = vault.GetValue(key.c_str(), stamp, nullptr, 0);
            vault.Remove(key.c_str());
        },
        err);
    if (status != Exit_Ok) {
        return status;
    }
    out << (present ? "removed " : "no entry ") << Quoted(key)
        << (present ? "\n" : "; nothing removed\n");
    return Exit_Ok;
}

}  // namespace

const Command kSetCommand = {
    "set",
    "set FILE KEY VALUE [--stamp S] [--force]",
    "Sets KEY to VALUE, stamped now or with --stamp S (0 makes it permanent).",
    kEditNotes,
    {"force"},
    {"stamp"},
    3,
    3,
    RunSet,
};

const Command kRemoveCommand = {
    "remove",
    "remove FILE KEY [--force]",
    "Removes KEY's entry (an absent key changes nothing).",
    kEditNotes,
    {"force"},
    {},
    2,
    2,
    RunRemove,
};
