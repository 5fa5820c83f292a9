#ifndef COFRIN_SHARED_REPLICATION_H
#define COFRIN_SHARED_REPLICATION_H

#include <stddef.h>
#include <stdint.h>

#include "AString.h"
#include "ClusterMap.h"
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
    enum Kind : uint8_t { Auth, Load, Claim, Hello, Apply, Feed, Scan, Slots, Asking };
    Kind kind;
    bool seed;
    uint32_t vault;  // SharedVault::Serial(); 0 for the server's own commands
    // Apply: the batch's offsets in the outbox (absolute) or in the seed.
    uint64_t begin;
    uint64_t end;
    uint64_t lastSeq;
};

// The settings of sharing, read when a shared vault is opened.
struct SharedSettings {
    // cofrin_shared: host:port or a unix socket path; with a Sentinel master
    // name, the Sentinels' host:port, comma-separated; otherwise several,
    // comma-separated, are seeds tried in turn (a Cluster's nodes).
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

// One Redis server the replication talks to: its connection, and what
// each reply sent on it answers, in order.
struct RedisNode {
    explicit RedisNode(const char* where) : address(where) {}
    AString address;
    RedisLink link;
    Deque<ReplyTag> tags_;
    uint64_t progressAt = 0;
    // Not connected again before this, after a failure.
    uint64_t retryAt = 0;
    uint64_t backoff = 0;
    bool lostLogged = false;
    // A FUNCTION LOAD waits for its answer on the connection.
    bool loadQueued = false;
};

// A connection reading feeds with one blocking XREAD at a time: one for all
// vaults on a single Redis; on a Cluster one per hash slot, since one
// command reads keys of one slot only.
struct FeedLink {
    explicit FeedLink(uint32_t group) : group(group) {}
    uint32_t group;  // the slot, or kAllSlots
    AString address;
    // The next read goes to this node, after ASKING.
    AString ask;
    RedisLink link;
    bool outstanding = false;
    bool authPending = false;
    bool askingPending = false;
    uint64_t askedAt = 0;
    uint64_t retryAt = 0;
};

// The server's replication: the connections to Redis (one, or on a Cluster
// one per node that serves a shared vault or the server id), the server id
// it holds there, the clock that versions every change, and the shared
// vaults open now. Step() is all of its work: connecting, sending, reading
// and applying, within a budget of about 1 ms, never waiting. The host's
// frames call it, or the natives when there are none.
//
// Whether Redis is a Cluster is asked at each connect (CLUSTER SLOTS; a
// single Redis refuses it). On a Cluster each vault's commands go to the
// node serving its slot: MOVED updates the map and the vault says hello to
// the new owner (which may be a replica that took over, lacking changes);
// ASK sends the commands of one step to the node named, each after ASKING;
// TRYAGAIN and CLUSTERDOWN send again shortly. A multi-key call runs on a
// slot in passage only where all of its keys exist, so a vault with a key
// that exists nowhere yet (no tombstone, say) gets TRYAGAIN until the slot
// has moved, and waits that long. A node that goes away stops only its
// vaults; the map is asked for again until another serves them.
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
    // A vault's command, to the node its route names.
    void Send(const ReplyTag& tag, int argc, const char** argv, const size_t* lengths);
    // The same for a command already in Redis's form (RespCommand.h).
    void SendFormatted(const ReplyTag& tag, const char* command, size_t length);
    // Drops the connection after a reply that makes no sense; logged once.
    void Fail(const char* why);
    const char* IdText() const { return m_IdText; }
    size_t VaultCount() const { return m_Vaults.length(); }

private:
    static const uint32_t kAllSlots = 0xffffffffu;

    // The step's work but the outbox files' preparation.
    void _Step();
    void _Connect(uint64_t now);
    // With Sentinel: asks the Sentinels in turn for the master's address
    // (one command, answered in a later step); true once it is known.
    bool _AskSentinel(uint64_t now);
    // The Redis connected to first: the address, this turn's seed, or the
    // master Sentinel named.
    const char* _Target() const;
    // Everything lost: every connection drops, and the next connect starts
    // again from the seeds.
    void _Lost(const char* why);
    // One node lost: its vaults wait until it is back or another serves
    // them. On a single Redis, or with no node left, everything is lost.
    void _NodeLost(RedisNode* node, const char* why);
    // The node at `address`, connecting to it when it is not; null while it
    // waits to be tried again.
    RedisNode* _Node(const char* address, uint64_t now);
    // Connects, logs in and loads the library; first, with `askMap`, asks
    // for the Cluster's map.
    bool _OpenNode(RedisNode* node, uint64_t now, bool askMap);
    void _SendOn(RedisNode* node, const ReplyTag& tag, int argc, const char** argv,
                 const size_t* lengths);
    void _LoadOn(RedisNode* node);
    void _SendAsking(RedisNode* node);
    // The node a vault's command goes to, after ASKING when the vault's
    // route says so; null when it has none.
    RedisNode* _VaultNode(const ReplyTag& tag);
    // The node a vault's or the claim's commands go to now; null when it is
    // not known or not reachable yet.
    RedisNode* _Owner(uint16_t slot, uint64_t now);
    void _SendClaim(uint64_t now);
    // AUTH on `link` when a password is set; true when it was sent.
    bool _SendAuth(RedisLink& link);
    void _AskMap(uint64_t now);
    void _SendMapQuestion(RedisNode* node, uint64_t now);
    void _DriveVaults(uint64_t now);
    void _Redirected(RedisNode* node, const ReplyTag& tag, const RedisRedirect& r);
    // Takes the answer of the feed read, when it came, before the step
    // applies what arrived; and at the step's end sends the next read.
    void _ReadFeeds(uint64_t now);
    void _PumpFeeds(uint64_t now);
    void _PumpFeed(FeedLink* feed, uint64_t now);
    void _TakeFeeds(FeedLink* feed, redisReply* reply);
    void _DropFeed(FeedLink* feed);
    void _DropFeeds();
    // The feeds of slots no vault open now lies in.
    void _DropUnusedFeeds();
    uint32_t _FeedGroup(SharedVault* vault) const;
    void _Dispatch(RedisNode* node, redisReply* reply);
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
    uint16_t m_ClaimSlot;
    // The claim's next command goes to this node, after ASKING.
    AString m_ClaimAsk;
    HybridClock m_Clock;
    // Every node connected to: the first one (the seed, or the Sentinel's
    // master) is m_Primary. Nodes are dropped only with everything.
    Vector<RedisNode*> m_Nodes;
    RedisNode* m_Primary;
    // The seeds: which one this connect tried, and the address it was.
    size_t m_SeedTurn;
    AString m_Seed;
    // Sentinel: the connection asking, which of the Sentinels it asks, since
    // when, and the master's address it said (empty: ask at the next connect).
    RedisLink m_Sentinel;
    size_t m_SentinelTurn;
    uint64_t m_SentinelAskedAt;
    AString m_Master;
    AString m_LastMaster;
    // A Cluster, as the first node answered; its slots, and whether the map
    // is to be asked for again (a node was lost, a slot has no owner).
    bool m_Cluster;
    ClusterMap m_Map;
    bool m_MapWanted;
    bool m_MapOutstanding;
    uint64_t m_MapAskedAt;
    // The feeds: a blocking XREAD for the live vaults of each link, so that
    // a change reaches this server as soon as Redis has it (applied at the
    // next frame) without a poll per frame, and without holding up the
    // other connections' commands.
    Vector<FeedLink*> m_Feeds;
    Vector<SharedVault*> m_Vaults;
    uint32_t m_NextSerial;
    // The vault whose commands go with ASKING now.
    uint32_t m_Asking;

    bool m_Loaded;
    bool m_Claimed;
    bool m_ClaimOutstanding;
    bool m_RefusalLogged;
    bool m_OutageLogged;
    bool m_EverConnected;
    bool m_AuthLogged;
    bool m_LoadLogged;
    bool m_NameLogged;
    uint64_t m_RetryAt;
    uint64_t m_Backoff;
    uint64_t m_ClaimAt;
};

// Milliseconds on the coarse monotonic clock.
uint64_t MonotonicMilliseconds();

#endif
