#ifndef COFRIN_JOURNAL_H
#define COFRIN_JOURNAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "AString.h"
#include "Binary.h"
#include "JournalFormat.h"
#include "JournalReader.h"
#include "JournalSync.h"
#include "VaultMap.h"

// Where and why a replay stopped reading its file.
struct JournalReplayStop {
    JournalStop stop;  // None before the first Replay, and when it could not open the file
    int64_t at;        // offset of the record it stopped at; the file's end at End
    int64_t length;    // the file's length when it was opened; -1 when unknown
    bool regularFile;  // whether it is one (a directory opens, and fails the first read)
    uint8_t code;      // that record's code (Torn, Unknown)
    int error;         // the failed read's errno (ReadFailed)
};

// A vault's write-ahead journal: its path, and the stream it has open.
//
// States: no stream (after construction, a failed Begin or Resume, End, and
// around Replay) and begun (after a successful Begin or Resume). Records are
// written only while begun; a record writer called without a stream writes
// nothing and returns false. Records go into the stdio buffer; how far each
// travels before its writer returns is the journal's sync mode
// (JournalSync.h, Buffered unless set). The file layout is described in
// JournalFormat.h.
//
// A record whose write fails part-way would leave its first fields in the
// stream, and every record after it would be read from the wrong offset. So
// the first failed record ends journaling until the next Begin or Resume: the
// writers refuse from then on, and End cuts the file back to the end of the
// last complete record, leaving a journal that replays exactly the records
// written before the failure. That first failure is logged (VaultLog.h); the
// refusals after it are not.
class Journal {
public:
    // Copies the path; a null or empty `file` gives an empty path, with which
    // Begin, Resume and Erase fail and Replay returns -1. Touches no file.
    explicit Journal(const char* file);
    // Closes a stream that is still open.
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Creates the file, or empties an existing one, and begins the journal.
    // A FIFO at the path is refused (errno EINVAL), without waiting for a
    // reader (RegularFiles.h).
    bool Begin();
    // Keeps the existing file: cuts it to `length` bytes (dropping a torn tail
    // past the last complete record, see Replay) and begins the journal so
    // that records are appended after that. False, with no stream, when the
    // file does not exist, cannot be opened or cut, or is shorter than
    // `length`.
    bool Resume(int64_t length);
    // Closes the stream if there is one. Always true.
    bool End();
    // Deletes the file; true when it was deleted. Leaves the stream alone.
    bool Erase();

    // Applies the records of the file to `pMap`, in one forward pass. Returns
    // -1 when the file cannot be opened (pMap untouched), otherwise the number
    // of records processed: every complete record, plus a code outside 1..4,
    // which is counted and ends the replay. A record cut short has no effect
    // and is not counted. Called while the journal has no stream, and leaves
    // it with none; the file is not changed.
    int Replay(VaultMap* pMap);
    // As above, and when `validLength` is not null stores the offset just past
    // the last complete record of 1..4 (0 when there is none or the file could
    // not be opened). An unknown code is not part of it: appending after that
    // byte would put the new records where replay never reads, so Resume at
    // validLength overwrites the code and whatever follows it, none of which
    // the replay applied.
    int Replay(VaultMap* pMap, int64_t* validLength);
    // How the last Replay stopped. Only a stop at the end or in a torn last
    // record read the whole file (JournalReadToTheEnd); after the others the
    // bytes past `at` are still in the file, unapplied.
    const JournalReplayStop& ReplayStop() const { return m_ReplayStop; }

    bool Write_Clear();
    bool Write_Prune(time_t start, time_t end);
    // Key and value are NUL-terminated; a key longer than 255 bytes or a value
    // longer than 65535 is written as its first 255 / 65535 bytes.
    bool Write_Insert(const char* key, const char* val, time_t stamp);
    // The lengths are the C-string lengths of key and val (a NUL inside the
    // bytes would end the string on replay); longer than 255 / 65535 they are
    // cut to that.
    bool Write_Insert(const char* key, size_t keyLen, const char* val, size_t valLen, time_t stamp);
    bool Write_Remove(const char* key);
    bool Write_Remove(const char* key, size_t keyLen);

    // The longest record built whole and written in one stdio call; longer
    // ones (inserts of long values) are written field by field. Either way
    // the bytes are the same.
    static const size_t kRecordBuffer = 512;

    // Takes effect from the next record on.
    void SetSync(JournalSync sync) { m_Sync = sync; }

    // In the Interval mode: whether records wait in the stream's buffer,
    // written since the last flush (stdio may have written some of them out
    // when its buffer filled), and since when (CoarseClock.h) the oldest of
    // them has waited. Never true in the other modes.
    bool HasWaiting() const { return m_Waiting; }
    int64_t WaitingSince() const { return m_WaitingSince; }
    // Flushes the stream now; a failure ends journaling as a failed record
    // does (logged once). False without a stream or after a failure. It
    // leaves the Interval mode's own rhythm alone: the next record that
    // finds nothing waiting flushes when the last flush a record made is
    // 100 ms old, so that after a frame's flush a server whose changes come
    // 100 ms apart or more still has each of them flushed at once.
    bool Flush();
    // The permission bits Begin and Resume give the file, exactly, past the
    // umask: the vault file's (FileModes.h). Unset, Begin makes a new file
    // 0600 (less the umask) and leaves an existing one's bits as they are.
    void SetFileBits(uint32_t bits) { m_Bits = bits; }
    // Called (with `context`) before the stream's buffer may go to the file:
    // before a flush, a close, or a record that does not fit what is left of
    // the buffer. What must reach its own file no later than the journal's
    // records does then (a shared vault's outbox, which must hold every
    // change the journal holds, or a change replayed here would never reach
    // the other servers). Null: nothing.
    typedef void (*WriteOutHook)(void* context);
    void SetBeforeWriteOut(WriteOutHook hook, void* context) {
        m_BeforeWriteOut = hook;
        m_WriteOutContext = context;
    }

    // The errno of the last failure: of Begin, Resume, the open in Replay, or
    // the record that ended journaling.
    int Error() const { return m_Error; }

    // Whether a record was written whole since the last Begin or Resume.
    bool WroteRecords() const { return m_Length > m_BegunAt; }
    // Whether the file has lost records since the last Begin or Resume: one
    // failed (its write, or the sync its mode asks), or the flush of the
    // stream's last bytes at End did. False after a Begin or Resume that
    // succeeded, and it stays as it is after End, for the vault's close to
    // ask.
    bool LostRecords() const { return m_Lost; }

    // The path; "" when it is empty.
    const char* GetFilename() const { return m_File.chars(); }
    bool IsBegun() const { return m_fp != nullptr; }

private:
    // Hands over a built record: built in the stream's buffer at `room`
    // (StreamRoom), or else in `record`, written with one stdio call.
    bool WriteRecord(char* room, const char* record, size_t size);
    bool WriteOp(JOp op);
    bool WriteInt32(int32_t num);
    // Writes min(length, the encoding's limit) as the length, then that many
    // bytes of `str`.
    bool WriteString(const char* str, size_t length, Encode enc);
    void Bind(FILE* fp, int64_t length);
    bool Writable() const { return m_fp != nullptr && !m_Broken; }
    // Books a record of `size` bytes that was written whole and takes it as
    // far as the sync mode asks, or marks the journal broken (and logs it)
    // when either fails. Every record writer ends here, once per record,
    // whichever way the record was written.
    bool Recorded(bool written, size_t size);
    // The sync mode's step after a whole record reached the stream: nothing,
    // a flush now and then, a flush, or a flush and fdatasync.
    bool SyncAfterRecord();
    bool FlushStream();
    void WillWriteOut() {
        if (m_BeforeWriteOut) {
            m_BeforeWriteOut(m_WriteOutContext);
        }
    }
    // WillWriteOut when `size` more bytes do not fit the stream's buffer.
    void WillWriteOut(size_t size);
    // Marks the journal broken after a failed write and logs it.
    void Broke();
    // Keeps errno as the journal's error and returns false.
    bool Failed();

    AString m_File;
    FILE* m_fp;
    BinaryWriter m_Bw;
    // File offset just past the last record written whole, and where it
    // stood at Begin or Resume.
    int64_t m_Length;
    int64_t m_BegunAt;
    bool m_Broken;
    // Set by Broke and by a failed flush at End; LostRecords.
    bool m_Lost;
    JournalSync m_Sync;
    // When a record last flushed the stream in the Interval mode
    // (CoarseClock.h); zero before the first, so that the first record after
    // Begin or Resume goes out at once.
    int64_t m_LastFlush;
    bool m_Waiting;
    int64_t m_WaitingSince;
    int m_Error;
    JournalReplayStop m_ReplayStop;
    uint32_t m_Bits;  // SetFileBits; 0 when unset
    WriteOutHook m_BeforeWriteOut;
    void* m_WriteOutContext;
};

#endif
