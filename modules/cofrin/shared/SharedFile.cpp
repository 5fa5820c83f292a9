/*
 * Turns the in-memory state of a shared vault into the bytes of its companion file and back.
 * Reading loads the file whole and walks it with a cursor whose failure sticks: header, versions,
 * counters, then the outbox tail record by record. Writing lays the same fields down in one buffer
 * and swaps that in through a temporary file. The summary works on the reader's result. Reader and
 * writer share no description of the layout, so a field changed in one must change in the other.
 */
#include "SharedFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FilePaths.h"
#include "OutboxRecord.h"

namespace {

const char kMagic[8] = {'C', 'F', 'S', 'H', 'A', 'R', 'E', '2'};
// The magic before counters were kept: its files have no counters.
const char kMagicWithoutCounters[8] = {'C', 'F', 'S', 'H', 'A', 'R', 'E', '1'};

// A cursor over the bytes of a file read whole.
struct Cursor {
    const char* p;
    size_t left;
    // Once false it stays false, so a run of reads can be checked once at its end.
    bool ok;

    // Only checks that the bytes are there; the callers move the cursor.
    bool take(size_t n) {
        if (!ok || left < n) {
            ok = false;
            return false;
        }
        return true;
    }
    // Gives 0 once the bytes have run out, so a result counts only if `ok` still holds afterwards.
    uint64_t number(size_t n) {
        if (!take(n)) {
            return 0;
        }
        uint64_t v = GetLE(p, n);
        p += n;
        left -= n;
        return v;
    }
    // A string of a one-byte length.
    bool text(const char** chars, size_t* length) {
        *length = static_cast<size_t>(number(1));
        // A length that could not be read came back as 0, and this still fails because `ok` is
        // already false. On success the characters point into the file's buffer, without a
        // terminator, and last only as long as it does.
        if (!take(*length)) {
            return false;
        }
        *chars = p;
        p += *length;
        left -= *length;
        return true;
    }
};

// `n` may be at most 8, the size of the local buffer.
void PutNumber(ByteBuffer* out, uint64_t v, size_t n) {
    char bytes[8];
    PutLE(bytes, v, n);
    out->append(bytes, n);
}

// The length must fit the one byte before the characters, so a string of 300 bytes is stored as
// its first 255.
void PutText(ByteBuffer* out, const char* chars, size_t length) {
    if (length > 255) {
        length = 255;
    }
    PutNumber(out, length, 1);
    out->append(chars, length);
}

// An empty file reads as true with no bytes, and the caller's length check turns it away. On
// false, `bytes` may hold part of the file.
bool ReadWhole(const char* path, ByteBuffer* bytes) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char chunk[65536];
    bool ok = true;
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!bytes->append(chunk, static_cast<size_t>(got))) {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

// A write may take fewer bytes than asked, so each round goes on where the last one stopped. A
// result of 0 counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put <= 0) {
            return false;
        }
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

// "maps/a.vault" gives "maps/a.shared"; a path without the suffix, such as "maps/a", gives the
// same.
AString SharedPathFor(const char* vaultPath) {
    size_t length = strlen(vaultPath);
    const char* suffix = ".vault";
    size_t sl = strlen(suffix);
    if (length >= sl && strcmp(vaultPath + length - sl, suffix) == 0) {
        length -= sl;
    }
    AString stem(vaultPath, length);
    return Concat(stem.chars(), ".shared");
}

bool ReadSharedFile(const char* path, SharedFileState* state, VersionMap* versions,
                    CounterMap* counters, ByteBuffer* records) {
    ByteBuffer bytes;
    if (!ReadWhole(path, &bytes) || bytes.length() < sizeof(kMagic)) {
        return false;
    }
    bool hasCounters = memcmp(bytes.data(), kMagic, sizeof(kMagic)) == 0;
    if (!hasCounters &&
        memcmp(bytes.data(), kMagicWithoutCounters, sizeof(kMagicWithoutCounters)) != 0) {
        return false;
    }
    // Both magics are equally long, so one offset skips either.
    Cursor c = {bytes.data() + sizeof(kMagic), bytes.length() - sizeof(kMagic), true};
    SharedFileState s;
    s.id = static_cast<uint8_t>(c.number(1));
    const char* chars;
    size_t length;
    if (c.text(&chars, &length)) {
        s.epoch = AString(chars, length);
    }
    s.feedNumber = c.number(8);
    if (c.text(&chars, &length)) {
        s.feedId = AString(chars, length);
    }
    s.lastSeq = c.number(8);
    s.lastSync = static_cast<int64_t>(c.number(8));
    uint32_t count = static_cast<uint32_t>(c.number(4));
    // One check covers the whole header. With both strings empty it takes 39 bytes: 8 + 1 + 1 + 8
    // + 1 + 8 + 8 + 4.
    if (!c.ok) {
        return false;
    }
    // A count larger than the file can hold ends at the first failed read, not after `count`
    // rounds.
    for (uint32_t i = 0; i < count && c.ok; i++) {
        if (!c.text(&chars, &length)) {
            break;
        }
        EntryVersions v;
        v.value = c.number(8);
        v.stamp = c.number(8);
        v.flags = static_cast<uint8_t>(c.number(1));
        if (!c.ok) {
            break;
        }
        CharsAndLength key(chars, length);
        VersionMap::Insert at = versions->findForAdd(key);
        // A key that is already in the map takes the versions read last.
        if (at.found() || versions->add(at, key)) {
            at->value = v;
        }
    }
    if (!c.ok) {
        return false;
    }
    // Reading a count from an older file would eat the first bytes of its outbox.
    uint32_t counted = hasCounters ? static_cast<uint32_t>(c.number(4)) : 0;
    for (uint32_t i = 0; i < counted && c.ok; i++) {
        if (!c.text(&chars, &length)) {
            break;
        }
        CounterState counter;
        uint64_t baseVersion = c.number(8);
        counter.Reset(baseVersion, static_cast<uint32_t>(c.number(4)));
        unsigned parts = static_cast<unsigned>(c.number(1));
        for (unsigned j = 0; j < parts && c.ok; j++) {
            CounterPart part;
            part.version = c.number(8);
            part.sum = static_cast<uint32_t>(c.number(4));
            counter.TakeNewer(part);
        }
        // Even without a map the counter had to be read to its end, since the cursor must pass it
        // to reach the records.
        if (!c.ok || !counters) {
            continue;
        }
        CharsAndLength key(chars, length);
        CounterMap::Insert at = counters->findForAdd(key);
        if (at.found() || counters->add(at, key)) {
            at->value = static_cast<CounterState&&>(counter);
        }
    }
    if (!c.ok) {
        return false;
    }
    // Whole records only: a torn tail is where a crash cut the appends.
    size_t start = static_cast<size_t>(c.p - bytes.data());
    // Moves only past records that are both readable and whole, so it stops at the first that is
    // not, and nothing after that one is taken.
    size_t end = start;
    OutboxRecord r;
    for (size_t size; (size = ReadOutboxRecord(bytes.data() + end, bytes.length() - end, &r)) &&
                      IsWholeOutboxRecord(r);) {
        end += size;
    }
    records->append(bytes.data() + start, end - start);
    *state = s;
    return true;
}

bool WriteSharedFile(const char* path, const SharedFileState& state, VersionMap& versions,
                     CounterMap* counters, const char* records, size_t recordsLength,
                     uint32_t bits) {
    ByteBuffer out;
    out.append(kMagic, sizeof(kMagic));
    PutNumber(&out, state.id, 1);
    PutText(&out, state.epoch.chars(), state.epoch.length());
    PutNumber(&out, state.feedNumber, 8);
    PutText(&out, state.feedId.chars(), state.feedId.length());
    PutNumber(&out, state.lastSeq, 8);
    PutNumber(&out, static_cast<uint64_t>(state.lastSync), 8);
    PutNumber(&out, versions.elements(), 4);
    for (VersionMap::iterator it = versions.iter(); !it.empty(); it.next()) {
        PutText(&out, it->key.chars(), it->key.length());
        PutNumber(&out, it->value.value, 8);
        PutNumber(&out, it->value.stamp, 8);
        PutNumber(&out, it->value.flags, 1);
    }
    // Written as 0 even without a map, because under this magic the reader expects the count.
    PutNumber(&out, counters ? counters->elements() : 0, 4);
    if (counters) {
        for (CounterMap::iterator it = counters->iter(); !it.empty(); it.next()) {
            const CounterState& counter = it->value;
            PutText(&out, it->key.chars(), it->key.length());
            PutNumber(&out, counter.baseVersion, 8);
            PutNumber(&out, counter.base, 4);
            PutNumber(&out, counter.Count(), 1);
            for (unsigned i = 0; i < counter.Count(); i++) {
                PutNumber(&out, counter.Part(i).version, 8);
                PutNumber(&out, counter.Part(i).sum, 4);
            }
        }
    }
    out.append(records, recordsLength);

    AString temporary = Concat(path, ".tmp");
    int fd = open(temporary.chars(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  static_cast<mode_t>(bits));
    if (fd < 0) {
        return false;
    }
    // The mode given to open is cut by the umask and ignored for a temporary file left from
    // before. Setting it here, ahead of the first write, means no content is ever stored under
    // other bits.
    fchmod(fd, static_cast<mode_t>(bits));
    bool ok = WriteAll(fd, out.data(), out.length()) && fsync(fd) == 0;
    // close stands first so that the descriptor is released even when a write or the fsync failed.
    ok = close(fd) == 0 && ok;
    // The content is flushed before the rename, so the final name does not come to stand for bytes
    // still on their way to disk.
    if (!ok || rename(temporary.chars(), path) != 0) {
        unlink(temporary.chars());
        return false;
    }
    // The rename is a change to the directory, which needs its own sync to outlast a power loss.
    SyncParentDirectory(path);
    return true;
}

bool SummarizeSharedFile(const char* path, SharedFileSummary* summary) {
    VersionMap versions;
    CounterMap counters;
    ByteBuffer records;
    SharedFileSummary s;
    if (!ReadSharedFile(path, &s.state, &versions, &counters, &records)) {
        return false;
    }
    s.versions = versions.elements();
    s.counters = counters.elements();
    OutboxRecord r;
    size_t at = 0;
    // Acknowledgements need a pass of their own: one stands behind the changes it covers, so the
    // highest must be known before any change is counted.
    for (size_t size; (size = ReadOutboxRecord(records.data() + at, records.length() - at, &r));
         at += size) {
        if (r.code == 'a') {
            s.ackedSeq = r.seq > s.ackedSeq ? r.seq : s.ackedSeq;
            s.state.lastSync = r.a;
        }
    }
    at = 0;
    for (size_t size; (size = ReadOutboxRecord(records.data() + at, records.length() - at, &r));
         at += size) {
        // With changes 5, 6 and 7 and an acknowledgement of 6, two are retained and one is
        // unacknowledged.
        if (r.code != 'a' && r.code != 'z') {
            (r.seq > s.ackedSeq ? s.unacknowledged : s.retained)++;
        }
    }
    *summary = s;
    return true;
}
