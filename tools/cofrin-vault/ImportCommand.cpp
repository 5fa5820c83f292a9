// import: builds or merges a vault file from dump's JSON.

#include <errno.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "Command.h"
#include "ExitCodes.h"
#include "FileRescue.h"
#include "FileSafety.h"
#include "ImportVault.h"
#include "MapFill.h"
#include "SqlDump.h"
#include "SqliteVault.h"
#include "TextInput.h"
#include "TextForm.h"
#include "VaultFile.h"
#include "VaultOwnership.h"
#include "VaultRewrite.h"
#include "VaultScan.h"

namespace {

// import FILE --sqlite DB: the rows of a table in export's form.
int ImportSqlite(ImportPlan& plan, const Args& args, std::ostream& out, std::ostream& err) {
    std::string name;
    // Checked before ImportVault is called, so a bad table name is refused without locking the
    // vault.
    int named = TableNameOption("import", args, &name, err);
    if (named != Exit_Ok) {
        return named;
    }
    // Not null here, as RunImport comes this way only when --sqlite has a value.
    plan.source = *args.Value("sqlite");
    // ImportVault calls the lambda before it returns, so capturing plan and name by reference
    // holds.
    return ImportVault(
        plan,
        [&](VaultMap* map, size_t* read, std::string* error) {
            std::vector<EntryBytes> rows;
            // All the rows are read before any is stored, so a bad row leaves the map without
            // entries from this table.
            if (!ReadSqliteVault(plan.source, name, &rows, error)) {
                return false;
            }
            // The count is of rows read, not of keys added: in a merge, a row whose key is already
            // in the vault counts too.
            StoreEntries(rows, map);
            *read = rows.size();
            return true;
        },
        out, err);
}

// Sorts out which of the two sources is meant, then leaves locking, merging and writing to
// ImportVault, which gets the source as a function that fills a map.
int RunImport(const Args& args, std::ostream& out, std::ostream& err) {
    ImportPlan plan;
    plan.command = "import";
    plan.path = args.positional[0];
    plan.merge = args.Has("merge");
    bool sqlite = args.Value("sqlite") != nullptr;
    // Exactly one of the two sources must be given. FILE alone needs --sqlite, and FILE with JSON
    // excludes it: one argument without --sqlite compares false with true and is refused, and so
    // do two arguments with it, true with false.
    if (sqlite != (args.positional.size() == 1)) {
        return Fail(err, "import", Exit_Usage,
                    "give either a JSON file or --sqlite DB (usage: cofrin-vault " +
                        std::string(kImportCommand.usage) + ")");
    }
    // Without this check the option would be silently ignored for a JSON import.
    if (args.Value("table") && !sqlite) {
        return Fail(err, "import", Exit_Usage, "--table goes with --sqlite");
    }
    if (sqlite) {
        return ImportSqlite(plan, args, out, err);
    }
    plan.source = args.positional[1];

    std::string text;
    // The whole input is read before ImportVault takes the lock, so waiting on standard input does
    // not keep the vault locked.
    int status = ReadInputText("import", plan.source, &text, err);
    if (status != Exit_Ok) {
        return status;
    }
    return ImportVault(
        plan,
        [&](VaultMap* map, size_t* read, std::string* error) {
            return StoreDumpJson(text, map, read, error);
        },
        out, err);
}

}  // namespace

// Builds the complete new contents in memory and writes the file only as the last step, so each
// earlier return leaves it untouched. The order is lock, journal check, old entries when merging,
// source, rewrite.
int ImportVault(const ImportPlan& plan, const EntrySource& source, std::ostream& out,
                std::ostream& err) {
    const std::string& path = plan.path;
    VaultLock lock;
    // Comes before the journal check and the read, so that both look at the vault under the same
    // lock as the rewrite.
    int locked = LockVaultForWriting(plan.command, path, &lock, err);
    if (locked != Exit_Ok) {
        return locked;
    }
    std::string journal = JournalPathFor(path.c_str()).chars();
    // A journal left here would be replayed over the imported entries when the vault is next
    // opened, so it has to be dealt with first.
    if (PathExists(journal)) {
        return RefuseLeftOverJournal(plan.command, journal, false, err);
    }
    VaultMap map;
    uint32_t anomalies = VaultAnomaly_None;
    // Without --merge the old file is not read, so even one that does not load can be replaced.
    if (plan.merge) {
        if (ReadVaultFile(path.c_str(), &map, &anomalies) != Vault_Ok) {
            // Read again, record by record, to tell what is wrong.
            VaultScan scan = ScanVaultFile(path);
            // The first read failed but this one did not, so the file changed between them and the
            // scan has no error to describe.
            if (scan.error == Vault_Ok) {
                return Fail(err, plan.command, Exit_Truncated,
                            path + ": changed while read; nothing written");
            }
            // The reader's errors share their numbers with the exit statuses, so a missing file
            // gives 1 and a damaged one a status of its own.
            return Fail(err, plan.command, ExitCodeFor(scan.error),
                        path + ": " + DescribeScanError(scan) + "; nothing written");
        }
    }
    // Taken before the source adds to the map, for the report. Merging 10 entries, 4 of them with
    // keys already held, into 100 reports 10 merged, 100 before and 106 now.
    size_t before = map.elements();
    size_t read = 0;
    std::string error;
    bool sourced;
    // Only the source runs inside the try; running out of memory in the merge read or the rewrite
    // is not reported as bad input.
    try {
        sourced = source(&map, &read, &error);
    } catch (const std::bad_alloc&) {
        // The input is someone else's: however much it asks for, running out
        // is bad input, not an abort.
        sourced = false;
        error = "out of memory while reading it";
    }
    // The map may be partly filled at this point, but it is local and simply dropped.
    if (!sourced) {
        return Fail(err, plan.command, Exit_BadInput,
                    plan.source + ": " + error + "; nothing written");
    }
    // The anomalies go along only for a merge, since otherwise no old file was read that could
    // have had some.
    int written = RewriteVaultFile(plan.command, path, map, err, plan.merge ? &anomalies : nullptr);
    if (written != Exit_Ok) {
        return written;
    }
    // Printed only after the rewrite has succeeded, so a script can take this line as
    // confirmation.
    out << (plan.merge ? "merged " : "imported ") << Counted(read, "entry", "entries") << " into "
        << path;
    if (plan.merge) {
        out << " (" << before << " before, " << map.elements() << " now)";
    }
    out << "\n";
    return Exit_Ok;
}

// RunImport quotes this usage text in its own error message, so the two forms given here should
// match the check it makes. The second positional argument, JSON, is optional because --sqlite
// takes its place.
const Command kImportCommand = {
    "import",
    "import FILE JSON [--merge] | import FILE --sqlite DB [--table NAME] [--merge]",
    "Builds (or with --merge, adds to) the vault file FILE from dump's JSON or export's "
    "SQLite.",
    "JSON is a file in the form dump --format json writes (\"-\" reads standard\n"
    "input): {\"version\": 512, \"entries\": [{\"key\": K, \"value\": V, \"stamp\": S},\n"
    "...]}; \"offset\" and \"utc\" may be there and are ignored: the stamp is what\n"
    "counts. \"version\" may be left out; any version but 512 is refused (exit 8),\n"
    "as a later form may mean something else. Entries are applied in order, a\n"
    "later one replacing an earlier one with the same key.\n"
    "\n"
    "Keys and values: bytes that are valid UTF-8 are a plain JSON string; any\n"
    "other bytes are {\"hex\": \"...\"} (two hex digits per byte). Either form\n"
    "is accepted for any bytes. A key or value with a NUL byte, a key over 255\n"
    "bytes or a value over 65535 cannot be stored and is refused (exit 8).\n"
    "\n"
    "JSON that is malformed or not of that form (another shape, a member named\n"
    "twice, a stamp that is not a whole 32-bit number, nesting deeper than 64)\n"
    "is refused with its line, column and entry number (exit 8).\n"
    "\n"
    "--sqlite DB reads the table export --sqlite writes (default name vault;\n"
    "--table NAME): its \"key\", \"value\" and \"stamp\" columns, other columns\n"
    "ignored. A key or value may be TEXT or BLOB and is taken byte for byte; a\n"
    "stamp must be an INTEGER in the 32-bit signed range. A row that breaks this,\n"
    "or a database or table that cannot be read, is refused (exit 8). Only an\n"
    "ordinary table is read: a view or virtual table of that name is refused, and\n"
    "nothing the database's schema defines runs (its schema is not trusted).\n"
    "Input that would not fit in memory is refused too (exit 8).\n"
    "\n"
    "Without --merge FILE is replaced by exactly these entries; with --merge they\n"
    "are added to the entries FILE holds, which must load cleanly. The file is\n"
    "written atomically (FILE.tmp, then renamed), so on any failure it is as it\n"
    "was. Refused while a server has the vault open (exit 9), and while the\n"
    "vault's journal exists (exit 6): run recover first.\n",
    {"merge"},
    {"sqlite", "table"},
    1,
    2,
    RunImport,
};
