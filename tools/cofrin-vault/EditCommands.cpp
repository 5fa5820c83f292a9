// set, remove, prune: offline edits through the vault's own operations.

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

EditPlan PlanFor(const char* command, const Args& args) {
    EditPlan plan;
    plan.command = command;
    plan.path = args.positional[0];
    plan.useJournal = args.Has("force");
    return plan;
}

bool StampOption(const Args& args, const char* name, int32_t* stamp, std::ostream& err,
                 const char* command, int* status) {
    const std::string* text = args.Value(name);
    if (!text) {
        return true;
    }
    if (!ParseStamp(*text, stamp)) {
        *status = Fail(err, command, Exit_Usage,
                       "--" + std::string(name) + " " + *text +
                           ": not a stamp (whole seconds since the epoch, 32-bit signed)");
        return false;
    }
    return true;
}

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
        PlanFor("set", args),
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
        PlanFor("remove", args),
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

int RunPrune(const Args& args, std::ostream& out, std::ostream& err) {
    int32_t start = 0, end = 0;
    int status = 0;
    if (!StampOption(args, "start", &start, err, "prune", &status) ||
        !StampOption(args, "end", &end, err, "prune", &status)) {
        return status;
    }
    size_t removed = 0;
    status = RunOfflineEdit(
        PlanFor("prune", args), [&](Cofrin& vault) { removed = vault.Prune(start, end); }, err);
    if (status != Exit_Ok) {
        return status;
    }
    out << "pruned " << removed << (removed == 1 ? " entry\n" : " entries\n");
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

const Command kPruneCommand = {
    "prune",
    "prune FILE [--start S] [--end E] [--force]",
    "Removes the entries stamped strictly between S and E, as the vault's prune does.",
    "A bound left out (or 0) leaves its side open; both bounds are exclusive;\n"
    "permanent entries (stamp 0) are never removed. With neither bound every\n"
    "entry that is not permanent goes.\n\n"
    "The vault file must exist and load cleanly (see check). The edit goes\n"
    "through the vault itself: it is opened, pruned and closed, so the file is\n"
    "replaced atomically. Nothing is written when the command fails.\n"
    "\n"
    "  --force  also when a crash left the vault's journal: the journal is\n"
    "           replayed first, as the vault's next open would, then removed.\n"
    "Without --force a vault whose journal exists is refused (exit 6). A vault\n"
    "that a server has open is refused (exit 9), with or without --force.\n",
    {"force"},
    {"start", "end"},
    1,
    1,
    RunPrune,
};
