// check: reads the header, the count and every record, and says what is
// wrong and where.

#include <ostream>
#include <string>
#include <unordered_map>

#include "Command.h"
#include "ExitCodes.h"
#include "TextForm.h"
#include "VaultScan.h"
#include "VaultView.h"

namespace {

// What the file holds that the loader drops or ignores, one line each.
std::vector<std::string> Anomalies(const VaultScan& scan) {
    // Findings come out in file order: the count, then the records, then the trailing bytes. An
    // empty result is what RunCheck reports as ok.
    std::vector<std::string> found;
    char buf[160];
    if (scan.count < 0) {
        snprintf(buf, sizeof(buf), "offset 6: the entry count is negative (%d): no record is read",
                 scan.count);
        found.push_back(buf);
    }
    // Maps each key, as it loads, to the index of the latest record that has it.
    std::unordered_map<std::string, size_t> seen;
    for (size_t i = 0; i < scan.records.size(); i++) {
        const ScannedRecord& r = scan.records[i];
        snprintf(buf, sizeof(buf), "offset %ld: record %zu: ", r.offset, i + 1);
        std::string at = buf;
        // The first NUL is enough, since the rest of the key is dropped: "ab", NUL, "cd" is
        // reported at position 2 and loads as "ab".
        size_t nul = r.key.find('\0');
        if (nul != std::string::npos) {
            found.push_back(at + "the key holds a NUL byte at position " + std::to_string(nul) +
                            ": it loads as " + Quoted(r.key.substr(0, nul)));
        }
        nul = r.value.find('\0');
        if (nul != std::string::npos) {
            found.push_back(at + "the value holds a NUL byte at position " + std::to_string(nul) +
                            ": it loads as its first " + std::to_string(nul) + " bytes");
        }
        // Repeats are judged on the loaded key rather than the stored bytes, because that is where
        // two records collide in the vault.
        std::string key = LoadedKey(r.key);
        auto it = seen.find(key);
        if (it != seen.end()) {
            const ScannedRecord& earlier = scan.records[it->second];
            snprintf(buf, sizeof(buf), " repeats record %zu (offset %ld); this later one wins",
                     it->second + 1, earlier.offset);
            found.push_back(at + "the key " + Quoted(key) + buf);
            // Moving the index on makes a third record with the same key name the second as the
            // one it repeats, not the first.
            it->second = i;
        } else {
            seen.emplace(key, i);
        }
    }
    // With the last record ending at offset 100 in a file of 112 bytes, this reports 12 bytes at
    // offset 100.
    if (scan.fileSize > scan.end) {
        snprintf(buf, sizeof(buf),
                 "offset %ld: %ld bytes after the last counted record are never read", scan.end,
                 scan.fileSize - scan.end);
        found.push_back(buf);
    }
    return found;
}

// Takes one of two ways out. A load error goes to `err` as one line, followed by the notes, and
// sets the exit status; otherwise the anomalies, the notes and a closing summary go to `out`, and
// the anomalies alone decide the status.
int RunCheck(const Args& args, std::ostream& out, std::ostream& err) {
    // The command's minimum of one positional argument guarantees that this element exists.
    const std::string& path = args.positional[0];
    VaultView view;
    ScanVaultView(path, &view);
    const VaultScan& scan = view.scan;
    std::vector<std::string> notes = VaultStateNotes("check", view);
    // A vault that was never saved may carry a scan error too, but it stands for an empty vault,
    // so it goes on to the summary instead of failing.
    if (scan.error != Vault_Ok && !view.neverSaved) {
        std::string msg = path + ": " + DescribeScanError(scan);
        // The count of intact records is added only once the header has been read, as no record
        // can come before that.
        if (scan.headerRead) {
            msg += "; the " + std::to_string(scan.records.size()) + " records before it are intact";
        }
        // The status is kept before the notes are written, because Fail is then used with code 0
        // just to format their lines and its result is ignored.
        int status = Fail(err, "check", ExitCodeFor(scan.error), msg);
        for (const std::string& note : notes) {
            Fail(err, "check", 0, note);
        }
        return status;
    }
    std::vector<std::string> anomalies = Anomalies(scan);
    for (const std::string& a : anomalies) {
        out << path << ": " << a << "\n";
    }
    // Notes do not touch the exit status: a vault with a pending journal and no anomalies still
    // prints "ok" and returns Exit_Ok.
    for (const std::string& note : notes) {
        out << path << ": " << note << "\n";
    }
    out << path << ": " << (anomalies.empty() ? "ok" : "loads, with the problems above") << ": "
        << scan.records.size() << " records, " << scan.fileSize << " bytes";
    out << (view.neverSaved ? " (an empty vault)\n" : "\n");
    return anomalies.empty() ? Exit_Ok : Exit_Anomaly;
}

}  // namespace

// The two empty sets mean that check takes no options, and the pair of ones that it takes exactly
// one file.
const Command kCheckCommand = {
    "check",
    "check FILE",
    "Checks the header, the count and every record; says what is wrong and where.",
    "Reads the file the way the vault loads it. A file that cannot be loaded is\n"
    "reported in one line with the byte offset of the field where reading\n"
    "stopped, and the exit status names the load error: 1 cannot open, 2 bad\n"
    "magic, 3 another version, 4 cut short inside the header or a record.\n"
    "\n"
    "A file that loads may still hold what the loader drops or ignores: a NUL\n"
    "byte inside a key or value (the loader cuts it there), a key that an earlier\n"
    "record has (the later record wins), a negative count, or bytes after the\n"
    "last counted record. Each is listed with its offset and the exit status\n"
    "is 5. A clean file gives 0. An empty file is a vault that was created but\n"
    "never saved: an empty vault, exit 0, with a note saying so.\n"
    "\n"
    "A journal beside the file that holds records is noted, with its record\n"
    "count and where its replay would stop: changes the file does not have yet.\n"
    "dump --live shows the vault with them, recover writes them into the file.\n",
    {},
    {},
    1,
    1,
    RunCheck,
};
