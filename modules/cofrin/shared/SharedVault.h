#ifndef COFRIN_SHARED_SHAREDVAULT_H
#define COFRIN_SHARED_SHAREDVAULT_H

#include <stdint.h>
#include <stdio.h>

#include "AString.h"
#include "ByteBuffer.h"
#include "ChangeObserver.h"
#include "CounterState.h"
#include "EntryVersions.h"
#include "JournalSync.h"
#include "OutboxFile.h"
#include "OutboxRecord.h"
#include "SharedFile.h"
#include "VaultRoute.h"

class Cofrin;
class Replication;
struct redisReply;
struct ReplyTag;

// How much replication work one step may still do: a deadline on the
// monotonic clock, read every few items.
class WorkBudget {
public:
    explicit WorkBudget(uint64_t nanoseconds);
    // False once the deadline passed; reads the clock every 16th call, for
    // items of some nanoseconds (a slot of a seed's walk).
    bool More();
    // The same, reading the clock at every call: for items of a microsecond
    // or more, a record applied, whose insertions into the maps may each do
    // a share of their growth (some tens of microseconds while a doubling's
    // old slot arrays are given back), so that a step stops within one of
    // them of its deadline rather than within sixteen.
    bool Left();

private:
    uint64_t m_Deadline;
    unsigned m_Calls;
    bool m_Over;
};

// One shared vault's replication: the local vault stays what it is (file,
// journal, lock, durability mode); this adds
//   - the outbox: every change, numbered and versioned, appended to the
//     ".shared" file (SharedFile.h) as it is made and kept in memory from
//     the next frame on, until Redis has acknowledged it, and for a while
//     after (the
//     retention), so that a failover to a replica that lacked it can be
//     sent it again;
//   - the versions behind every key, by which changes from Redis are merged
//     field by field (newer value, newer stamp) with what is here;
//   - the reading of the vault's feed (a stream in Redis) and, when the feed
//     cannot say everything, of Redis's whole copy, both in budgeted steps.
// Nothing here waits: Replication sends the commands this builds and hands
// back the replies in order.
class SharedVault final : public ChangeObserver {
public:
    SharedVault(Replication& owner, Cofrin* vault, const char* name, uint32_t serial);
    ~SharedVault();
    SharedVault(const SharedVault&) = delete;
    SharedVault& operator=(const SharedVault&) = delete;

    // Loads the ".shared" file beside the vault's, rewrites it without what
    // Redis no longer needs and begins appending to it; then observes the
    // vault. False only when the file cannot be written at all (the vault
    // is still shared then, its outbox in memory).
    bool Open(JournalSync sync);
    // Stops observing, writes the file with the versions and the feed
    // position, and closes it.
    void Close();

    Cofrin* Vault() const { return m_Vault; }
    uint32_t Serial() const { return m_Serial; }
    const char* Name() const { return m_Name.chars(); }

    void OnSet(const char* key, size_t keyLength, const char* value, size_t valueLength,
               time_t stamp) override;
    void OnTouch(const char* key, size_t keyLength, time_t stamp) override;
    void OnRemove(const char* key, size_t keyLength) override;
    void OnPruneRemove(const char* key, size_t keyLength, time_t start, time_t end) override;
    // Writes out what waits for the outbox file, so that it holds every
    // change the journal's file does.
    void BeforeJournalWriteOut() override;
    void OnAdd(const char* key, size_t keyLength, long delta, const char* sum, size_t sumLength,
               time_t stamp) override;

    // The connection dropped: whatever was in flight is sent again after
    // the next hello.
    void Disconnected();
    // A command of this vault came back unrun (a Cluster redirection): it
    // is no longer awaited.
    void Unanswered(const ReplyTag& tag);
    // No command of this vault awaits an answer.
    bool Quiet() const;
    // Everything unacknowledged goes again, from the same hello (the feed
    // is read on as it was); a resync's walk starts over, since its cursor
    // belongs to the node that gave it.
    void Resend();
    // Redis refused a batch as out of order: the next Resend() says hello
    // first, so that what goes again follows what Redis holds.
    void GreetAgain() { m_GreetAgain = true; }
    VaultRoute& Route() { return m_Route; }
    // Sends what is due: the hello after a connect, outbox batches, feed
    // polls, resync pages.
    void Drive(uint64_t nowMs);
    // Applies buffered feed entries and resync pages while the budget lasts.
    void ApplySome(WorkBudget& budget);
    // The reply to a command this vault sent, by the tag it went with.
    void OnReply(const ReplyTag& tag, redisReply* reply);
    // The feed (Replication reads every live vault's with one blocking read
    // on a connection of its own): whether this vault is to be read now,
    // its stream's key and the id of the last entry applied.
    bool WantsFeed() const;
    const AString& FeedKey() const { return m_Keys[1]; }
    const char* FeedPosition() const;
    void FeedAsked() { m_FeedOutstanding = true; }
    // The entries read (an array, taken over), or null when none came.
    void TakeFeed(redisReply* entries);

    // Writes what waits for the outbox file when due at a frame: 100 ms
    // after the last write (mapped, the newest acknowledgement, in every
    // mode; else the records too, in all but buffered mode).
    void FlushIfDue(uint64_t nowMs);
    // The frame's last work on the outbox file: the records written into
    // its mapping taken into the queue, and the mapping prepared ahead of
    // the next changes (OutboxFile::Prepare).
    void PrepareFile();

    // Changes not yet acknowledged by Redis.
    uint64_t Unacknowledged() const { return m_Seq - m_AckedSeq; }

private:
    enum Phase { Phase_Hello, Phase_HelloSent, Phase_Live };

    // A change made here, numbered and versioned, to the outbox.
    void _Append(char code, int32_t a, int32_t b, const char* key, size_t keyLength,
                 const char* value, size_t valueLength);
    // A record that does not fit the mapping's window, or any record when
    // the file is not mapped or is synced at every change.
    void _AppendAcross(const OutboxRecord& record);
    // Takes into the queue the records written into the mapping since the
    // last call.
    void _Pull();
    // Writes to the outbox file every record not written yet, and the
    // newest acknowledgement when it is newer than the file's.
    void _WriteOut();
    // The file refused a write or a sync: said once, and nothing more goes
    // to it.
    void _OutFailed();
    // Brings the versions up to the records made since the last call.
    void _Index();
    // Sends one cofrin_apply of the next records of the seed or the outbox.
    void _SendBatch(bool seed);
    void _SendHello();
    void _SendScan();
    void _OnHello(redisReply* reply);
    void _OnApplied(const ReplyTag& tag, redisReply* reply);
    // Merges the record `rec` (SharedScript.h) for `key` into the vault.
    void _ApplyRecord(const char* key, size_t keyLength, const char* rec, size_t recLength);
    // Sets or removes the key in the vault as a merge decided, unobserved.
    void _Store(const char* key, size_t keyLength, bool takeValue, bool hasValue, const char* value,
                size_t valueLength, bool takeStamp, time_t stamp);
    enum CounterTake { Counter_Keep, Counter_Record, Counter_Merged };
    // Where a record or the copy here is a counter: whether the value stays
    // (Keep), becomes the record's as it came (Record), or the counter in
    // `merged` of value version `mergedVersion` (Merged). `record` is null
    // for a record that is no counter, whose value is `recordValue`.
    CounterTake _MergeCounter(const CharsAndLength& key, const CounterState* here,
                              uint64_t knownValue, uint64_t recordVersion,
                              const CounterState* record, const char* recordValue,
                              size_t recordValueLength, CounterState* merged,
                              uint64_t* mergedVersion);
    // Applies to `counter` this server's increments of `key` that Redis
    // has not acknowledged (those it holds already are skipped).
    void _AddUnacknowledged(const CharsAndLength& key, CounterState* counter);
    // Counts an increment of this server's, made on a value of version
    // `valueVersion`, in the key's counter; a key that is no counter
    // becomes one only when the increment is `newer` than that value.
    void _CountIncrement(const CharsAndLength& key, bool newer, uint64_t valueVersion,
                         const OutboxRecord& r);
    // Seeds the local copy, less what the outbox brings, in steps.
    void _BeginSeed();
    void _SeedSome(WorkBudget& budget);
    void _StartResync();
    // Drops retained, acknowledged records beyond the retention.
    void _TrimRetained();
    // Sends again every retained record after `seq`; false when the oldest
    // retained one is already past it.
    bool _ResendAfter(uint64_t seq);
    bool _WriteFile();

    Replication& m_Owner;
    Cofrin* m_Vault;
    AString m_Name;
    uint32_t m_Serial;
    // The Redis keys of this vault (SharedScript.h), and their lengths.
    AString m_Keys[6];
    AString m_Path;
    // The outbox file. Mapped (OutboxFile.h), each record is written into it
    // as it is made, and fsync mode syncs it at every change; the queue
    // takes the records from there (_Pull) before anything reads it, up to
    // m_Pulled, a file offset. Written (the
    // fallback), it is appended to with write(2) from m_Queue: in buffered
    // mode once 4 KiB wait, in interval mode at the first frame 100 ms after
    // the last write, in write and fsync modes at every change (fsync mode
    // with fdatasync); in every mode before the journal's buffer reaches the
    // journal's file.
    OutboxFile m_File;
    JournalSync m_Sync;
    uint64_t m_LastWriteMs;
    bool m_OutFailed;
    // Up to this absolute offset of the outbox the file has the records;
    // and the acknowledgement it holds last.
    uint64_t m_Filed;
    uint64_t m_FiledAck;
    uint64_t m_Pulled;

    VersionMap m_Versions;
    // The state of every key that is a counter now, and of those only.
    CounterMap m_Counters;
    SharedFileState m_State;

    // The outbox: records at absolute offsets [m_Base, m_Base + length),
    // in sequence order. Up to m_Acked Redis has them; up to m_Sent they
    // were sent on this connection; up to m_Indexed the versions know them.
    ByteBuffer m_Queue;
    uint64_t m_Base;
    uint64_t m_Acked;
    uint64_t m_Sent;
    uint64_t m_Indexed;
    uint64_t m_Retained;
    uint64_t m_Seq;
    uint64_t m_AckedSeq;
    // Every batch names the change it follows: the last change of the batch
    // sent before it (m_SentSeq), or after a hello or a halt what Redis
    // holds for this server as far as it said (m_RedisSeq). Redis refuses a
    // batch while it holds less, so that it applies a vault's batches in
    // sequence order and none that fails is skipped when it goes again.
    uint64_t m_SentSeq;
    uint64_t m_RedisSeq;
    bool m_GreetAgain;

    // Seed changes (the local copy), sent after Redis lost it, or when this
    // copy first meets Redis's; made a few thousand slots a step.
    ByteBuffer m_Seed;
    size_t m_SeedSent;
    size_t m_SeedAcked;
    struct SeedPending {
        static const uint8_t kValue = 1, kStamp = 2;
        uint8_t covers;
    };
    // A counter's seed text, made here.
    ByteBuffer m_SeedText;
    bool m_Seeding;
    // Every entry and tombstone here came from a change made since the
    // vault was opened empty, all of them still in the outbox: nothing came
    // from Redis and nothing was dropped.
    bool m_AllInOutbox;
    // Keys the outbox brings, from the outbox records up to m_SeedPendingAt.
    StringHashMap<SeedPending> m_SeedPending;
    uint64_t m_SeedPendingAt;
    // The walk: 0 the vault's map, 1 the versions' (tombstones); the next
    // slot; the map's capacity when the walk of it began.
    int m_SeedMap;
    uint32_t m_SeedSlot;
    uint32_t m_SeedCapacity;

    Phase m_Phase;
    unsigned m_InFlight;
    bool m_FeedOutstanding;
    redisReply* m_Feed;
    size_t m_FeedAt;
    // The next change of the entry at m_FeedAt.
    uint64_t m_FeedPair;
    bool m_Scanning;
    bool m_ScanOutstanding;
    AString m_ScanCursor;
    bool m_ScanDone;
    redisReply* m_Scan;
    size_t m_ScanAt;
    uint64_t m_ScanApplied;
    bool m_RefusedLogged;
    bool m_TrimLogged;
    VaultRoute m_Route;
};

#endif
