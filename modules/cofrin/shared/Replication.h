#ifndef COFRIN_SHARED_REPLICATION_H
#define COFRIN_SHARED_REPLICATION_H

#include <stddef.h>
#include <stdint.h>

#include "AString.h"
#include "Deque.h"
#include "HybridClock.h"
#include "JournalSync.h"
#include "RedisLink.h"
#include "Vector.h"

class Cofrin;
class SharedVault;
struct redisReply;

// What a reply answers, so that it reaches the one who asked.
struct ReplyTag {
    enum Kind : uint8_t { Auth, Load, Claim, Hello, Apply, Feed, Scan };
    Kind kind;
    bool seed;
    uint32_t vault;  // SharedVault::Serial(); 0 for the server's own commands
    uint64_t end;    // Apply: the outbox offset just past the batch
    uint64_t lastSeq;
};

// The settings of sharing, read when a shared vault is opened.
struct SharedSettings {
    // cofrin_shared: host:port or a unix socket path; with a Sentinel master
    // name, the Sentinels' host:port, comma-separated.
    AString address;
    // cofrin_shared_sentinel: the name of the master the Sentinels watch.
    AString sentinelMaster;
    // cofrin_shared_user, cofrin_shared_password: what the connections
    // authenticate with (AUTH) when the password is set; never logged.
    AString user;
    AString password;
    int id = 0;                    // cofrin_shared_id: 1..255
    AString nameSpace;             // cofrin_shared_namespace
    uint64_t feedLength = 100000;  // entries the feed keeps
    uint64_t tombstoneMs = 30ull * 86400 * 1000;
    uint64_t retention = 100000;  // acknowledged changes kept per vault
};

// The server's replication: one connection to Redis, the server id it
// holds there, the clock that versions every change, and the shared vaults
// open now. Step() is all of its work: connecting, sending, reading and
// applying, within a budget of about 1 ms, never waiting. The host's frames
// call it, or the natives when there are none.
class Replication {
public:
    Replication();
    static Replication& Get();

    // Takes the settings at the first shared open; later opens that name
    // another place are told so in the log and use the first.
    void Configure(const SharedSettings& settings);
    const SharedSettings& Settings() const { return m_Settings; }
    bool Configured() const { return m_Configured; }

    // Shares `vault` (open already) under its script name; null when the
    // outbox file cannot be kept.
    SharedVault* Attach(Cofrin* vault, const char* name, JournalSync sync);
    // Stops sharing `vault`, if it is shared, before it closes.
    void Detach(Cofrin* vault);
    void DetachAll();

    void Step();

    HybridClock& Clock() { return m_Clock; }
    bool Ready() const { return m_Loaded && m_Claimed; }
    void Send(const ReplyTag& tag, int argc, const char** argv, const size_t* lengths);
    // The same for a command already in Redis's form (RespCommand.h).
    void SendFormatted(const ReplyTag& tag, const char* command, size_t length);
    // Drops the connection after a reply that makes no sense; logged once.
    void Fail(const char* why);
    const char* IdText() const { return m_IdText; }
    size_t VaultCount() const { return m_Vaults.length(); }

private:
    void _Connect(uint64_t now);
    // With Sentinel: asks the Sentinels in turn for the master's address
    // (one command, answered in a later step); true once it is known.
    bool _AskSentinel(uint64_t now);
    // The Redis to connect to: the address, or the master Sentinel named.
    const char* _Target() const;
    void _Lost(const char* why);
    void _SendClaim();
    // AUTH on `link` when a password is set; true when it was sent.
    bool _SendAuth(RedisLink& link);
    // Takes the answer of the feed read, when it came, before the step
    // applies what arrived; and at the step's end sends the next read.
    void _ReadFeeds(uint64_t now);
    void _PumpFeeds(uint64_t now);
    void _TakeFeeds(redisReply* reply);
    void _DropFeeds();
    void _Dispatch(redisReply* reply);
    SharedVault* _Find(uint32_t serial);
    // The token this server holds its id with is kept in "shared.token" in
    // the vault directory, so that a server restarted after a crash holds
    // its id again at once, while another server with the same id (and its
    // own files) is refused until the first one is gone.
    void _SettleToken(const char* vaultPath, const char* name);

    SharedSettings m_Settings;
    bool m_Configured;
    char m_IdText[8];
    AString m_Token;
    bool m_TokenSettled;
    AString m_ClaimKey;
    HybridClock m_Clock;
    RedisLink m_Link;
    // Sentinel: the connection asking, which of the Sentinels it asks, since
    // when, and the master's address it said (empty: ask at the next connect).
    RedisLink m_Sentinel;
    size_t m_SentinelTurn;
    uint64_t m_SentinelAskedAt;
    AString m_Master;
    AString m_LastMaster;
    // The feeds: one XREAD BLOCK for every live vault at a time, on a
    // connection of its own, so that a change reaches this server as soon
    // as Redis has it (applied at the next frame) without a poll per frame,
    // and without holding up the main connection's commands.
    RedisLink m_FeedLink;
    bool m_FeedOutstanding;
    // The feed connection's AUTH, whose answer comes before the first read's.
    bool m_FeedAuthPending;
    uint64_t m_FeedAskedAt;
    Deque<ReplyTag> m_Tags;
    Vector<SharedVault*> m_Vaults;
    uint32_t m_NextSerial;

    bool m_Loaded;
    bool m_Claimed;
    bool m_ClaimOutstanding;
    bool m_RefusalLogged;
    bool m_OutageLogged;
    bool m_EverConnected;
    bool m_AuthLogged;
    uint64_t m_RetryAt;
    uint64_t m_Backoff;
    uint64_t m_ClaimAt;
    uint64_t m_ProgressAt;
};

// Milliseconds on the coarse monotonic clock.
uint64_t MonotonicMilliseconds();

#endif
