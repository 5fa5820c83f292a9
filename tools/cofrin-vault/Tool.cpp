// The command line: picks the command, handles --help, checks the argument
// count, and runs the command.

#include <string.h>

#include <ostream>

#include "ByteJson.h"
#include "Command.h"
#include "ExitCodes.h"
#include "FileRescue.h"
#include "FileSafety.h"
#include "ManPage.h"
#include "VaultOwnership.h"

namespace {

// ToolHelp prints this under the usage line and --man hands it to WriteManPage, so a change here
// shows in both.
const char kSummary[] = "Looks into, backs up, repairs and edits vault files offline.";

const char kExitStatusTitle[] = "Exit status:\n";
// Both --help and the manual page print this text. The numbers are plain characters, not built
// from the Exit_ constants, so a status that is added or changed must be edited here by hand as
// well.
const char kExitStatuses[] =
    "  0  success\n"
    "  1  the file cannot be opened (Vault_NoFile), or a vault's file or journal is\n"
    "     not a regular file (a FIFO, a directory); get: no entry has the key;\n"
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

// RunTool sends this to `out` when help was asked for and to `err` when no command was given. The
// list comes from AllCommands(), so a command registered there appears here without further work.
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
    // The readers are picked by name, so a new reading command gets the note only once its name is
    // added here.
    static const char* const kReading[] = {"dump", "check", "stats", "journal", "get",
                                           "find", "top",   "count", "export",  "diff"};
    for (const char* name : kReading) {
        // The empty test guards positional[0] in case a command's minimum count lets none through.
        if (strcmp(c.name, name) == 0 && !args.positional.empty()) {
            const std::string& path = args.positional[0];
            // The journal command is given the journal's path, but the test for an open vault
            // needs the vault's: for "a/x.journal" it asks about "a/x.vault".
            NoteIfOpenElsewhere(
                c.name, strcmp(name, "journal") == 0 ? VaultPathForJournal(path) : path, err);
        }
    }
}

// The vault files a command names: for these the files beside them (the
// journal) are opened too. backup takes a directory as well, journal and
// restore's copy name a file of their own, shared names no vault file.
std::vector<std::string> NamedVaults(const Command& c, const Args& args) {
    // RefuseIrregularFiles checks each path returned here together with the journal beside it, so
    // a command that takes a further vault must have it added here.
    std::vector<std::string> vaults;
    const std::string name = c.name;
    if (name == "journal" || name == "shared" || args.positional.empty()) {
        return vaults;
    }
    vaults.push_back(args.positional[0]);
    // The size test keeps positional[1] in range when only one vault was given.
    if ((name == "diff" || name == "merge") && args.positional.size() > 1) {
        vaults.push_back(args.positional[1]);
    }
    // Only merge is asked for its "into" option; a null pointer means it was not given and adds
    // nothing.
    if (const std::string* into = name == "merge" ? args.Value("into") : nullptr) {
        vaults.push_back(*into);
    }
    return vaults;
}

// Anything but a regular file where a command would read or write a vault's
// file or journal (a FIFO, whose open would wait for ever, a directory, a
// device, a socket) is refused before anything is opened.
int RefuseIrregularFiles(const Command& c, const Args& args, std::ostream& err) {
    // The paths are collected first and tested in that order afterwards, so the first irregular
    // one is the one the message names.
    std::vector<std::string> files;
    for (const std::string& vault : NamedVaults(c, args)) {
        // A directory is what backup walks.
        if (strcmp(c.name, "backup") != 0 || IrregularFileAt(vault) != "a directory") {
            files.push_back(vault);
        }
        // The journal is listed even where backup's directory itself was left out just above.
        files.push_back(JournalPathFor(vault.c_str()).chars());
    }
    if (strcmp(c.name, "journal") == 0 || strcmp(c.name, "restore") == 0) {
        // back() needs at least one positional, which is why RunTool compares the count with the
        // command's minPositional before it calls this. For restore, the first argument has
        // already gone through NamedVaults; the last one is checked without a journal beside it.
        files.push_back(args.positional.back());
    }
    for (const std::string& file : files) {
        std::string kind = IrregularFileAt(file);
        if (!kind.empty()) {
            return Fail(err, c.name, Exit_NoFile,
                        file + " is " + kind + ", not a regular file; nothing was read or changed");
        }
    }
    return Exit_Ok;
}

// Printed when --help or -h follows a command's name. No newline is added after the details.
void CommandHelp(const Command& c, std::ostream& out) {
    out << "Usage: cofrin-vault " << c.usage << "\n" << c.summary << "\n\n" << c.details;
}

}  // namespace

// One list serves the help, the manual page and the lookup by name, so a command that is missing
// here cannot be run. Its order is the order in which the help shows the commands. The vector is
// built on the first call and holds only addresses, it does not own the commands.
const std::vector<const Command*>& AllCommands() {
    static const std::vector<const Command*> all = {
        &kDumpCommand,    &kGetCommand,     &kFindCommand,   &kTopCommand,     &kCountCommand,
        &kStatsCommand,   &kDiffCommand,    &kImportCommand, &kExportCommand,  &kCheckCommand,
        &kJournalCommand, &kRecoverCommand, &kSetCommand,    &kRemoveCommand,  &kEditCommand,
        &kPruneCommand,   &kMergeCommand,   &kBackupCommand, &kRestoreCommand, &kSharedCommand,
    };
    return all;
}

// Hands back the code it was given, so a caller can print the line and leave in one statement.
// Notes are printed through it as well, with code 0 and the result ignored; the word "note:" then
// comes from the caller.
int Fail(std::ostream& err, const char* command, int code, const std::string& message) {
    err << "cofrin-vault " << command << ": " << message << "\n";
    return code;
}

// `argv` starts at the command's name, not at the program's. The steps run in a fixed order:
// command name, help, options, argument count, irregular files, the note on an open vault, and
// then run(). The later ones rely on the earlier: the file checks index positional arguments that
// the count check has let through.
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
        // The loop does not stop at a match, so if two commands shared a name, the later one in
        // the list would run.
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
    // Help is looked for before ParseArgs, so `set --help` works although the arguments are
    // missing. A "--" ends the search: in `get x.vault -- -h` the -h is left as an argument. Ahead
    // of a "--", -h asks for help even where it stands as an option's value.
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
    // Both bounds are inclusive: a command with a minimum of 1 and a maximum of 2 takes one or two
    // arguments.
    if (args.positional.size() < command->minPositional ||
        args.positional.size() > command->maxPositional) {
        return Fail(
            err, command->name, Exit_Usage,
            std::string("wrong number of arguments (usage: cofrin-vault ") + command->usage + ")");
    }
    int refused = RefuseIrregularFiles(*command, args, err);
    if (refused != Exit_Ok) {
        return refused;
    }
    NoteIfReadingAnOpenVault(*command, args, err);
    return command->run(args, out, err);
}
