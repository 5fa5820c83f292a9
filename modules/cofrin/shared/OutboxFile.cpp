#include "OutboxFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "VaultLog.h"

namespace {

uint64_t PageBytes() {
    static const uint64_t bytes = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return bytes;
}

uint64_t PageStart(uint64_t offset) {
    return offset & ~(PageBytes() - 1);
}

}  // namespace

OutboxFile::OutboxFile()
    : m_Fd(-1),
      m_End(0),
      m_WindowStart(0),
      m_Window(nullptr),
      m_Cursor(nullptr),
      m_Limit(nullptr),
      m_Next(nullptr),
      m_Retired(nullptr),
      m_Touched(0),
      m_Synced(0),
      m_FellBack(false),
      m_StuckError(0) {}

OutboxFile::~OutboxFile() {
    if (m_Fd >= 0) {
        Close();
    }
}

bool OutboxFile::Open(const char* path, bool mapped) {
    m_Path = AString(path);
    m_Fd = open(path, O_RDWR | O_CLOEXEC);
    if (m_Fd < 0) {
        return false;
    }
    // Where appends go (the fallback appends at the descriptor's offset).
    off_t end = lseek(m_Fd, 0, SEEK_END);
    if (end < 0) {
        int error = errno;
        close(m_Fd);
        m_Fd = -1;
        errno = error;
        return false;
    }
    m_End = m_Synced = m_Touched = static_cast<uint64_t>(end);
    m_FellBack = !mapped;
    m_StuckError = 0;
    if (!mapped) {
        return true;
    }
    m_WindowStart = PageStart(m_End);
    char* window = _MapWindow(m_WindowStart);
    if (!window) {
        _FallBack("space for it cannot be reserved and mapped", errno);
        return true;
    }
    m_Window = window;
    m_Cursor = window + (m_End - m_WindowStart);
    m_Limit = window + kWindowBytes;
    return true;
}

char* OutboxFile::_MapWindow(uint64_t start) {
    // Reserving first: a store into a mapped page whose block the disk
    // cannot give is a SIGBUS, and the reservation's failure is not.
    if (fallocate(m_Fd, 0, static_cast<off_t>(start), kWindowBytes) != 0) {
        return nullptr;
    }
    void* at = mmap(nullptr, kWindowBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_Fd,
                    static_cast<off_t>(start));
    return at == MAP_FAILED ? nullptr : static_cast<char*>(at);
}

bool OutboxFile::_MapNext() {
    if (!m_Next) {
        m_Next = _MapWindow(m_WindowStart + kWindowBytes);
        if (!m_Next) {
            _FallBack("the next part of it cannot be reserved and mapped", errno);
            return false;
        }
    }
    return true;
}

bool OutboxFile::_PutAcross(const char* bytes, size_t n) {
    // Both windows ready before the first byte goes in: a record is in the
    // file whole or not at all.
    if (!m_Window || !_MapNext()) {
        return false;
    }
    // As in Put, the first byte goes in last, once the rest is in both
    // windows; it stays mapped until then, as the retired window.
    size_t first = static_cast<size_t>(m_Limit - m_Cursor);
    char* start = first ? m_Cursor : m_Next;
    if (first > 1) {
        memcpy(m_Cursor + 1, bytes + 1, first - 1);
    }
    // Unmapped at the next frame, off the change's path.
    if (m_Retired) {
        munmap(m_Retired, kWindowBytes);
    }
    m_Retired = m_Window;
    m_WindowStart += kWindowBytes;
    m_Window = m_Next;
    m_Next = nullptr;
    m_Limit = m_Window + kWindowBytes;
    size_t skip = first ? 0 : 1;
    memcpy(m_Window + skip, bytes + first + skip, n - first - skip);
    m_Cursor = m_Window + (n - first);
    __atomic_store_n(start, bytes[0], __ATOMIC_RELEASE);
    return true;
}

bool OutboxFile::Write(struct iovec* parts, int count) {
    if (m_StuckError) {
        errno = m_StuckError;
        return false;
    }
    int first = 0;
    while (first < count) {
        if (parts[first].iov_len == 0) {
            first++;
            continue;
        }
        ssize_t put = writev(m_Fd, parts + first, count - first);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (put == 0) {
                errno = EIO;
            }
            return false;
        }
        m_End += static_cast<uint64_t>(put);
        for (size_t left = static_cast<size_t>(put); left > 0 && first < count;) {
            size_t step = left < parts[first].iov_len ? left : parts[first].iov_len;
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + step;
            parts[first].iov_len -= step;
            left -= step;
            if (parts[first].iov_len == 0) {
                first++;
            }
        }
    }
    return true;
}

bool OutboxFile::Sync() {
    uint64_t end = Length();
    if (m_Window && end > m_WindowStart) {
        uint64_t from = m_Synced > m_WindowStart ? PageStart(m_Synced) : m_WindowStart;
        if (msync(m_Window + (from - m_WindowStart), static_cast<size_t>(end - from), MS_SYNC) !=
            0) {
            return false;
        }
    }
    // What earlier windows held, and the blocks' metadata.
    if (fdatasync(m_Fd) != 0) {
        return false;
    }
    m_Synced = end;
    return true;
}

void OutboxFile::Prepare() {
    if (m_Retired) {
        munmap(m_Retired, kWindowBytes);
        m_Retired = nullptr;
    }
    if (!m_Window) {
        return;
    }
    uint64_t end = Length();
    uint64_t windowEnd = m_WindowStart + kWindowBytes;
    if (windowEnd - end < kAheadBytes && !_MapNext()) {
        return;
    }
    // Past the end the file holds zeros (reserved blocks, or the rest of
    // the page the old end was in): storing zeros there changes nothing in
    // it, and faults the pages in and brings the lines to the cache now.
    uint64_t mappedEnd = m_Next ? windowEnd + kWindowBytes : windowEnd;
    uint64_t until = end + kAheadBytes < mappedEnd ? end + kAheadBytes : mappedEnd;
    if (m_Touched < end) {
        m_Touched = end;
    }
    while (m_Touched < until) {
        uint64_t stop = m_Touched < windowEnd && until > windowEnd ? windowEnd : until;
        char* at = m_Touched < windowEnd ? m_Window + (m_Touched - m_WindowStart)
                                         : m_Next + (m_Touched - windowEnd);
        memset(at, 0, static_cast<size_t>(stop - m_Touched));
        m_Touched = stop;
    }
}

void OutboxFile::_Unmap() {
    m_End = Length();
    if (m_Window) {
        munmap(m_Window, kWindowBytes);
        m_Window = m_Cursor = m_Limit = nullptr;
    }
    if (m_Next) {
        munmap(m_Next, kWindowBytes);
        m_Next = nullptr;
    }
    if (m_Retired) {
        munmap(m_Retired, kWindowBytes);
        m_Retired = nullptr;
    }
}

void OutboxFile::_FallBack(const char* why, int error) {
    _Unmap();
    if (!m_FellBack) {
        m_FellBack = true;
        VaultLog("outbox file %s: %s (%s); its records are written to it as they come\n",
                 m_Path.chars(), why, ErrorText(error));
    }
    // Writes go on at the data's end, over the reserved zeros, which are
    // given back to the disk now.
    if (ftruncate(m_Fd, static_cast<off_t>(m_End)) != 0) {
        // A cut that fails leaves zeros after whatever is written next,
        // which read as the end: harmless until Close cuts again.
    }
    if (lseek(m_Fd, static_cast<off_t>(m_End), SEEK_SET) < 0) {
        // Appends would land elsewhere: the file takes nothing more, and
        // Write says so.
        m_StuckError = errno ? errno : EIO;
    }
}

bool OutboxFile::Close() {
    if (m_Fd < 0) {
        return true;
    }
    _Unmap();
    bool ok = ftruncate(m_Fd, static_cast<off_t>(m_End)) == 0;
    int error = errno;
    ok = close(m_Fd) == 0 && ok;
    m_Fd = -1;
    errno = ok ? 0 : error;
    return ok;
}
