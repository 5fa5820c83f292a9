// export: a vault's entries into an SQLite database.

#include <ostream>
#include <string>
#include <vector>

#include "AgeFilter.h"
#include "Command.h"
#include "ExitCodes.h"
#include "FileSafety.h"
#include "SqlDump.h"
#include "SqliteVault.h"
#include "TextForm.h"
#include "VaultEntries.h"

namespace {

// Checks the options first, then loads the vault, and touches the database last, so a bad command
// line or a vault that does not load leaves the database as it was.
int RunExport(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    const std::string* db = args.Value("sqlite");
    // An empty path counts as a missing one.
    if (!db || db->empty()) {
        return Fail(err, "export", Exit_Usage, "--sqlite DB is required (the one target there is)");
    }
    std::string table;
    int named = TableNameOption("export", args, &table, err);
    if (named != Exit_Ok) {
        return named;
    }
    AgeFilter age;
    // The helper has written its own line to err, so its status is passed on without another
    // message.
    int selected = AgeFilterFromArgs("export", args, &age, err);
    if (selected != Exit_Ok) {
        return selected;
    }
    bool live = args.Has("live");
    std::vector<EntryBytes> entries;
    int status = LoadVaultEntries("export", path, live, &entries, err);
    if (status != Exit_Ok) {
        return status;
    }
    // Runs after the load, so the vault has to load even if few of its entries are wanted. The
    // count reported at the end is of the entries left here.
    KeepSelected(age, &entries);
    std::string error;
    bool into = args.Has("into-existing");
    // Both calls take the same table and entries and explain a failure in error; the flag only
    // chooses between adding to a database and building a whole one.
    if (!(into ? AddSqliteTable(*db, table, entries, &error)
               : WriteSqliteVault(*db, table, entries, &error))) {
        // The path is looked at only after a failure, to choose the status. With --into-existing
        // and nothing at the path it is exit 1; a file that is there but cannot take the table
        // gives exit 7, as does any failure without the flag. PathExists does not follow links, so
        // a dangling link counts as there.
        return Fail(err, "export", into && !PathExists(*db) ? Exit_NoFile : Exit_WriteFailed,
                    *db + ": " + error + "; nothing written");
    }
    out << "exported " << Counted(entries.size(), "entry", "entries") << " from " << path
        << " into " << *db << ", table " << table << "\n";
    return Exit_Ok;
}

// Holds only what is particular to export; the age options' help is appended below.
const char kExportDetails[] =
    "DB gets one table (default name vault; --table NAME, a letter or _, then\n"
    "letters, digits or _), with the columns of dump --format sql:\n"
    "  \"key_hex\" TEXT (the key's bytes in hex), \"key\" TEXT PRIMARY KEY,\n"
    "  \"value\" TEXT, \"value_hex\" TEXT (the value's bytes in hex when they are\n"
    "  not UTF-8, else NULL), \"value_int\" INTEGER (the value as cofrin_get reads\n"
    "  it as a number; NULL when it does not start with one), \"stamp\" INTEGER\n"
    "  (0 = permanent), \"utc\" TEXT (the stamp as 2023-11-14T22:13:20Z; NULL for 0).\n"
    "A key or value is stored as TEXT when its bytes are valid UTF-8 and as a BLOB\n"
    "of the same bytes otherwise, so import --sqlite reads every entry back byte\n"
    "for byte. The entries are the vault as it loads (each key once), in key order.\n"
    "A panel sorts scores with ORDER BY value_int DESC.\n"
    "\n"
    "By default the database is built in a temporary file beside DB, synced and\n"
    "renamed over DB: whatever DB held before is replaced whole, and on any\n"
    "failure it is left as it was (exit 7). FILE must load cleanly (exit 1 to 4\n"
    "otherwise).\n"
    "\n"
    "  --into-existing  add the table to the existing database DB instead (exit 1\n"
    "           when there is none), replacing a table of that name, in one\n"
    "           transaction: readers see the old table or the new one, and every\n"
    "           other table is left alone. One database can so hold the tables of\n"
    "           several vaults, e.g. scores and bans for one web panel.\n"
    "\n"
    "  --live   export what the vault's next open would hold: the file with the\n"
    "           journal beside it replayed in memory (as dump --live).\n";

// Has to stay above kExportCommand. Objects in one source file are initialized in the order they
// are defined, and the command's initializer calls c_str() on this string, which must be
// constructed by then. The string must also stay unchanged, or that pointer would no longer hold.
const std::string kExportHelp = std::string(kExportDetails) + "\n" + kAgeHelp;

}  // namespace

// The option names here have to agree with those RunExport asks for: live and into-existing are
// flags read with Has, while sqlite and table carry a value.
const Command kExportCommand = {
    "export",
    "export FILE --sqlite DB [--table NAME] [--into-existing] [--live] [--older-than AGE] "
    "[--newer-than AGE] [--before DATE] [--after DATE] [--permanent]",
    "Writes the vault's entries into a new SQLite database DB, or as one table of an existing one.",
    kExportHelp.c_str(),
    WithAgeFlags({"live", "into-existing"}),
    WithAgeOptions({"sqlite", "table"}),
    1,
    1,
    RunExport,
};
