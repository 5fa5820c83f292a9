#ifndef COFRIN_SHARED_OUTBOXFILE_H
#define COFRIN_SHARED_OUTBOXFILE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/uio.h>

#include "AString.h"

// The end of a ".shared" file (SharedFile.h) that outbox records are
// appended to between its rewrites.
//
// Mapped, the usual way: records are written straight into a shared
// mapping of the file's tail (Room, then Commit), so each is in the
// kernel's page cache as soon as it is written. A crash of the process
// loses none of them, without a system call per record or per 4 KiB. The
// tail is mapped in windows of kWindowBytes. Each window's blocks are
// reserved with fallocate before it is mapped, so a full disk shows as a
// failed reservation and never as a SIGBUS on a store into the mapping. At
// frames (Prepare) the next window is mapped ahead, and the bytes just
// after the end are stored to (zeros over zeros): their pages fault in
// there and their cache lines are at hand, so that the stores of a change
// neither fault nor wait for memory.
//
// Past its data the file holds zeros up to the reserved end. A reader stops
// at the first zero code byte (OutboxRecord.h), so after a crash the zeros
// read as the end. Close cuts the file back to the exact length.
//
// Written, the fallback when a reservation or a mapping fails (said once
// in the log): the caller hands whole runs of bytes to Write, which appends
// them with writev(2) at the data's end, as before the mapping was tried.
class OutboxFile {
public:
    // What one window covers; the next one is mapped when this one's last
    // kAheadBytes are reached at a frame.
    static const uint32_t kWindowBytes = 1u << 20;
    // How far past the end a frame stores zeros: the changes of a busy
    // frame or two, and well within the processor's second-level cache.
    static const uint32_t kAheadBytes = 64u << 10;

    OutboxFile();
    ~OutboxFile();
    OutboxFile(const OutboxFile&) = delete;
    OutboxFile& operator=(const OutboxFile&) = delete;

    // Opens `path` to append at its current end, mapped when space can be
    // reserved there (`mapped` false: written from the start). False, with
    // errno, when the file cannot be opened.
    bool Open(const char* path, bool mapped = true);
    bool IsOpen() const { return m_Fd >= 0; }
    bool Mapped() const { return m_Window != nullptr; }
    // The data's length: where the next byte goes.
    uint64_t Length() const {
        return m_Window ? m_WindowStart + static_cast<uint64_t>(m_Cursor - m_Window) : m_End;
    }

    // Mapped: where the next `n` bytes go when they fit in the window, else
    // null (then Put). Commit counts them as appended once written.
    char* Room(size_t n) const {
        return static_cast<size_t>(m_Limit - m_Cursor) >= n ? m_Cursor : nullptr;
    }
    void Commit(size_t n) { m_Cursor += n; }
    // Mapped: the bytes from file offset `at` to the end, which lie in the
    // current window when `at` is at or after its start: Put moves the
    // window on, so whoever reads through here reads before each Put.
    const char* Data(uint64_t at) const { return m_Window + (at - m_WindowStart); }

    // Mapped: copies the `n` bytes (whole records) to the end. False, with
    // nothing copied, when the file falls back to writing (reservation or
    // mapping failed) or was never mapped; then the caller writes them with
    // Write. The first byte, the first record's code, goes in last: a
    // process killed part way through leaves a zero there, so that none of
    // these records reads as there, rather than the last one read with
    // zeros for the fields it had not got yet.
    bool Put(const char* bytes, size_t n) {
        if (n == 0) {
            return true;
        }
        char* at = Room(n);
        if (!at) {
            return _PutAcross(bytes, n);
        }
        memcpy(at + 1, bytes + 1, n - 1);
        __atomic_store_n(at, bytes[0], __ATOMIC_RELEASE);
        m_Cursor += n;
        return true;
    }
    // Written: appends every byte of `parts`; false, with errno, when the
    // file refused some (how many of them went in is unknown).
    bool Write(struct iovec* parts, int count);
    // Brings everything appended to the disk (msync, then fdatasync).
    bool Sync();
    // Work for a frame: the next window mapped when the end nears this
    // one's, and zeros stored over the kAheadBytes after the end (those not
    // stored to before).
    void Prepare();
    // Unmaps, cuts the file back to its data and closes it. False, with
    // errno, when the cut failed (the zeros past the data stay; a reader
    // ends at them).
    bool Close();

private:
    bool _PutAcross(const char* bytes, size_t n);
    // Reserves the blocks of the window at `start` and maps it.
    char* _MapWindow(uint64_t start);
    // Maps the window after this one unless it is mapped; false (fallen
    // back) when that fails.
    bool _MapNext();
    // Gives up the mapping: unmaps, cuts the reserved zeros and appends
    // with write(2) from here on; logged once.
    void _FallBack(const char* why, int error);
    void _Unmap();

    int m_Fd;
    AString m_Path;
    // Mapped, the window maps the file's [m_WindowStart, m_WindowStart +
    // kWindowBytes) at m_Window, and the data ends at m_Cursor in it
    // (m_Limit: the window's end); m_Next, when not null, maps the window
    // after it. Both are reserved (fallocate) to their ends. Written (and
    // whenever no window is mapped), the data ends at file offset m_End and
    // the cursor and the limit are null.
    uint64_t m_End;
    uint64_t m_WindowStart;
    char* m_Window;
    char* m_Cursor;
    char* m_Limit;
    char* m_Next;
    // The window before this one, unmapped at the next frame.
    char* m_Retired;
    // Bytes before this file offset have been stored to by Prepare (or
    // lie before the end).
    uint64_t m_Touched;
    // Bytes before this file offset are on the disk (Sync).
    uint64_t m_Synced;
    bool m_FellBack;
    // Set when the fallback could not cut the zeros: Write refuses then.
    int m_StuckError;
};

#endif
