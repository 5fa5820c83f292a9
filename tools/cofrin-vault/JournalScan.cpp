/*
 * Walks a journal with JournalReader and turns the place and cause of its stop into one line of
 * text. ScanJournal hands each complete record to the caller's callback, then asks the reader why
 * it ended and builds the reason from that state and the last record, which may be only partly
 * filled. The file size, taken before reading starts, serves only to work out how many bytes are
 * left at the stop. DescribeJournalRecord is independent of the scan and can be called from the
 * callback.
 */
#include "JournalScan.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string_view>

#include "FileSafety.h"
#include "TextForm.h"

namespace {

const char* RecordName(uint8_t code) {
    switch (code) {
        case Journal_Clear:
            return "clear";
        case Journal_Prune:
            return "prune";
        case Journal_Insert:
            return "insert";
        case Journal_Remove:
            return "remove";
        default:
            return "unknown";
    }
}

const char* FieldName(JournalField f) {
    switch (f) {
        case JournalField_PruneStart:
            return "the start bound";
        case JournalField_PruneEnd:
            return "the end bound";
        case JournalField_Stamp:
            return "the stamp";
        case JournalField_KeyLength:
            return "the key length";
        case JournalField_Key:
            return "the key";
        case JournalField_ValueLength:
            return "the value length";
        case JournalField_Value:
            return "the value";
        default:
            return "?";
    }
}

// The size the field should have, for the message about a torn record. For the key and the value
// it comes from the length already read into `r`, which works because each length is a field of
// its own and a tear inside the key or value is reported as that field.
size_t FieldSize(JournalField f, const JournalRecord& r) {
    switch (f) {
        case JournalField_PruneStart:
        case JournalField_PruneEnd:
        case JournalField_Stamp:
            return 4;
        case JournalField_KeyLength:
            return 1;
        case JournalField_ValueLength:
            return 2;
        case JournalField_Key:
            return r.keyLength;
        case JournalField_Value:
            return r.valueLength;
        default:
            return 0;
    }
}

// The number is printed at the full width of time_t, while the date is made from the stamp
// narrowed to 32 bits.
std::string Stamp(time_t stamp) {
    return std::to_string(stamp) + " (" + StampUtc(static_cast<int32_t>(stamp)) + ")";
}

}  // namespace

// Clear and unknown codes give the bare name, since no fields are added for them.
std::string DescribeJournalRecord(const JournalRecord& r) {
    std::string s = RecordName(r.code);
    switch (r.code) {
        case Journal_Prune:
            s += " start " + std::to_string(r.pruneStart) + " end " + std::to_string(r.pruneEnd);
            break;
        case Journal_Insert:
            // Key and value are passed with explicit lengths, so a zero byte inside them does not
            // end the text early.
            s += " stamp " + Stamp(r.stamp) + " key " +
                 Quoted(std::string_view(r.key, r.keyLength)) + " value " +
                 Quoted(std::string_view(r.value, r.valueLength));
            break;
        case Journal_Remove:
            s += " key " + Quoted(std::string_view(r.key, r.keyLength));
            break;
        default:
            break;
    }
    return s;
}

JournalScan ScanJournal(const std::string& path,
                        const std::function<void(const JournalRecord&)>& each) {
    JournalScan scan;
    FILE* fp = OpenRegularForReading(path);
    if (!fp) {
        // errno is saved at once, before another library call can change it.
        scan.openErrno = errno;
        return scan;
    }
    scan.opened = true;
    struct stat st;
    // If fstat fails, fileSize keeps its default of -1, and the remainders worked out below come
    // out as 0 instead of negative.
    if (fstat(fileno(fp), &st) == 0) {
        scan.fileSize = static_cast<long>(st.st_size);
    }
    JournalReader reader(fp);
    JournalRecord r;
    // `r` is declared outside the loop because it is still needed afterwards: its start is the
    // stop offset, and its code and lengths go into the messages.
    while (reader.Next(&r)) {
        scan.records++;
        if (each) {
            each(r);
        }
    }
    fclose(fp);
    scan.stop = reader.Stop();
    scan.stopAt = static_cast<long>(r.start);
    char buf[256];
    if (scan.stop == JournalStop_End) {
        scan.stopReason = "end of file";
    } else if (scan.stop == JournalStop_Torn) {
        long tornAt = static_cast<long>(reader.TornAt());
        // Counts the bytes of the torn field that did reach the file. With a 4-byte stamp starting
        // at offset 97 of a 100-byte file, the message says 4 bytes from offset 97, 3 there.
        long there = scan.fileSize > tornAt ? scan.fileSize - tornAt : 0;
        snprintf(buf, sizeof(buf),
                 "%s record cut short: the file ends inside %s (%zu bytes from offset %ld, %ld "
                 "there); replay ignores it",
                 RecordName(r.code), FieldName(reader.TornField()),
                 FieldSize(reader.TornField(), r), tornAt, there);
        scan.stopReason = buf;
    } else if (scan.stop == JournalStop_ReadFailed) {
        long at = static_cast<long>(reader.Offset());
        long rest = scan.fileSize > at ? scan.fileSize - at : 0;
        snprintf(buf, sizeof(buf),
                 "a read failed at offset %ld (%s): replay stops here and never reads the %ld "
                 "bytes after it",
                 at, strerror(reader.ReadError()), rest);
        scan.stopReason = buf;
    } else {
        // The extra 1 is the operation code itself, which was read. With an unknown code at offset
        // 20 of a 50-byte file, 29 bytes after it go unread.
        long rest = scan.fileSize > r.start + 1 ? scan.fileSize - r.start - 1 : 0;
        snprintf(buf, sizeof(buf),
                 "unknown operation code 0x%02x: replay stops here and never reads the %ld bytes "
                 "after it",
                 r.code, rest);
        scan.stopReason = buf;
    }
    return scan;
}
