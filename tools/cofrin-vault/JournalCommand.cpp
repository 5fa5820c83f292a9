// journal: decodes a journal record by record, with offsets, and says where
// and why it stops.

#include <stdio.h>
#include <string.h>

#include <ostream>

#include "Command.h"
#include "ExitCodes.h"
#include "FileRescue.h"
#include "FileSafety.h"
#include "VaultFormat.h"
#include "JournalScan.h"

namespace {

// True when the file starts with the vault file's magic: a vault given where
// its journal was meant.
bool IsVaultFile(const std::string& path) {
    // A file that cannot be opened counts as not a vault, so RunJournal goes on to ScanJournal,
    // whose own failed open supplies the errno for the message.
    FILE* fp = OpenRegularForReading(path);
    if (!fp) {
        return false;
    }
    uint32_t magic = 0;
    // A file shorter than the magic makes fread return 0, and the comparison is then skipped. The
    // bytes are compared as this machine's uint32_t, with no byte order conversion.
    bool vault = fread(&magic, sizeof(magic), 1, fp) == 1 && magic == VAULT_MAGIC;
    fclose(fp);
    return vault;
}

// Reads positional[0] without a check, so the caller must have made sure that one argument is
// there.
int RunJournal(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    // Has to come before the scan, which would otherwise take the vault's bytes for operation
    // codes and report a misleading stop.
    if (IsVaultFile(path)) {
        return Fail(err, "journal", Exit_BadFile,
                    path + " is a vault file, not a journal; its journal is " +
                        JournalPathFor(path.c_str()).chars());
    }
    // Records are printed while the scan is still running, so those ahead of a torn or unknown one
    // are already on `out` when the stop line follows. When the open fails the callback is not
    // called, and `out` stays empty.
    JournalScan scan = ScanJournal(path, [&](const JournalRecord& r) {
        long size = r.end - r.start;
        out << "offset " << r.start << ": " << DescribeJournalRecord(r) << " (" << size
            << (size == 1 ? " byte" : " bytes") << ")\n";
    });
    if (!scan.opened) {
        return Fail(err, "journal", Exit_NoFile, path + ": " + OpenFailure(path, scan.openErrno));
    }
    out << "stop at offset " << scan.stopAt << ": " << scan.stopReason << "; " << scan.records
        << (scan.records == 1 ? " record" : " records") << " to apply\n";
    // The listing looks the same whatever ended it; only the status tells a script the difference.
    // A failed read shares Exit_NoFile with a failed open, as the help text promises.
    switch (scan.stop) {
        case JournalStop_Torn:
            return Exit_Truncated;
        case JournalStop_Unknown:
            return Exit_Anomaly;
        case JournalStop_ReadFailed:
            return Exit_NoFile;
        default:
            return Exit_Ok;
    }
}

}  // namespace

const Command kJournalCommand = {
    "journal",
    "journal JOURNAL_FILE",
    "Decodes a journal record by record, with offsets, and says where and why it stops.",
    "JOURNAL_FILE is the journal itself (NAME.journal beside NAME.vault). Each\n"
    "complete record is shown with its offset and size; then the offset where\n"
    "the replay at the vault's next open would stop, and why: the end of the\n"
    "file (exit 0), a record cut short by a crash, which replay ignores (exit\n"
    "4), or an unknown operation code, after which replay reads nothing (exit\n"
    "5). A replay that stops before the end (exit 5, or a failed read) makes\n"
    "the vault's next open keep a copy of the whole journal, as\n"
    "JOURNAL_FILE.bad-<unix time>, before it is emptied; this command reads\n"
    "such a copy too. Keys and values are quoted as in dump's text form. A\n"
    "missing file, or one that cannot be read, gives exit 1, a vault file given\n"
    "in place of its journal exit 2.\n",
    {},
    {},
    1,
    1,
    RunJournal,
};
