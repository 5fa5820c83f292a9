// export: a vault's entries into an SQLite database.

#include <ostream>
#include <string>
#include <vector>

#include "Command.h"
#include "ExitCodes.h"
#include "SqlDump.h"
#include "SqliteVault.h"
#include "TextForm.h"
#include "VaultEntries.h"

namespace {

int RunExport(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    const std::string* db = args.Value("sqlite");
    if (!db || db->empty()) {
        return Fail(err, "export", Exit_Usage, "--sqlite DB is required (the one target there is)");
    }
    std::string table;
    int named = TableNameOption("export", args, &table, err);
    if (named != Exit_Ok) {
        return named;
    }
    bool live = args.Has("live");
    std::vector<EntryBytes> entries;
    int status = LoadVaultEntries("export", path, live, &entries, err);
    if (status != Exit_Ok) {
        return status;
    }
    std::string error;
    if (!WriteSqliteVault(*db, table, entries, &error)) {
        return Fail(err, "export", Exit_WriteFailed, *db + ": " + error + "; nothing written");
    }
    out << "exported " << Counted(entries.size(), "entry", "entries") << " from " << path
        << " into " << *db << ", table " << table << "\n";
    return Exit_Ok;
}

}  // namespace

const Command kExportCommand = {
    "export",
    "export FILE --sqlite DB [--table NAME] [--live]",
    "Writes the vault's entries into a new SQLite database DB, replacing it atomically.",
    "DB gets one table (default name vault; --table NAME, a letter or _, then\n"
    "letters, digits or _):\n"
    "  \"key\" TEXT PRIMARY KEY, \"value\" TEXT, \"stamp\" INTEGER (0 = permanent),\n"
    "  \"utc\" TEXT (the stamp as 2023-11-14T22:13:20Z; NULL for permanent).\n"
    "A key or value is stored as TEXT when its bytes are valid UTF-8 and as a BLOB\n"
    "of the same bytes otherwise, so import --sqlite reads every entry back byte\n"
    "for byte. The entries are the vault as it loads (each key once), in key order.\n"
    "\n"
    "The database is built in a temporary file beside DB, synced and renamed over\n"
    "DB: whatever DB held before is replaced whole, and on any failure it is left\n"
    "as it was (exit 7). FILE must load cleanly (exit 1 to 4 otherwise).\n"
    "\n"
    "  --live   export what the vault's next open would hold: the file with the\n"
    "           journal beside it replayed in memory (as dump --live).\n",
    {"live"},
    {"sqlite", "table"},
    1,
    1,
    RunExport,
};
