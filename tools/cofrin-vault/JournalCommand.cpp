// journal: decodes a journal record by record, with offsets, and says where
// and why it stops.

#include <ostream>
#include <string.h>

#include "Command.h"
#include "ExitCodes.h"
#include "JournalScan.h"

namespace {

int RunJournal(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    JournalScan scan = ScanJournal(path, [&](const JournalRecord& r) {
        long size = r.end - r.start;
        out << "offset " << r.start << ": " << DescribeJournalRecord(r) << " (" << size
            << (size == 1 ? " byte" : " bytes") << ")\n";
    });
    if (!scan.opened) {
        return Fail(err, "journal", Exit_NoFile,
                    path + ": cannot open: " + strerror(scan.openErrno));
    }
    out << "stop at offset " << scan.stopAt << ": " << scan.stopReason << "; " << scan.records
        << (scan.records == 1 ? " record" : " records") << " to apply\n";
    switch (scan.stop) {
        case JournalStop_Torn:
            return Exit_Truncated;
        case JournalStop_Unknown:
            return Exit_Anomaly;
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
    "5). Keys and values are quoted as in dump's text form. A missing file\n"
    "gives exit 1.\n",
    {},
    {},
    1,
    1,
    RunJournal,
};
