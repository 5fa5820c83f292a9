#ifndef COFRIN_VAULT_TOOL_EXITCODES_H
#define COFRIN_VAULT_TOOL_EXITCODES_H

#include "VaultFormat.h"

// The tool's exit statuses. 1 to 4 are the VaultError the file's reader met,
// so a script can tell a missing file from a damaged one.
enum ExitCode {
    Exit_Ok = 0,
    Exit_NoFile = Vault_NoFile,    // 1: cannot open the file
    Exit_Absent = 1,               // get: no entry has the key
    Exit_BadFile = Vault_BadFile,  // 2: not a vault file (magic)
    Exit_OldFile = Vault_OldFile,  // 3: another format version
    Exit_Truncated = Vault_Read,   // 4: ends inside the header or a record (journal: a torn record)
    Exit_Anomaly = 5,              // loads, but the loader drops or ignores something
    Exit_JournalPresent = 6,       // refused: a crash left the vault's journal (run recover)
    Exit_WriteFailed = 7,          // the target could not be written; nothing changed
    Exit_BadInput = 8,             // bad JSON or a value that cannot be stored
    Exit_VaultHeld = 9,            // refused: a server has the vault open (its lock is held)
    Exit_Usage = 64,               // bad command line
};

inline int ExitCodeFor(VaultError e) {
    return static_cast<int>(e);
}

#endif
