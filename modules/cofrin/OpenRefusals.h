#ifndef COFRIN_OPENREFUSALS_H
#define COFRIN_OPENREFUSALS_H

// Why cofrin_open gave a script -1, told to the server's log (VaultLog.h)
// once per vault name and reason: a script that tries again every frame must
// not fill the log, and a new reason for the same name is news.

enum OpenRefusal {
    OpenRefusal_Name,       // the name may not be used, or its path does not fit
    OpenRefusal_Directory,  // a directory of its path cannot be made
    OpenRefusal_Held,       // another process owns the vault (VaultLock.h)
    OpenRefusal_Lock,       // the lock file cannot be made or opened
    OpenRefusal_File,       // the vault file cannot be read or created
    OpenRefusal_NotAFile,   // a FIFO, directory, ... at one of its files' names
};

// Formats and logs one line, unless `name` was refused for `why` before.
void LogOpenRefusal(const char* name, OpenRefusal why, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Whether `name` was refused for `why` and told already: for a caller whose
// line takes work to make.
bool OpenRefusalTold(const char* name, OpenRefusal why);

// Forgets what was logged, so that each refusal is told once more.
void ForgetOpenRefusals();

#endif
