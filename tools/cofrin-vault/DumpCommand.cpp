// dump: every record of a vault file, in file order, as text, JSON or CSV.

#include <ostream>
#include <string>

#include "ByteJson.h"
#include "Command.h"
#include "ExitCodes.h"
#include "TextForm.h"
#include "VaultScan.h"

namespace {

void DumpText(const VaultScan& scan, std::ostream& out) {
    out << "# " << scan.path << ": " << scan.records.size() << " entries\n";
    out << "# offset  stamp        utc                   key  value\n";
    for (const ScannedRecord& r : scan.records) {
        char head[64];
        snprintf(head, sizeof(head), "%-9ld %-12d ", r.offset, r.stamp);
        std::string utc = StampUtc(r.stamp);
        utc.resize(21, ' ');
        out << head << utc << " " << Quoted(r.key) << "  " << Quoted(r.value) << "\n";
    }
}

void DumpCsv(const VaultScan& scan, std::ostream& out) {
    out << "key,value,stamp,utc\r\n";
    for (const ScannedRecord& r : scan.records) {
        out << CsvField(r.key) << "," << CsvField(r.value) << "," << r.stamp << ","
            << StampUtc(r.stamp) << "\r\n";
    }
}

void DumpJson(const VaultScan& scan, std::ostream& out) {
    std::string s = "{\"version\": " + std::to_string(scan.version) + ", \"entries\": [";
    bool first = true;
    for (const ScannedRecord& r : scan.records) {
        s += first ? "\n  " : ",\n  ";
        first = false;
        s += "{\"offset\": " + std::to_string(r.offset) + ", \"key\": ";
        AppendJsonBytes(&s, r.key);
        s += ", \"value\": ";
        AppendJsonBytes(&s, r.value);
        s +=
            ", \"stamp\": " + std::to_string(r.stamp) + ", \"utc\": \"" + StampUtc(r.stamp) + "\"}";
        if (s.size() > (1 << 16)) {
            out << s;
            s.clear();
        }
    }
    s += first ? "]}\n" : "\n]}\n";
    out << s;
}

int RunDump(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    const std::string* format = args.Value("format");
    std::string f = format ? *format : "text";
    if (f != "text" && f != "json" && f != "csv") {
        return Fail(err, "dump", Exit_Usage, "unknown format \"" + f + "\" (text, json or csv)");
    }
    VaultScan scan = ScanVaultFile(path);
    if (scan.error != Vault_Ok) {
        bool partial = args.Has("partial") && scan.headerRead;
        if (!partial) {
            return Fail(err, "dump", ExitCodeFor(scan.error),
                        path + ": " + DescribeScanError(scan));
        }
        Fail(err, "dump", 0,
             path + ": " + DescribeScanError(scan) + "; dumping the " +
                 std::to_string(scan.records.size()) + " records before it");
    }
    if (f == "json") {
        DumpJson(scan, out);
    } else if (f == "csv") {
        DumpCsv(scan, out);
    } else {
        DumpText(scan, out);
    }
    return ExitCodeFor(scan.error);
}

}  // namespace

const Command kDumpCommand = {
    "dump",
    "dump FILE [--format text|json|csv] [--partial]",
    "Lists every record of the vault file with key, value, stamp and UTC date, in file order.",
    "The records are shown as stored, in the order of the file (which is the\n"
    "vault's slot order, not insertion or key order); a key that two records share\n"
    "is shown twice (the later one is what the vault loads). Stamp 0 is shown as\n"
    "\"permanent\".\n"
    "\n"
    "  --format text  (default) one line per record: offset, stamp, UTC date, key\n"
    "                 and value in quotes, with \\\" \\\\ \\n \\r \\t and \\xHH for control\n"
    "                 bytes and bytes that are not UTF-8. For reading only.\n"
    "  --format json  {\"version\": 512, \"entries\": [{\"offset\", \"key\", \"value\",\n"
    "                 \"stamp\", \"utc\"}, ...]}, the form import reads back exactly.\n"
    "  --format csv   header key,value,stamp,utc; RFC 4180 quoting; the key and\n"
    "                 value bytes go through as they are.\n"
    "  --partial      on a file that is cut short, dump the records before the\n"
    "                 damage anyway (the exit status still reports it).\n"
    "\n"
    "JSON form of keys and values:\n"
    "  Bytes that are valid UTF-8 are a plain JSON string; any other bytes are\n"
    "  {\"hex\": \"...\"}, two hex digits per byte. \"\\u00ff\" always means the\n"
    "  character U+00FF (bytes c3 bf), never the byte ff.\n"
    "\n"
    "Fails (nothing on standard output) on a missing file (1), bad magic (2),\n"
    "another version (3) or a file cut short (4, unless --partial).\n",
    {"partial"},
    {"format"},
    1,
    1,
    RunDump,
};
