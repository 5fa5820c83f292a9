#ifndef COFRIN_VAULT_TOOL_COMMAND_H
#define COFRIN_VAULT_TOOL_COMMAND_H

#include <stddef.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Args.h"

// One command of the tool: its command line, its help and its body. The body
// gets parsed arguments (the positional count already checked), writes its
// results to `out` and each error as one line to `err`, and returns the exit
// status (ExitCodes.h).
struct Command {
    const char* name;
    const char* usage;    // e.g. "dump FILE [--format text|json|csv]"
    const char* summary;  // one line, for the list of commands
    const char* details;  // the rest of the command's --help
    std::set<std::string> flags;
    std::set<std::string> valued;
    size_t minPositional;
    size_t maxPositional;
    int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

// Every command, in the order the help lists them.
const std::vector<const Command*>& AllCommands();

extern const Command kDumpCommand;
extern const Command kImportCommand;
extern const Command kCheckCommand;
extern const Command kJournalCommand;
extern const Command kRecoverCommand;
extern const Command kSetCommand;
extern const Command kRemoveCommand;
extern const Command kEditCommand;
extern const Command kPruneCommand;
extern const Command kStatsCommand;
extern const Command kGetCommand;
extern const Command kFindCommand;
extern const Command kTopCommand;
extern const Command kCountCommand;
extern const Command kExportCommand;
extern const Command kBackupCommand;
extern const Command kRestoreCommand;
extern const Command kMergeCommand;
extern const Command kDiffCommand;
extern const Command kSharedCommand;

// Writes "cofrin-vault COMMAND: MESSAGE" and returns `code`.
int Fail(std::ostream& err, const char* command, int code, const std::string& message);

// Runs the tool on its arguments (without the program name).
int RunTool(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

#endif
