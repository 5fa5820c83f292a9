#include "SharedVault.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <hiredis/hiredis.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "Cofrin.h"
#include "EntryLimits.h"
#include "FileModes.h"
#include "HexText.h"
#include "IntegerText.h"
#include "Replication.h"
#include "RespCommand.h"
#include "SafeSprintf.h"
#include "VaultLog.h"

namespace {

const unsigned kMaxInFlight = 16;
const size_t kBatchRecords = 256;
const size_t kBatchBytes = 256 * 1024;
// A page of a resync: some 18 KiB, read in one step (RedisLink::Pump).
const char* const kScanCount = "256";
const uint64_t kFlushIntervalMs = 100;
// What buffered mode lets wait in memory before it writes the file.
const uint64_t kBufferedBytes = 4096;

uint64_t MonotonicNanoseconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// A value's bytes read as an integer, as the vault reads a stored value.
long ValueAsInteger(const char* value, size_t length) {
    char text[64];
    if (length < sizeof(text)) {
        memcpy(text, value, length);
        text[length] = '\0';
        return TextToInteger(text);
    }
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy) {
        return 0;
    }
    memcpy(copy, value, length);
    copy[length] = '\0';
    long integer = TextToInteger(copy);
    free(copy);
    return integer;
}

bool IsArray(const redisReply* r, size_t atLeast) {
    return r && r->type == REDIS_REPLY_ARRAY && r->elements >= atLeast;
}

bool IsString(const redisReply* r) {
    return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS);
}

long long IntegerOf(const redisReply* r) {
    if (!r) {
        return 0;
    }
    if (r->type == REDIS_REPLY_INTEGER) {
        return r->integer;
    }
    if (IsString(r)) {
        return atoll(r->str);
    }
    return 0;
}

// One change as cofrin_apply takes it (SharedScript.h): a record whose
// versions are the change's (a seed's: the value's and the stamp's), whose
// kind is the op's ('v' for a set, the kept kind for a seed), and whose
// part after the colon is what the op needs.
void PutChange(RespCommand& c, const OutboxRecord& r) {
    uint64_t valueVersion = r.version, stampVersion = r.code == 'z' ? r.seq : r.version;
    char kind = r.code == 's' ? 'v' : r.code == 'z' ? static_cast<char>(r.b) : r.code;
    char stamp[24], extra[48];
    size_t stampLength = RespCommand::SignedDecimal(r.code == 'p' ? 0 : r.a, stamp);
    const char* tail = extra;
    size_t tailLength = 0;
    if (r.code == 's' || r.code == 'z') {
        tail = r.value;
        tailLength = r.valueLength;
    } else if (r.code == 'i') {
        tailLength = RespCommand::SignedDecimal(r.b, extra);
    } else if (r.code == 'p') {
        tailLength = RespCommand::SignedDecimal(r.a, extra);
        extra[tailLength++] = ' ';
        tailLength += RespCommand::SignedDecimal(r.b, extra + tailLength);
    }
    char* p = c.Space(33 + stampLength + 1 + tailLength);
    if (!p) {
        return;
    }
    PutHex(valueVersion, 16, p);
    PutHex(stampVersion, 16, p + 16);
    p[32] = kind;
    memcpy(p + 33, stamp, stampLength);
    p[33 + stampLength] = ':';
    memcpy(p + 34 + stampLength, tail, tailLength);
}

const char* const kKeySuffixes[6] = {"d", "f", "q", "n", "e", "t"};

}  // namespace

WorkBudget::WorkBudget(uint64_t nanoseconds)
    : m_Deadline(MonotonicNanoseconds() + nanoseconds), m_Calls(0), m_Over(false) {}

bool WorkBudget::More() {
    if (m_Over) {
        return false;
    }
    if ((m_Calls++ & 15) == 0 && MonotonicNanoseconds() >= m_Deadline) {
        m_Over = true;
    }
    return !m_Over;
}

bool WorkBudget::Left() {
    if (!m_Over && MonotonicNanoseconds() >= m_Deadline) {
        m_Over = true;
    }
    return !m_Over;
}

SharedVault::SharedVault(Replication& owner, Cofrin* vault, const char* name, uint32_t serial)
    : m_Owner(owner),
      m_Vault(vault),
      m_Name(name),
      m_Serial(serial),
      m_Sync(kDefaultJournalSync),
      m_LastWriteMs(0),
      m_OutFailed(false),
      m_Filed(0),
      m_FiledAck(0),
      m_Pulled(0),
      m_Base(0),
      m_Acked(0),
      m_Sent(0),
      m_Indexed(0),
      m_Retained(0),
      m_Seq(0),
      m_AckedSeq(0),
      m_SentSeq(0),
      m_RedisSeq(0),
      m_GreetAgain(false),
      m_SeedSent(0),
      m_SeedAcked(0),
      m_Seeding(false),
      m_AllInOutbox(false),
      m_SeedPendingAt(0),
      m_SeedMap(0),
      m_SeedSlot(0),
      m_SeedCapacity(0),
      m_Phase(Phase_Hello),
      m_InFlight(0),
      m_FeedOutstanding(false),
      m_Feed(nullptr),
      m_FeedAt(0),
      m_FeedPair(0),
      m_Scanning(false),
      m_ScanOutstanding(false),
      m_ScanDone(false),
      m_Scan(nullptr),
      m_ScanAt(0),
      m_ScanApplied(0),
      m_RefusedLogged(false),
      m_TrimLogged(false) {
    // One hash tag per vault: every key of it lies in one Cluster slot. The
    // tag is what lies between the first '{' and the first '}' after it,
    // the same for all six keys whatever the names hold.
    const SharedSettings& s = owner.Settings();
    for (int i = 0; i < 6; i++) {
        size_t length = s.nameSpace.length() + m_Name.length() + 8;
        char* key = new char[length];
        SafeSprintf(key, length, "{%s:%s}:%s", s.nameSpace.chars(), m_Name.chars(),
                    kKeySuffixes[i]);
        m_Keys[i] = AString(key);
        delete[] key;
    }
    m_Path = SharedPathFor(vault->GetFilename());
}

SharedVault::~SharedVault() {
    RedisLink::FreeReply(m_Feed);
    RedisLink::FreeReply(m_Scan);
}

// ---- The outbox file.

bool SharedVault::Open(JournalSync sync) {
    m_Sync = sync;
    ByteBuffer records;
    if (ReadSharedFile(m_Path.chars(), &m_State, &m_Versions, &m_Counters, &records)) {
        if (m_State.id != m_Owner.Clock().Id()) {
            VaultLog("shared vault %s was last synced as server %u, now %u\n", m_Name.chars(),
                     m_State.id, m_Owner.Clock().Id());
        }
    }
    m_Seq = m_State.lastSeq;
    m_AllInOutbox =
        m_Vault->Items() == 0 && m_Versions.table().elements() == 0 && records.length() == 0;
    // The records left by the last run: acknowledgements settle how far
    // Redis had them; the others are the outbox again.
    uint64_t ackedSeq = 0;
    int64_t lastSync = m_State.lastSync;
    OutboxRecord r;
    size_t at = 0;
    for (size_t size; (size = ReadOutboxRecord(records.data() + at, records.length() - at, &r));
         at += size) {
        if (r.code == 'a') {
            if (r.seq > ackedSeq) {
                ackedSeq = r.seq;
            }
            lastSync = r.a;
            continue;
        }
        if (r.code == 'z') {
            continue;
        }
        if (r.seq > m_Seq) {
            m_Seq = r.seq;
        }
        m_Owner.Clock().Observe(r.version);
        AppendOutboxRecord(&m_Queue, r);
    }
    m_AckedSeq = ackedSeq;
    m_State.lastSync = lastSync;
    _Index();
    // Redis has every record up to the acknowledged one.
    at = 0;
    while (at < m_Queue.length() &&
           ReadOutboxRecord(m_Queue.data() + at, m_Queue.length() - at, &r) && r.seq <= ackedSeq) {
        at += r.size();
        m_Retained++;
    }
    m_Acked = m_Sent = at;
    // The rewrite below files everything kept.
    m_Filed = m_Queue.length();
    _TrimRetained();
    for (VersionMap::iterator it = m_Versions.iter(); !it.empty(); it.next()) {
        m_Owner.Clock().Observe(it->value.value);
        m_Owner.Clock().Observe(it->value.stamp);
    }
    bool written = _WriteFile();
    // Everything in memory is in the file now.
    m_Filed = m_Base + m_Queue.length();
    m_FiledAck = m_AckedSeq;
    if (!written || !m_File.Open(m_Path.chars())) {
        VaultLog(
            "shared vault %s: its outbox file %s cannot be written (%s); its changes wait "
            "in memory only\n",
            m_Name.chars(), m_Path.chars(), ErrorText(errno));
        m_OutFailed = true;
    }
    m_Pulled = m_File.Length();
    m_Vault->SetObserver(this);
    return !m_OutFailed;
}

bool SharedVault::_WriteFile() {
    m_State.id = m_Owner.Clock().Id();
    m_State.lastSeq = m_Seq;
    ByteBuffer tail;
    tail.append(m_Queue.data(), m_Queue.length());
    OutboxRecord ack = {'a', m_AckedSeq, 0, static_cast<int32_t>(m_State.lastSync), 0, "",
                        0,   "",         0};
    AppendOutboxRecord(&tail, ack);
    FileStatus vault;
    bool exists;
    uint32_t bits = VaultFileBits(m_Vault->GetFilename(), &vault, &exists);
    return WriteSharedFile(m_Path.chars(), m_State, m_Versions, &m_Counters, tail.data(),
                           tail.length(), bits);
}

void SharedVault::Close() {
    m_Vault->SetObserver(nullptr);
    _Index();
    if (m_File.IsOpen()) {
        // Should the rewrite below fail, the appended file holds everything.
        _WriteOut();
        m_File.Close();
    }
    if (!_WriteFile()) {
        VaultLog(
            "shared vault %s: %s could not be rewritten (%s); the records appended to it "
            "are kept\n",
            m_Name.chars(), m_Path.chars(), ErrorText(errno));
    }
}

void SharedVault::_WriteOut() {
    if (!m_File.IsOpen() || m_OutFailed) {
        return;
    }
    _Pull();
    ByteBuffer ack;
    if (m_AckedSeq != m_FiledAck) {
        OutboxRecord r = {'a', m_AckedSeq, 0, static_cast<int32_t>(m_State.lastSync), 0, "",
                          0,   "",         0};
        AppendOutboxRecord(&ack, r);
    }
    // Into the mapping while the file has one; what it does not take (it
    // fell back to writing) is written, in order.
    char* from = m_Queue.data() + (m_Filed - m_Base);
    size_t length = static_cast<size_t>(m_Base + m_Queue.length() - m_Filed);
    struct iovec parts[2];
    int count = 0;
    if (length && !m_File.Put(from, length)) {
        parts[count++] = {from, length};
    }
    if (ack.length() && (count || !m_File.Put(ack.data(), ack.length()))) {
        parts[count++] = {ack.data(), ack.length()};
    }
    if (m_File.Mapped()) {
        // What went in is the queue's already, or an acknowledgement.
        m_Pulled = m_File.Length();
    }
    bool ok = count == 0 || m_File.Write(parts, count);
    if (ok && m_Sync == JournalSync_Fsync) {
        ok = m_File.Sync();
    }
    if (!ok) {
        _OutFailed();
        return;
    }
    m_Filed = m_Base + m_Queue.length();
    m_FiledAck = m_AckedSeq;
}

void SharedVault::_OutFailed() {
    int error = errno;
    _Pull();
    m_File.Close();
    errno = error;
    m_OutFailed = true;
    VaultLog(
        "shared vault %s: its outbox file %s could not be written (%s); changes from "
        "now on wait in memory only\n",
        m_Name.chars(), m_Path.chars(), ErrorText(errno));
}

void SharedVault::BeforeJournalWriteOut() {
    if (m_Filed != m_Base + m_Queue.length()) {
        _WriteOut();
    }
}

void SharedVault::PrepareFile() {
    // Should Prepare give the mapping up, what it holds is read first.
    _Pull();
    m_File.Prepare();
}

void SharedVault::FlushIfDue(uint64_t nowMs) {
    if (m_Filed == m_Base + m_Queue.length() && m_FiledAck == m_AckedSeq) {
        return;
    }
    // Mapped, what waits is only the newest acknowledgement, and filing it
    // is a copy: in every mode it goes at these intervals.
    if ((m_Sync != JournalSync_Buffered || m_File.Mapped()) &&
        nowMs - m_LastWriteMs >= kFlushIntervalMs) {
        m_LastWriteMs = nowMs;
        _WriteOut();
    }
}

// Inlined into each change's hook, so that the fields go straight into the
// file.
inline __attribute__((always_inline)) void SharedVault::_Append(char code, int32_t a, int32_t b,
                                                                const char* key, size_t keyLength,
                                                                const char* value,
                                                                size_t valueLength) {
    uint64_t seq = ++m_Seq;
    uint64_t version = m_Owner.Clock().Tick();
    // Mapped, the record is written into the file and nowhere else: it is
    // in the kernel's page cache at once, so that no crash of this process
    // loses it, in every mode. The queue takes it at the next frame.
    size_t size = OutboxRecord::kHeader + keyLength + valueLength;
    char* at = m_File.Room(size);
    if (at && m_Sync != JournalSync_Fsync) {
        WriteOutboxFields(at, code, seq, version, a, b, key, keyLength, value, valueLength);
        m_File.Commit(size);
        return;
    }
    OutboxRecord r = {code, seq, version, a, b, key, keyLength, value, valueLength};
    _AppendAcross(r);
}

void SharedVault::_AppendAcross(const OutboxRecord& record) {
    // Room in the window here means fsync mode, which syncs each change.
    char* at = m_File.Room(record.size());
    if (at) {
        WriteOutboxRecord(at, record);
        m_File.Commit(record.size());
        if (!m_File.Sync()) {
            _OutFailed();
        }
        return;
    }
    if (m_File.Mapped()) {
        // The window moves on (or the mapping is given up): what it holds
        // goes to the queue first, and this record with it.
        _Pull();
        ByteBuffer bytes;
        if (AppendOutboxRecord(&bytes, record) && m_File.Put(bytes.data(), bytes.length())) {
            m_Pulled = m_File.Length();
            if (!m_Queue.append(bytes.data(), bytes.length())) {
                m_AllInOutbox = false;
            }
            m_Filed = m_Base + m_Queue.length();
            if (m_Sync == JournalSync_Fsync && !m_File.Sync()) {
                _OutFailed();
            }
            return;
        }
    }
    if (!AppendOutboxRecord(&m_Queue, record)) {
        m_AllInOutbox = false;
        return;
    }
    if (m_Sync >= JournalSync_Write || m_Base + m_Queue.length() - m_Filed >= kBufferedBytes) {
        _WriteOut();
    }
}

void SharedVault::_Pull() {
    if (!m_File.Mapped() || m_Pulled == m_File.Length()) {
        return;
    }
    const char* from = m_File.Data(m_Pulled);
    size_t length = static_cast<size_t>(m_File.Length() - m_Pulled);
    m_Pulled = m_File.Length();
    // The changes, in runs between the acknowledgements (which are the
    // file's only).
    OutboxRecord r;
    size_t run = 0, at = 0;
    for (size_t size; at < length && (size = ReadOutboxRecord(from + at, length - at, &r));) {
        if (r.code == 'a') {
            if (at > run && !m_Queue.append(from + run, at - run)) {
                m_AllInOutbox = false;
            }
            run = at + size;
        }
        at += size;
    }
    if (at > run && !m_Queue.append(from + run, at - run)) {
        m_AllInOutbox = false;
    }
    m_Filed = m_Base + m_Queue.length();
}

// ---- Changes made here.

void SharedVault::OnSet(const char* key, size_t keyLength, const char* value, size_t valueLength,
                        time_t stamp) {
    _Append('s', static_cast<int32_t>(stamp), 0, key, keyLength, value, valueLength);
}

void SharedVault::OnTouch(const char* key, size_t keyLength, time_t stamp) {
    _Append('t', static_cast<int32_t>(stamp), 0, key, keyLength, "", 0);
}

void SharedVault::OnRemove(const char* key, size_t keyLength) {
    _Append('r', 0, 0, key, keyLength, "", 0);
}

void SharedVault::OnPruneRemove(const char* key, size_t keyLength, time_t start, time_t end) {
    _Append('p', static_cast<int32_t>(start), static_cast<int32_t>(end), key, keyLength, "", 0);
}

void SharedVault::OnAdd(const char* key, size_t keyLength, long delta, const char* sum,
                        size_t sumLength, time_t stamp) {
    _Append('i', static_cast<int32_t>(stamp), static_cast<int32_t>(delta), key, keyLength, sum,
            sumLength);
}

void SharedVault::_Index() {
    _Pull();
    size_t at = static_cast<size_t>(m_Indexed - m_Base);
    OutboxRecord r;
    for (size_t size; (size = ReadOutboxRecord(m_Queue.data() + at, m_Queue.length() - at, &r));
         at += size) {
        CharsAndLength key(r.key, r.keyLength);
        VersionMap::Insert i = m_Versions.findForAdd(key);
        if (!i.found() && !m_Versions.add(i, key)) {
            continue;
        }
        EntryVersions& v = i->value;
        // This server's changes come in the order it made them, each newer
        // than all its copy knew then; only records read again at an open
        // can be older than the versions the file kept, and those change
        // nothing (a counter's state included).
        bool newer = r.version > v.value;
        if (r.code == 'i') {
            _CountIncrement(key, newer, v.value, r);
        } else if (r.code != 't' && newer && m_Counters.elements()) {
            // A new base: no longer a counter.
            m_Counters.remove(key);
        }
        if ((r.code == 's' || r.code == 'i' || r.code == 't') && r.version > v.stamp) {
            v.stamp = r.version;
        }
        if (r.code != 't' && newer) {
            v.value = r.version;
            v.flags = r.code == 'r'   ? EntryVersions::kRemoved
                      : r.code == 'p' ? EntryVersions::kRemoved | EntryVersions::kPruned
                                      : 0;
        }
    }
    m_Indexed = m_Base + at;
}

void SharedVault::_CountIncrement(const CharsAndLength& key, bool newer, uint64_t valueVersion,
                                  const OutboxRecord& r) {
    CounterMap::Insert c = m_Counters.findForAdd(key);
    if (!c.found()) {
        if (!newer || !m_Counters.add(c, key)) {
            return;
        }
        // The first increment since the value was set here: that value,
        // which the sum left here holds, is the base.
        c->value.Reset(valueVersion, static_cast<uint32_t>(ValueAsInteger(r.value, r.valueLength)) -
                                         static_cast<uint32_t>(r.b));
    }
    c->value.Increment(r.version, r.b);
}

void SharedVault::_TrimRetained() {
    uint64_t keep = m_Owner.Settings().retention;
    if (m_Retained <= keep + keep / 4 + 1024) {
        return;
    }
    // Only records the file and the versions have already.
    size_t drop = 0;
    uint64_t limit = m_Filed < m_Indexed ? m_Filed : m_Indexed;
    OutboxRecord r;
    for (size_t size; m_Retained > keep; m_Retained--, drop += size) {
        size = ReadOutboxRecord(m_Queue.data() + drop, m_Queue.length() - drop, &r);
        if (!size || m_Base + drop + size > limit) {
            break;
        }
    }
    m_Queue.dropFront(drop);
    m_Base += drop;
}

// ---- Talking to Redis.

void SharedVault::Disconnected() {
    m_FeedOutstanding = false;
    Resend();
    m_Phase = Phase_Hello;
}

void SharedVault::Resend() {
    m_Sent = m_Acked;
    m_SentSeq = m_RedisSeq;
    m_SeedSent = m_SeedAcked;
    m_InFlight = 0;
    m_ScanOutstanding = false;
    if (m_Scanning) {
        m_ScanCursor = AString("0");
        RedisLink::FreeReply(m_Scan);
        m_Scan = nullptr;
    }
    if (m_Phase == Phase_HelloSent || m_GreetAgain) {
        m_Phase = Phase_Hello;
    }
    m_GreetAgain = false;
}

void SharedVault::Unanswered(const ReplyTag& tag) {
    switch (tag.kind) {
        case ReplyTag::Hello:
            m_Phase = Phase_Hello;
            break;
        case ReplyTag::Apply:
            if (m_InFlight) {
                m_InFlight--;
            }
            break;
        case ReplyTag::Scan:
            m_ScanOutstanding = false;
            break;
        default:
            break;
    }
}

bool SharedVault::Quiet() const {
    return m_InFlight == 0 && m_Phase != Phase_HelloSent && !m_ScanOutstanding;
}

void SharedVault::Drive(uint64_t nowMs) {
    (void)nowMs;
    if (m_Phase == Phase_Hello) {
        _SendHello();
        return;
    }
    if (m_Phase != Phase_Live) {
        return;
    }
    _Index();
    while (m_InFlight < kMaxInFlight && m_SeedSent < m_Seed.length()) {
        _SendBatch(true);
    }
    // The outbox waits for the seed (see _BeginSeed).
    bool seeded = !m_Seeding && m_Seed.length() == 0;
    if (m_Sent < m_Base) {
        m_Sent = m_Base;
    }
    while (seeded && m_InFlight < kMaxInFlight && m_Sent < m_Base + m_Queue.length()) {
        _SendBatch(false);
    }
    if (m_Scanning && !m_ScanOutstanding && !m_Scan && !m_ScanDone) {
        _SendScan();
    }
}

void SharedVault::_SendBatch(bool seed) {
    const SharedSettings& s = m_Owner.Settings();
    ByteBuffer& queue = seed ? m_Seed : m_Queue;
    size_t at = seed ? m_SeedSent : static_cast<size_t>(m_Sent - m_Base);
    OutboxRecord r;
    size_t count = 0, bytes = 0, end = at;
    uint64_t firstSeq = 0, lastSeq = 0;
    while (count < kBatchRecords && bytes < kBatchBytes) {
        size_t size = ReadOutboxRecord(queue.data() + end, queue.length() - end, &r);
        // Redis numbers a batch's changes from its first: a gap in the
        // sequence (a change lost to a full memory) ends the batch.
        if (!size || (!seed && count && r.seq != lastSeq + 1)) {
            break;
        }
        if (!seed) {
            firstSeq = count ? firstSeq : r.seq;
            lastSeq = r.seq;
        }
        count++;
        bytes += size;
        end += size;
    }
    if (!count) {
        return;
    }
    ByteBuffer command;
    command.reserve(bytes + count * 64 + 256);
    RespCommand c(&command);
    c.Begin(13 + 3 * count);
    c.Arg("FCALL");
    c.Arg("cofrin_apply");
    c.Arg("6");
    for (int i = 0; i < 6; i++) {
        c.Arg(m_Keys[i].chars(), m_Keys[i].length());
    }
    c.Arg(m_Owner.IdText());
    c.Number(static_cast<int64_t>(s.feedLength));
    c.Number(static_cast<int64_t>(s.tombstoneMs));
    // The first change's number and, after a colon, the change the batch
    // follows; a seed's batch is 0 (SharedScript.h).
    char numbers[48];
    size_t numbersLength = RespCommand::Decimal(firstSeq, numbers);
    if (!seed) {
        numbers[numbersLength++] = ':';
        numbersLength += RespCommand::Decimal(m_SentSeq, numbers + numbersLength);
    }
    c.Arg(numbers, numbersLength);
    for (size_t p = at; p < end;) {
        p += ReadOutboxRecord(queue.data() + p, queue.length() - p, &r);
        c.Arg(&r.code, 1);
        c.Arg(r.key, r.keyLength);
        PutChange(c, r);
    }
    ReplyTag tag;
    tag.kind = ReplyTag::Apply;
    tag.seed = seed;
    tag.vault = m_Serial;
    tag.begin = seed ? at : m_Base + at;
    tag.end = seed ? end : m_Base + end;
    tag.lastSeq = lastSeq;
    m_Owner.SendFormatted(tag, command.data(), command.length());
    if (seed) {
        m_SeedSent = end;
    } else {
        m_Sent = m_Base + end;
        m_SentSeq = lastSeq;
    }
    m_InFlight++;
}

void SharedVault::_SendHello() {
    char epoch[64];
    SafeSprintf(epoch, sizeof(epoch), "%s-%llx-%d", m_Owner.IdText(),
                static_cast<unsigned long long>(HybridClock::WallMilliseconds()),
                static_cast<int>(getpid()));
    const char* argv[11] = {"FCALL", "cofrin_hello", "6"};
    size_t lengths[11] = {5, 12, 1};
    for (int i = 0; i < 6; i++) {
        argv[3 + i] = m_Keys[i].chars();
        lengths[3 + i] = m_Keys[i].length();
    }
    argv[9] = m_Owner.IdText();
    lengths[9] = strlen(argv[9]);
    argv[10] = epoch;
    lengths[10] = strlen(epoch);
    ReplyTag tag = {ReplyTag::Hello, false, m_Serial, 0, 0, 0};
    m_Owner.Send(tag, 11, argv, lengths);
    m_Phase = Phase_HelloSent;
}

bool SharedVault::WantsFeed() const {
    return m_Phase == Phase_Live && !m_Feed && !m_FeedOutstanding;
}

const char* SharedVault::FeedPosition() const {
    return m_State.feedId.empty() ? "0-0" : m_State.feedId.chars();
}

void SharedVault::TakeFeed(redisReply* entries) {
    m_FeedOutstanding = false;
    // A vault is asked only while it holds no entries.
    if (!m_Feed && IsArray(entries, 1)) {
        m_Feed = entries;
        m_FeedAt = 0;
        m_FeedPair = 0;
    } else {
        RedisLink::FreeReply(entries);
    }
}

void SharedVault::_SendScan() {
    const char* argv[5] = {"HSCAN", m_Keys[0].chars(), m_ScanCursor.chars(), "COUNT", kScanCount};
    size_t lengths[5] = {5, m_Keys[0].length(), m_ScanCursor.length(), 5, strlen(kScanCount)};
    ReplyTag tag = {ReplyTag::Scan, false, m_Serial, 0, 0, 0};
    m_Owner.Send(tag, 5, argv, lengths);
    m_ScanOutstanding = true;
}

void SharedVault::OnReply(const ReplyTag& tag, redisReply* reply) {
    if (reply && reply->type == REDIS_REPLY_ERROR) {
        VaultLog("shared vault %s: Redis answered %s\n", m_Name.chars(), reply->str);
        RedisLink::FreeReply(reply);
        m_Owner.Fail("an error reply");
        return;
    }
    switch (tag.kind) {
        case ReplyTag::Hello:
            _OnHello(reply);
            RedisLink::FreeReply(reply);
            break;
        case ReplyTag::Apply:
            _OnApplied(tag, reply);
            RedisLink::FreeReply(reply);
            break;
        case ReplyTag::Scan:
            m_ScanOutstanding = false;
            if (IsArray(reply, 2) && IsString(reply->element[0]) && IsArray(reply->element[1], 0)) {
                m_Scan = reply;
                m_ScanAt = 0;
            } else {
                RedisLink::FreeReply(reply);
            }
            break;
        default:
            RedisLink::FreeReply(reply);
            break;
    }
}

void SharedVault::_OnApplied(const ReplyTag& tag, redisReply* reply) {
    if (m_InFlight) {
        m_InFlight--;
    }
    if (!IsArray(reply, 2)) {
        m_Owner.Fail("an unexpected reply to cofrin_apply");
        return;
    }
    long long refused = IntegerOf(reply->element[1]);
    if (refused > 0 && !m_RefusedLogged) {
        m_RefusedLogged = true;
        VaultLog(
            "shared vault %s: Redis refused %lld changes older than the tombstone life; "
            "they would have undone removals it no longer remembers\n",
            m_Name.chars(), refused);
    }
    uint64_t applied = static_cast<uint64_t>(IntegerOf(reply->element[0]));
    if (applied > m_RedisSeq) {
        m_RedisSeq = applied;
    }
    if (tag.seed) {
        // Only what follows on what Redis has: after a batch that came back
        // unrun, the later ones go again with it.
        if (tag.begin == m_SeedAcked) {
            m_SeedAcked = static_cast<size_t>(tag.end);
        }
        if (m_SeedAcked >= m_Seed.length() && m_SeedSent >= m_Seed.length()) {
            m_Seed.clear();
            m_SeedAcked = m_SeedSent = 0;
        }
        return;
    }
    if (tag.end <= m_Acked) {
        return;
    }
    // Count the records this acknowledges, which stay for the retention.
    OutboxRecord r;
    for (size_t at = static_cast<size_t>(m_Acked - m_Base); at < tag.end - m_Base;) {
        at += ReadOutboxRecord(m_Queue.data() + at, m_Queue.length() - at, &r);
        m_Retained++;
    }
    m_Acked = tag.end;
    if (tag.lastSeq > m_AckedSeq) {
        m_AckedSeq = tag.lastSeq;
    }
    // The acknowledgement reaches the file with its next write: a crash
    // before that only sends these changes again, which Redis skips.
    m_State.lastSync = time(nullptr);
    if (m_Sent < m_Acked) {
        m_Sent = m_Acked;
    }
    _TrimRetained();
}

void SharedVault::_OnHello(redisReply* reply) {
    if (!IsArray(reply, 5) || !IsString(reply->element[0]) || !IsString(reply->element[4])) {
        m_Owner.Fail("an unexpected reply to cofrin_hello");
        return;
    }
    const char* epoch = reply->element[0]->str;
    bool created = IntegerOf(reply->element[1]) != 0;
    uint64_t number = static_cast<uint64_t>(IntegerOf(reply->element[2]));
    uint64_t theirSeq = static_cast<uint64_t>(IntegerOf(reply->element[3]));
    const char* lastId = reply->element[4]->str;
    m_Phase = Phase_Live;
    m_RedisSeq = m_SentSeq = theirSeq;
    if (theirSeq > m_Seq) {
        // Redis has changes of ours that this copy never made: its files were
        // lost or replaced. Numbers go on above Redis's, or new changes
        // would be skipped as sent before.
        VaultLog(
            "shared vault %s: Redis holds changes up to %llu from this server id, beyond "
            "this copy's %llu; numbering goes on from there\n",
            m_Name.chars(), static_cast<unsigned long long>(theirSeq),
            static_cast<unsigned long long>(m_Seq));
        m_Seq = theirSeq;
    }
    bool known = !m_State.epoch.empty();
    bool sameEpoch = known && strcmp(m_State.epoch.chars(), epoch) == 0;
    if (!sameEpoch) {
        if (known) {
            VaultLog("shared vault %s: %s; re-seeding it from this server's copy\n", m_Name.chars(),
                     created ? "Redis has lost its copy (restarted empty?)"
                             : "Redis's copy was seeded anew by another server");
        }
        m_State.epoch = AString(epoch);
        _BeginSeed();
        m_State.feedNumber = number;
        m_State.feedId = AString(lastId);
        // The retained changes go again too, after the seed: an increment
        // another server's seed left out (it had read a set this server had
        // not) counts again on that set; whatever the seed holds is skipped.
        m_Sent = m_Base;
        _StartResync();
        return;
    }
    if (number < m_State.feedNumber || theirSeq < m_AckedSeq) {
        VaultLog(
            "shared vault %s: Redis is behind this server (changes up to %llu of %llu; a "
            "failover to a replica that lagged?); sending again what it lacks\n",
            m_Name.chars(), static_cast<unsigned long long>(theirSeq),
            static_cast<unsigned long long>(m_AckedSeq));
        if (!_ResendAfter(theirSeq)) {
            VaultLog(
                "shared vault %s: the changes it lacks go back beyond the retention; the "
                "whole copy is sent instead\n",
                m_Name.chars());
            _BeginSeed();
        }
        m_State.feedNumber = number;
        m_State.feedId = AString(lastId);
        _StartResync();
        return;
    }
    // Everything after the last acknowledgement goes again; Redis skips
    // what it had by the sequence numbers.
    if (!_ResendAfter(theirSeq)) {
        m_Sent = m_Acked;
    }
}

bool SharedVault::_ResendAfter(uint64_t seq) {
    m_Sent = m_Acked;
    if (seq >= m_AckedSeq) {
        return true;
    }
    // Redis lacks acknowledged changes after `seq`: they are sent again
    // when the outbox still holds every one of them.
    OutboxRecord r;
    if (!m_Queue.length() || !ReadOutboxRecord(m_Queue.data(), m_Queue.length(), &r) ||
        r.seq > seq + 1) {
        return false;
    }
    size_t at = 0;
    while (at < m_Queue.length() &&
           ReadOutboxRecord(m_Queue.data() + at, m_Queue.length() - at, &r) && r.seq <= seq) {
        at += r.size();
    }
    for (size_t p = at; p < m_Acked - m_Base && m_Retained;) {
        p += ReadOutboxRecord(m_Queue.data() + p, m_Queue.length() - p, &r);
        m_Retained--;
    }
    m_Acked = m_Sent = m_Base + at;
    m_AckedSeq = seq;
    return true;
}

void SharedVault::_StartResync() {
    m_Scanning = true;
    m_ScanDone = false;
    m_ScanCursor = AString("0");
    m_ScanApplied = 0;
    RedisLink::FreeReply(m_Scan);
    m_Scan = nullptr;
}

// The seed: the local copy, walked a few thousand slots a step, less what
// changes still in the outbox are to bring to Redis. A field one of them
// sets is not seeded: the seed would come first with its newer version and
// undo what Redis settled meanwhile. A counter is seeded with its state,
// this server's increments still in the outbox included: Redis skips them
// when they come again. Changes made while the walk goes on join the
// outbox's share as they come. Entries only move when a map is resized;
// the walk of that map then starts again (a seed twice does no harm).
//
// No outbox record is sent before the whole seed is acknowledged: an
// increment that reached Redis before the seed that holds this server's
// earlier ones would have a part there with its version and without their
// sum, and the seed's part, older, would lose to it.
void SharedVault::_BeginSeed() {
    _Index();
    m_Seed.clear();
    m_SeedSent = m_SeedAcked = 0;
    m_SeedPending.clear();
    m_SeedPendingAt = m_Acked;
    m_SeedMap = 0;
    m_SeedSlot = 0;
    m_SeedCapacity = m_Vault->Entries().table().capacity();
    // With nothing acknowledged, the whole outbox goes to Redis: when it
    // made everything here, there is nothing else to seed.
    m_Seeding = !(m_AllInOutbox && m_Acked == 0);
}

void SharedVault::_SeedSome(WorkBudget& budget) {
    if (!m_Seeding) {
        return;
    }
    _Index();
    if (m_SeedPendingAt < m_Base) {
        // Dropped from the retention meanwhile: acknowledged, so Redis has
        // them.
        m_SeedPendingAt = m_Base;
    }
    OutboxRecord r;
    for (size_t at = static_cast<size_t>(m_SeedPendingAt - m_Base), size;
         (size = ReadOutboxRecord(m_Queue.data() + at, m_Queue.length() - at, &r)); at += size) {
        CharsAndLength key(r.key, r.keyLength);
        StringHashMap<SeedPending>::Insert i = m_SeedPending.findForAdd(key);
        if (!i.found()) {
            if (!m_SeedPending.add(i, key)) {
                continue;
            }
            i->value.covers = 0;
        }
        // An increment's value is the counter's state, which the seed
        // carries whole: Redis skips it when it comes again.
        i->value.covers |= r.code == 't' || r.code == 'i' ? SeedPending::kStamp
                           : r.code == 's' ? SeedPending::kValue | SeedPending::kStamp
                                           : SeedPending::kValue;
    }
    m_SeedPendingAt = m_Base + m_Queue.length();
    uint8_t id = m_Owner.Clock().Id();
    for (unsigned n = 0; m_Seeding && n < 4096 && budget.More(); n++) {
        if (m_SeedMap == 0) {
            const VaultMap::Table& table = m_Vault->Entries().table();
            if (table.capacity() != m_SeedCapacity) {
                m_SeedCapacity = table.capacity();
                m_SeedSlot = 0;
            }
            if (m_SeedSlot >= table.capacity()) {
                m_SeedMap = 1;
                m_SeedSlot = 0;
                m_SeedCapacity = m_Versions.table().capacity();
                continue;
            }
            const VaultEntry* e = table.slotPayload(m_SeedSlot++);
            if (!e) {
                continue;
            }
            BlockString key = e->key();
            CharsAndLength k(key.chars(), key.length());
            VersionMap::Result v = m_Versions.find(k);
            StringHashMap<SeedPending>::Result p = m_SeedPending.find(k);
            uint8_t covers = p.found() ? p->value.covers : 0;
            if ((covers & SeedPending::kValue) && (covers & SeedPending::kStamp)) {
                continue;
            }
            const char* value = e->value().chars();
            size_t valueLength = e->value().length();
            uint64_t valueVersion = v.found() ? v->value.value : HybridClock::Unknown(id);
            char kind = 'v';
            if (covers & SeedPending::kValue) {
                valueVersion = 0;
            } else if (m_Counters.elements()) {
                CounterMap::Result c = m_Counters.find(k);
                if (c.found()) {
                    // A counter: its state, then ':' and its value.
                    size_t length = c->value.TextLength();
                    m_SeedText.clear();
                    char* text = m_SeedText.extend(length + 1 + valueLength);
                    if (!text) {
                        continue;
                    }
                    c->value.PutText(text);
                    text[length] = ':';
                    memcpy(text + length + 1, value, valueLength);
                    value = text;
                    valueLength += length + 1;
                    kind = 'k';
                }
            }
            uint64_t stampVersion = (covers & SeedPending::kStamp) ? 0
                                    : v.found()                    ? v->value.stamp
                                                                   : HybridClock::Unknown(id);
            OutboxRecord z = {
                'z',        stampVersion, valueVersion, static_cast<int32_t>(e->stamp),
                kind,       key.chars(),  key.length(), value,
                valueLength};
            AppendOutboxRecord(&m_Seed, z);
            continue;
        }
        // The tombstones this copy knows of.
        const VersionMap::Table& table = m_Versions.table();
        if (table.capacity() != m_SeedCapacity) {
            m_SeedCapacity = table.capacity();
            m_SeedSlot = 0;
        }
        if (m_SeedSlot >= table.capacity()) {
            m_Seeding = false;
            m_SeedPending.clear();
            break;
        }
        const VersionMap::Entry* e = table.slotPayload(m_SeedSlot++);
        if (!e || !(e->value.flags & EntryVersions::kRemoved) ||
            m_SeedPending.find(CharsAndLength(e->key.chars(), e->key.length())).found()) {
            continue;
        }
        OutboxRecord z = {
            'z', e->value.stamp, e->value.value, 0, 't', e->key.chars(), e->key.length(), "", 0};
        AppendOutboxRecord(&m_Seed, z);
    }
}

// ---- Changes from Redis.

void SharedVault::ApplySome(WorkBudget& budget) {
    _SeedSome(budget);
    _Index();
    while (m_Feed && budget.Left()) {
        redisReply* entries = m_Feed;
        if (m_FeedAt >= entries->elements) {
            RedisLink::FreeReply(m_Feed);
            m_Feed = nullptr;
            break;
        }
        // An entry (SharedScript.h): its id "N-0", N the number of its last
        // change, and a key and a record for each of its changes.
        redisReply* entry = entries->element[m_FeedAt];
        bool whole = IsArray(entry, 2) && IsString(entry->element[0]) &&
                     IsArray(entry->element[1], 2) && entry->element[1]->elements % 2 == 0;
        redisReply* pairs = whole ? entry->element[1] : nullptr;
        uint64_t last = whole ? strtoull(entry->element[0]->str, nullptr, 10) : 0;
        uint64_t count = whole ? pairs->elements / 2 : 0;
        if (!whole || last < count) {
            m_FeedAt++;
            m_FeedPair = 0;
            continue;
        }
        if (m_FeedPair < count) {
            uint64_t number = last - count + 1 + m_FeedPair;
            if (number > m_State.feedNumber + 1 && !m_Scanning) {
                if (!m_TrimLogged) {
                    m_TrimLogged = true;
                    VaultLog(
                        "shared vault %s: the feed was trimmed past this server's place (%llu "
                        "changes missed); reading Redis's whole copy in steps\n",
                        m_Name.chars(),
                        static_cast<unsigned long long>(number - m_State.feedNumber - 1));
                }
                _StartResync();
            }
            redisReply* key = pairs->element[2 * m_FeedPair];
            redisReply* rec = pairs->element[2 * m_FeedPair + 1];
            if (IsString(key) && IsString(rec)) {
                _ApplyRecord(key->str, key->len, rec->str, rec->len);
            }
            m_State.feedNumber = number;
            m_FeedPair++;
        }
        if (m_FeedPair >= count) {
            m_State.feedId = AString(entry->element[0]->str, entry->element[0]->len);
            m_FeedAt++;
            m_FeedPair = 0;
        }
    }
    while (m_Scan && budget.Left()) {
        redisReply* items = m_Scan->element[1];
        if (m_ScanAt + 1 >= items->elements) {
            m_ScanCursor = AString(m_Scan->element[0]->str, m_Scan->element[0]->len);
            RedisLink::FreeReply(m_Scan);
            m_Scan = nullptr;
            if (strcmp(m_ScanCursor.chars(), "0") == 0) {
                m_Scanning = false;
                m_ScanDone = true;
            }
            break;
        }
        redisReply* key = items->element[m_ScanAt];
        redisReply* rec = items->element[m_ScanAt + 1];
        m_ScanAt += 2;
        if (IsString(key) && IsString(rec)) {
            _ApplyRecord(key->str, key->len, rec->str, rec->len);
            m_ScanApplied++;
        }
    }
}

void SharedVault::_ApplyRecord(const char* key, size_t keyLength, const char* rec,
                               size_t recLength) {
    uint64_t valueVersion, stampVersion;
    if (recLength < 34 || keyLength > kMaxKeyLength || memchr(key, '\0', keyLength) ||
        !ParseHex(rec, 16, &valueVersion) || !ParseHex(rec + 16, 16, &stampVersion)) {
        return;
    }
    char kind = rec[32];
    const char* colon = static_cast<const char*>(memchr(rec + 33, ':', recLength - 33));
    if (!colon || (kind != 'v' && kind != 't' && kind != 'n' && kind != 'c' && kind != 'k')) {
        return;
    }
    char stampText[16];
    size_t stampLength = static_cast<size_t>(colon - (rec + 33));
    if (stampLength >= sizeof(stampText)) {
        return;
    }
    memcpy(stampText, rec + 33, stampLength);
    stampText[stampLength] = '\0';
    time_t stamp = static_cast<time_t>(atol(stampText));
    const char* value = colon + 1;
    size_t valueLength = recLength - static_cast<size_t>(value - rec);
    // A counter's state comes before its value; an old counter's is the
    // version of its last set.
    bool counter = kind == 'c' || kind == 'k';
    CounterState remote;
    if (kind == 'c') {
        uint64_t baseVersion;
        if (valueLength < 17 || value[16] != ':' || !ParseHex(value, 16, &baseVersion)) {
            return;
        }
        value += 17;
        valueLength -= 17;
        remote.baseVersion = baseVersion;
    } else if (kind == 'k') {
        size_t used = remote.ParseText(value, valueLength);
        if (!used) {
            return;
        }
        value += used + 1;
        valueLength -= used + 1;
    }
    if (valueLength > kMaxValueLength || memchr(value, '\0', valueLength)) {
        return;
    }
    if (kind == 'c') {
        remote.base = static_cast<uint32_t>(ValueAsInteger(value, valueLength));
    }
    m_Owner.Clock().Observe(valueVersion);
    m_Owner.Clock().Observe(stampVersion);

    CharsAndLength k(key, keyLength);
    VersionMap::Insert vi = m_Versions.findForAdd(k);
    if (!vi.found() && !m_Versions.add(vi, k)) {
        return;
    }
    EntryVersions& known = vi->value;
    bool hasValue = kind == 'v' || counter;
    bool takeValue;
    CounterMap::Result here = m_Counters.elements() ? m_Counters.find(k) : CounterMap::Result();
    char sum[32];
    if (counter || here.found()) {
        CounterState merged;
        uint64_t mergedVersion = 0;
        CounterTake take =
            _MergeCounter(k, here.found() ? &here->value : nullptr, known.value, valueVersion,
                          counter ? &remote : nullptr, hasValue ? value : "",
                          hasValue ? valueLength : 0, &merged, &mergedVersion);
        takeValue = take != Counter_Keep;
        if (take == Counter_Merged) {
            valueVersion = mergedVersion;
            hasValue = true;
            valueLength =
                IntegerToText(static_cast<long>(static_cast<int32_t>(merged.Value())), sum);
            value = sum;
            CounterMap::Insert at = m_Counters.findForAdd(k);
            if (at.found() || m_Counters.add(at, k)) {
                at->value = static_cast<CounterState&&>(merged);
            }
        } else if (take == Counter_Record && here.found()) {
            m_Counters.remove(k);
        }
    } else {
        // Ties are taken for the survivor of a prune (which comes back with
        // the prune's version).
        takeValue = valueVersion > known.value || (valueVersion == known.value && hasValue &&
                                                   (known.flags & EntryVersions::kPruned));
    }
    bool takeStamp = stampVersion > known.stamp;
    if (!takeValue && !takeStamp) {
        return;
    }
    m_AllInOutbox = false;
    if (takeValue) {
        known.value = valueVersion;
        known.flags = hasValue ? 0 : EntryVersions::kRemoved;
    }
    if (takeStamp) {
        known.stamp = stampVersion;
    }
    _Store(key, keyLength, takeValue, hasValue, value, valueLength, takeStamp, stamp);
}

void SharedVault::_Store(const char* key, size_t keyLength, bool takeValue, bool hasValue,
                         const char* value, size_t valueLength, bool takeStamp, time_t stamp) {
    // The key as a C string, for the vault's operations.
    char keyText[kMaxKeyLength + 1];
    memcpy(keyText, key, keyLength);
    keyText[keyLength] = '\0';
    VaultMap::Result local = m_Vault->Entries().find(CharsAndLength(keyText, keyLength));
    bool present = takeValue ? hasValue : local.found();
    ChangeObserver* observer = m_Vault->Observer();
    m_Vault->SetObserver(nullptr);
    if (!present) {
        if (local.found()) {
            m_Vault->Remove(keyText);
        }
    } else {
        time_t newStamp = takeStamp || !local.found() ? stamp : local->stamp;
        if (takeValue) {
            // The value's bytes, NUL-terminated, for SetValue.
            char* copy = static_cast<char*>(malloc(valueLength + 1));
            if (copy) {
                memcpy(copy, value, valueLength);
                copy[valueLength] = '\0';
                m_Vault->SetValue(keyText, copy, newStamp);
                free(copy);
            }
        } else if (local->stamp != newStamp) {
            m_Vault->SetValue(keyText, local->value().chars(), newStamp);
        }
    }
    m_Vault->SetObserver(observer);
}

// The local rule for a counter on either side: Redis's record is what every
// server converges on, less this server's changes still on their way.
//   - The same base: each origin's newer part (this server's own part is
//     ahead by the increments Redis has not applied yet).
//   - A base here newer than everything the record holds: a set or a
//     removal of this server's on its way, which Redis will take; the
//     record changes nothing.
//   - Otherwise the record's base is the one Redis keeps (a set that Redis
//     took, or one of ours it refuses as older than an increment it has):
//     the record is taken, and this server's increments that Redis has not
//     acknowledged and the record lacks are added on it, as Redis will.
SharedVault::CounterTake SharedVault::_MergeCounter(
    const CharsAndLength& key, const CounterState* here, uint64_t knownValue,
    uint64_t recordVersion, const CounterState* record, const char* recordValue,
    size_t recordValueLength, CounterState* merged, uint64_t* mergedVersion) {
    uint64_t hereBase = here ? here->baseVersion : knownValue;
    uint64_t recordBase = record ? record->baseVersion : recordVersion;
    *mergedVersion = knownValue > recordVersion ? knownValue : recordVersion;
    if (hereBase == recordBase) {
        bool changed;
        if (here) {
            *merged = *here;
            changed = record && merged->TakeNewerParts(*record);
        } else {
            *merged = *record;
            changed = record->Count() > 0;
        }
        return changed || *mergedVersion != knownValue ? Counter_Merged : Counter_Keep;
    }
    if (hereBase > recordVersion) {
        return Counter_Keep;
    }
    if (record) {
        *merged = *record;
    } else {
        merged->Reset(recordBase,
                      static_cast<uint32_t>(ValueAsInteger(recordValue, recordValueLength)));
    }
    uint8_t id = m_Owner.Clock().Id();
    const CounterPart* own = here ? here->Find(id) : nullptr;
    const CounterPart* theirs = merged->Find(id);
    uint64_t from = theirs && theirs->version > recordBase ? theirs->version : recordBase;
    if (own && own->version > from) {
        _AddUnacknowledged(key, merged);
    }
    if (!record && merged->Count() == 0) {
        return Counter_Record;
    }
    uint64_t newest = merged->Newest();
    *mergedVersion = newest > recordVersion ? newest : recordVersion;
    return Counter_Merged;
}

void SharedVault::_AddUnacknowledged(const CharsAndLength& key, CounterState* counter) {
    OutboxRecord r;
    for (size_t at = static_cast<size_t>(m_Acked - m_Base), size;
         (size = ReadOutboxRecord(m_Queue.data() + at, m_Queue.length() - at, &r)); at += size) {
        if (r.code == 'i' && r.keyLength == key.length() &&
            memcmp(r.key, key.str(), key.length()) == 0) {
            counter->Increment(r.version, r.b);
        }
    }
}
