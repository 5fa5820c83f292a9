// dump: every record of a vault file, in file order, as text, JSON or CSV;
// with --live, what the vault's next open would hold; as SQL, the entries.

#include <ostream>
#include <string>
#include <vector>

#include "AgeFilter.h"
#include "Command.h"
#include "EntryFormats.h"
#include "ExitCodes.h"
#include "SqlDump.h"
#include "VaultEntries.h"
#include "TextForm.h"
#include "VaultView.h"

namespace {

// ", stamped before ..." for a title, when the dump selects by age.
std::string Selection(const AgeFilter& age) {
    // An empty filter gives an empty string, so the caller's title simply ends after the count.
    return age.Empty() ? "" : " " + age.Describe();
}

// Works in two passes: it first collects the selected records of the loaded view, then writes
// them. The writer is given the title when it is made, and the title holds the count, so the count
// has to be known before the first record goes out. A failed load returns its own status before
// any writer exists, so nothing has been put on out by then.
int DumpLive(const std::string& path, const AgeFilter& age, EntryFormat format, std::ostream& out,
             std::ostream& err) {
    VaultView view;
    int status = LoadVaultView("dump", path, true, &view, err);
    if (status != Exit_Ok) {
        return status;
    }
    std::vector<ScannedRecord> records;
    // This pass fixes the order of the output: the filter drops records but never reorders those
    // it keeps.
    ForEachInSaveOrder(view.map, [&](const ScannedRecord& r) {
        if (age.Selects(r.stamp)) {
            records.push_back(r);
        }
    });
    ListingInfo info;
    info.title = path + " with its journal replayed (live, as the next open has it): " +
                 Counted(records.size(), "entry", "entries") + Selection(age);
    std::unique_ptr<EntryWriter> writer = MakeEntryWriter(format, info, out);
    for (const ScannedRecord& r : records) {
        writer->Add(r);
    }
    writer->End();
    // The note goes to err once the listing has ended, so out carries the listing alone and can be
    // piped into a parser.
    NoteVaultState("dump", view, err);
    return Exit_Ok;
}

// The SQL form is of the vault as it loads (each key once), not of the
// records: a table cannot hold a key twice.
int DumpSql(const Args& args, const AgeFilter& age, std::ostream& out, std::ostream& err) {
    // The table name and the --partial clash are checked before the load, so a wrong command line
    // is refused without reading the vault.
    std::string name;
    int named = TableNameOption("dump", args, &name, err);
    if (named != Exit_Ok) {
        return named;
    }
    if (args.Has("partial")) {
        return Fail(err, "dump", Exit_Usage, "--partial does not go with --format sql");
    }
    std::vector<EntryBytes> entries;
    int status = LoadVaultEntries("dump", args.positional[0], args.Has("live"), &entries, err);
    if (status == Exit_Ok) {
        // The filter runs after the load, so it sees only the record that won for each key. If a
        // key is stored twice and only the earlier record has a selected stamp, the key is missing
        // from the script, while the text, JSON and CSV forms would still list that earlier
        // record.
        KeepSelected(age, &entries);
        WriteSqlDump(entries, name, out);
    }
    // A failed load also ends here, with its own status and no script written.
    return status;
}

// Checks the options first, then hands over to DumpSql or DumpLive, or goes on to scan the file
// itself. Only this last path shows the file's records as stored, including a key that occurs
// twice.
int RunDump(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    AgeFilter age;
    int selected = AgeFilterFromArgs("dump", args, &age, err);
    if (selected != Exit_Ok) {
        return selected;
    }
    // Value gives null when the option is absent, hence the test before the comparison. The sql
    // form has to branch off here, because EntryFormatOption below yields an EntryFormat for the
    // other forms and is only told about sql as extra text for its message.
    const std::string* name = args.Value("format");
    if (name && *name == "sql") {
        return DumpSql(args, age, out, err);
    }
    // Reached only when the format is not sql, so --table is also refused when --format is left
    // out.
    if (args.Value("table")) {
        return Fail(err, "dump", Exit_Usage, "--table goes with --format sql");
    }
    // Holds no value until EntryFormatOption succeeds, so it must not be read before the status
    // check.
    EntryFormat format;
    int status = EntryFormatOption("dump", args, &format, err, "; or sql");
    if (status != Exit_Ok) {
        return status;
    }
    if (args.Has("live")) {
        if (args.Has("partial")) {
            return Fail(err, "dump", Exit_Usage,
                        "--partial and --live do not go together (--live always goes on past "
                        "damage, as the next open does)");
        }
        return DumpLive(path, age, format, out, err);
    }
    VaultView view;
    ScanVaultView(path, &view);
    const VaultScan& scan = view.scan;
    // A vault that was created but never saved is let through whatever the scan reported; it is
    // listed with no error, and the return at the end gives it Exit_Ok.
    if (scan.error != Vault_Ok && !view.neverSaved) {
        // --partial counts only once the header was read. Without a header the file is refused
        // just as if the flag had not been given.
        bool partial = args.Has("partial") && scan.headerRead;
        if (!partial) {
            return Fail(err, "dump", ExitCodeFor(scan.error),
                        path + ": " + DescribeScanError(scan));
        }
        // Status 0 and the dropped result make this a notice, not a failure: the dump goes on with
        // the records found before the damage.
        Fail(err, "dump", 0,
             path + ": " + DescribeScanError(scan) + "; dumping the " +
                 std::to_string(scan.records.size()) + " records before it");
    }
    // A counting pass, since the title comes before the records. Selects adds 1 or 0, so five
    // records of which two match give a title with 2. The writing loop below must use the same
    // test, or the title and the listing disagree.
    size_t shown = 0;
    for (const ScannedRecord& r : scan.records) {
        shown += age.Selects(r.stamp);
    }
    ListingInfo info;
    info.title = path + ": " + Counted(shown, "entry", "entries") + Selection(age);
    // Set only from a header that was really read; otherwise info.version keeps its initial state.
    if (scan.headerRead) {
        info.version = scan.version;
    }
    std::unique_ptr<EntryWriter> writer = MakeEntryWriter(format, info, out);
    for (const ScannedRecord& r : scan.records) {
        if (age.Selects(r.stamp)) {
            writer->Add(r);
        }
    }
    writer->End();
    NoteVaultState("dump", view, err);
    // After a partial dump this still returns the code of the scan error, so a script can tell a
    // cut file from a whole one although records were printed.
    return view.neverSaved ? Exit_Ok : ExitCodeFor(scan.error);
}

// This text promises exit codes, refusals and output forms that the functions above carry out, so
// a change to one needs a change to the other.
const char kDumpDetails[] =
    "The records are shown as stored, in the order of the file (which is the\n"
    "vault's slot order, not insertion or key order); a key that two records share\n"
    "is shown twice (the later one is what the vault loads). Stamp 0 is shown as\n"
    "\"permanent\". An empty file (a vault created but never saved) is an empty\n"
    "vault: no entries, exit 0, and a note saying so.\n"
    "\n"
    "  --format text  (default) one line per record: offset, stamp, UTC date, key\n"
    "                 and value in quotes, with \\\" \\\\ \\n \\r \\t and \\xHH for control\n"
    "                 bytes and bytes that are not UTF-8. For reading only.\n"
    "  --format json  {\"version\": 512, \"entries\": [{\"offset\", \"key\", \"value\",\n"
    "                 \"stamp\", \"utc\"}, ...]}, the form import reads back exactly.\n"
    "  --format csv   header key,value,stamp,utc; RFC 4180 quoting; the key and\n"
    "                 value bytes go through as they are.\n"
    "  --format sql   the entries as the vault loads them (each key once, sorted by\n"
    "                 key bytes) as an SQL script that SQLite, MySQL/MariaDB and\n"
    "                 PostgreSQL load: CREATE TABLE and one INSERT per entry in a\n"
    "                 transaction (see SQL form below).\n"
    "  --table NAME   the SQL table's name (default vault): a letter or _, then\n"
    "                 letters, digits or _; any other name is refused.\n"
    "  --partial      on a file that is cut short, dump the records before the\n"
    "                 damage anyway (the exit status still reports it).\n"
    "  --live         what the vault's next open would hold: the file with the\n"
    "                 journal beside it replayed in memory (writing nothing), in\n"
    "                 the order and at the offsets the next save gives them. A\n"
    "                 damaged file gives the records before the damage and a\n"
    "                 missing one none, as the open does.\n"
    "\n"
    "A journal beside the file that holds records is noted on standard error,\n"
    "with its record count: they are changes the file does not have yet (a crash\n"
    "left them, or a server has the vault open). dump --live shows them; recover\n"
    "writes them into the file.\n"
    "\n"
    "JSON form of keys and values:\n"
    "  Bytes that are valid UTF-8 are a plain JSON string; any other bytes are\n"
    "  {\"hex\": \"...\"}, two hex digits per byte. \"\\u00ff\" always means the\n"
    "  character U+00FF (bytes c3 bf), never the byte ff.\n"
    "\n"
    "SQL form: columns \"key_hex\" (the key's bytes in hex; the primary key, as\n"
    "  MySQL's text comparisons ignore case), \"key\" and \"value\" (the bytes as\n"
    "  text when they are valid UTF-8 with no control character but tab and\n"
    "  newline and no backslash, NULL otherwise), \"value_hex\" (the value's bytes\n"
    "  in hex where \"value\" is NULL), \"value_int\" (the value as cofrin_get\n"
    "  reads it as a number, NULL when it does not start with one: ORDER BY\n"
    "  value_int sorts scores), \"stamp\" (0 = permanent) and \"utc\" (the stamp\n"
    "  as a UTC date, NULL for 0); export --sqlite writes the same columns. The\n"
    "  bytes back from hex: UNHEX(value_hex) in MySQL/MariaDB, decode(value_hex,\n"
    "  'hex') in PostgreSQL, unhex(value_hex) in SQLite 3.41 or later. String\n"
    "  literals double their quotes and nothing else, and read the same whatever\n"
    "  the server's settings: a backslash, which PostgreSQL with\n"
    "  standard_conforming_strings off reads as an escape, goes as hex; the\n"
    "  script sets MySQL's whole sql_mode first (ANSI_QUOTES,NO_BACKSLASH_ESCAPES,\n"
    "  STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION, in /*!...*/ comments that only\n"
    "  MySQL and MariaDB run). Load with: sqlite3 -bail DB < F; mysql DB < F;\n"
    "  PGCLIENTENCODING=UTF8 psql -v ON_ERROR_STOP=1 -f F DB (a UTF8 database).\n"
    "  The table must not exist yet.\n"
    "\n"
    "Fails (nothing on standard output) on a missing file (1), bad magic (2),\n"
    "another version (3) or a file cut short (4, unless --partial).\n";

// Must stay above kDumpCommand, which keeps the pointer from c_str(). Objects in one file are
// built in order of definition, so if it came later the command would point into a string not yet
// built.
const std::string kDumpHelp = std::string(kDumpDetails) + "\n" + kAgeHelp;

}  // namespace

// RunDump reads positional[0] without a check and relies on the limits 1 and 1 given here. Flags
// asked for with Has and options read with Value stand in separate lists, so a new one must go
// into the list that matches its use.
const Command kDumpCommand = {
    "dump",
    "dump FILE [--format text|json|csv|sql] [--table NAME] [--partial] [--live] [--older-than "
    "AGE] [--newer-than AGE] [--before DATE] [--after DATE] [--permanent]",
    "Lists every record of the vault file with key, value, stamp and UTC date, in file order.",
    kDumpHelp.c_str(),
    WithAgeFlags({"partial", "live"}),
    WithAgeOptions({"format", "table"}),
    1,
    1,
    RunDump,
};
