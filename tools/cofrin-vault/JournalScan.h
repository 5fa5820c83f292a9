#ifndef COFRIN_VAULT_TOOL_JOURNALSCAN_H
#define COFRIN_VAULT_TOOL_JOURNALSCAN_H

#include <functional>
#include <string>

#include "JournalReader.h"

// A journal read record by record through the module's own reader.
struct JournalScan {
    bool opened = false;
    int openErrno = 0;
    long fileSize = -1;
    long records = 0;  // complete records of 1..4
    JournalStop stop = JournalStop_None;
    long stopAt = 0;         // offset of the record where reading stopped (or the end)
    std::string stopReason;  // one line, e.g. "end of file"
};

// Reads the journal at `path`, calling `each` (when set) for every complete
// record in order.
JournalScan ScanJournal(const std::string& path,
                        const std::function<void(const JournalRecord&)>& each);

// One line describing a record: "insert stamp 100 (1970-...Z) key "a" value "b"".
std::string DescribeJournalRecord(const JournalRecord& r);

#endif
