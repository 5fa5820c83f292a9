// The command line: picks the command, handles --help, checks the argument
// count, and runs the command.

#include <string.h>

#include <ostream>

#include "ByteJson.h"
#include "Command.h"
#include "ExitCodes.h"
#include "ManPage.h"
#include "VaultOwnership.h"

namespace {

const char kSummary[] = "Looks into, backs up, repairs and edits vault files offline.";

const char kExitStatusTitle[] = "Exit status:\n";
const char kExitStatuses[] =
    "  0  success\n"
    "  1  the file cannot be opened (Vault_NoFile); get: no entry has the key;\n"
    "     journal: a read failed\n"
    "  2  not a vault file: bad magic (Vault_BadFile)\n"
    "  3  another format version (Vault_OldFile)\n"
    "  4  the file ends inside the header or a record (Vault_Read); journal: a torn record\n"
    "  5  check: the file loads, but the loader drops or ignores something;\n"
    "     journal: it stops at an unknown operation code\n"
    "  6  refused: the vault's journal exists, left by a crash: run recover\n"
    "  7  the target could not be written; nothing was changed\n"
    "  8  bad input: malformed JSON, or a key or value that cannot be stored\n"
    "  9  refused: a server has the vault open (--force does not override it)\n"
    " 64  bad command line\n";

void ToolHelp(std::ostream& out) {
    out << "Usage: cofrin-vault COMMAND ARGS...   (cofrin-vault COMMAND --help for details)\n"
        << kSummary << "\n\nCommands:\n";
    for (const Command* c : AllCommands()) {
        std::string u = c->usage;
        out << "  " << u << "\n      " << c->summary << "\n";
    }
    out << "\n"
        << kByteJsonScheme << "\n"
        << kExitStatusTitle << kExitStatuses
        << "\ncofrin-vault --man writes all of this help as a manual page, cofrin-vault(1).\n";
}

// Commands that only read: they work on a vault that a server has open, and
// say so. The journal command names the journal, the others the vault file.
void NoteIfReadingAnOpenVault(const Command& c, const Args& args, std::ostream& err) {
    static const char* const kReading[] = {"dump", "check", "stats", "journal", "get",
                                           "find", "top",   "count", "export",  "diff"};
    for (const char* name : kReading) {
        if (strcmp(c.name, name) == 0 && !args.positional.empty()) {
            const std::string& path = args.positional[0];
            NoteIfOpenElsewhere(
                c.name, strcmp(name, "journal") == 0 ? VaultPathForJournal(path) : path, err);
        }
    }
}

void CommandHelp(const Command& c, std::ostream& out) {
    out << "Usage: cofrin-vault " << c.usage << "\n" << c.summary << "\n\n" << c.details;
}

}  // namespace

const std::vector<const Command*>& AllCommands() {
    static const std::vector<const Command*> all = {
        &kDumpCommand,    &kGetCommand,     &kFindCommand,   &kTopCommand,     &kCountCommand,
        &kStatsCommand,   &kDiffCommand,    &kImportCommand, &kExportCommand,  &kCheckCommand,
        &kJournalCommand, &kRecoverCommand, &kSetCommand,    &kRemoveCommand,  &kEditCommand,
        &kPruneCommand,   &kMergeCommand,   &kBackupCommand, &kRestoreCommand, &kSharedCommand,
    };
    return all;
}

int Fail(std::ostream& err, const char* command, int code, const std::string& message) {
    err << "cofrin-vault " << command << ": " << message << "\n";
    return code;
}

int RunTool(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    if (argv.empty()) {
        ToolHelp(err);
        return Exit_Usage;
    }
    const std::string& name = argv[0];
    if (name == "--help" || name == "-h" || name == "help") {
        ToolHelp(out);
        return Exit_Ok;
    }
    if (name == "--man") {
        WriteManPage(kSummary, AllCommands(),
                     {{"BYTES IN JSON", kByteJsonScheme}, {"EXIT STATUS", kExitStatuses}}, out);
        return Exit_Ok;
    }
    const Command* command = nullptr;
    for (const Command* c : AllCommands()) {
        if (name == c->name) {
            command = c;
        }
    }
    if (!command) {
        err << "cofrin-vault: unknown command \"" << name
            << "\" (cofrin-vault --help lists them)\n";
        return Exit_Usage;
    }
    std::vector<std::string> rest(argv.begin() + 1, argv.end());
    for (const std::string& a : rest) {
        if (a == "--") {
            break;
        }
        if (a == "--help" || a == "-h") {
            CommandHelp(*command, out);
            return Exit_Ok;
        }
    }
    Args args;
    std::string error;
    if (!ParseArgs(rest, command->flags, command->valued, &args, &error)) {
        return Fail(err, command->name, Exit_Usage,
                    error + " (usage: cofrin-vault " + command->usage + ")");
    }
    if (args.positional.size() < command->minPositional ||
        args.positional.size() > command->maxPositional) {
        return Fail(
            err, command->name, Exit_Usage,
            std::string("wrong number of arguments (usage: cofrin-vault ") + command->usage + ")");
    }
    NoteIfReadingAnOpenVault(*command, args, err);
    return command->run(args, out, err);
}
