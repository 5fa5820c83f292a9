/*
 * Keeps the shared vaults of one process in step with Redis, a little work at a time from Step. It
 * finds the server directly, through Sentinel or by Cluster slot, claims the server id, sends each
 * vault's commands to the node of its slot and reads changes back over separate feed connections.
 * Every tagged command on a node joins a queue that replies are matched against in order, so the
 * two must not get out of step. Step does nothing until Configure has run and a vault is attached.
 * A lost connection either frees the vaults of one node or resets everything for a fresh connect.
 */
#include "Replication.h"

#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "Cofrin.h"
#include "FilePaths.h"
#include "SafeSprintf.h"
#include "SharedScript.h"
#include "SharedVault.h"
#include "VaultLog.h"

namespace {

// Replication work per step; the rest of a frame is the server's.
const uint64_t kStepBudgetNs = 1000000;
// A server id is held for this long unless renewed, and renewed well within.
const uint64_t kClaimTtlMs = 10000;
const uint64_t kClaimRenewMs = 3000;
// How long a feed read waits in Redis for a change; and how much longer its
// answer may take before the feed connection is taken for dead.
const char* const kFeedBlockMs = "200";
// The 200 repeats kFeedBlockMs as a number: the two have to change together, or a read that is
// merely blocking counts against the 3000 ms of grace.
const uint64_t kFeedAnswerTimeoutMs = 200 + 3000;
// A connection with a command unanswered this long is taken for dead (a
// frozen Redis keeps the socket open).
const uint64_t kAnswerTimeoutMs = 3000;
// Pauses between connects double from here up to kLastRetryMs: 100, 200, 400, 800, 1600, then 2000
// ms. It is also the fixed pause after a failed Sentinel and, in a Cluster, after a dropped feed.
const uint64_t kFirstRetryMs = 100;
// A Sentinel that does not answer in this time is passed over for the next.
const uint64_t kSentinelTimeoutMs = 1000;
const uint64_t kLastRetryMs = 2000;
// A Cluster's map is asked for again at most this often, while a slot of a
// shared vault has no reachable owner.
const uint64_t kMapAgainMs = 250;
// A slot whose keys are split between two nodes as it moves (TRYAGAIN), or
// a Cluster that cannot serve a slot (CLUSTERDOWN): tried again after this.
const uint64_t kTryAgainMs = 20;
const uint64_t kClusterDownMs = 200;

// The `turn`-th, counted round, of comma-separated addresses.
AString ListItem(const char* list, size_t turn) {
    // One more than the commas, so an empty list counts as one empty item and the modulo below
    // never divides by zero.
    size_t count = 1;
    for (const char* p = list; *p; p++) {
        count += *p == ',';
    }
    const char* start = list;
    // Skips fewer commas than the list has, so strchr finds one each time. With "a,b" and turn 3,
    // count is 2, one comma is skipped and the item is "b".
    for (size_t i = 0; i < turn % count; i++) {
        start = strchr(start, ',') + 1;
    }
    const char* end = strchr(start, ',');
    return AString(start, end ? static_cast<size_t>(end - start) : strlen(start));
}

}  // namespace

// The coarse clock is cheap to read but moves only with the kernel's tick, which is fine enough
// for timeouts of tens of milliseconds and up. Being monotonic, it keeps retries and timeouts
// unaffected when the wall clock is set.
uint64_t MonotonicMilliseconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

namespace {
// Built during static initialisation, so Get needs no first-use check; in return, static
// initialisers of other source files cannot count on it being built yet.
Replication g_Replication;
}

Replication& Replication::Get() {
    return g_Replication;
}

// Serials start at 1 because 0 is taken: m_Asking uses it for "no vault is sending under ASKING",
// and the tags of commands sent by this class itself carry zeros. m_ClaimAt and m_RetryAt at 0
// make the first connect and claim due at once.
Replication::Replication()
    : m_Configured(false),
      m_TokenSettled(false),
      m_ClaimSlot(0),
      m_Primary(nullptr),
      m_SeedTurn(0),
      m_SentinelTurn(0),
      m_SentinelAskedAt(0),
      m_Cluster(false),
      m_MapWanted(false),
      m_MapOutstanding(false),
      m_MapAskedAt(0),
      m_NextSerial(1),
      m_Asking(0),
      m_Loaded(false),
      m_Claimed(false),
      m_ClaimOutstanding(false),
      m_RefusalLogged(false),
      m_OutageLogged(false),
      m_EverConnected(false),
      m_AuthLogged(false),
      m_LoadLogged(false),
      m_NameLogged(false),
      m_RetryAt(0),
      m_Backoff(kFirstRetryMs),
      m_ClaimAt(0) {
    m_IdText[0] = '\0';
}

// The first call wins: the settings are copied, and the id, token and claim key are derived from
// them once. Later calls leave all of it alone and log when the address, id or namespace differs.
void Replication::Configure(const SharedSettings& settings) {
    if (m_Configured) {
        if (strcmp(settings.address.chars(), m_Settings.address.chars()) != 0 ||
            settings.id != m_Settings.id ||
            strcmp(settings.nameSpace.chars(), m_Settings.nameSpace.chars()) != 0) {
            VaultLog(
                "shared vaults: the settings changed after the first shared open; %s, id "
                "%d and namespace \"%s\" stay in use\n",
                m_Settings.address.chars(), m_Settings.id, m_Settings.nameSpace.chars());
        }
        return;
    }
    m_Settings = settings;
    m_Configured = true;
    m_Clock.SetId(static_cast<uint8_t>(settings.id));
    SafeSprintf(m_IdText, sizeof(m_IdText), "%d", settings.id);
    // Process id, monotonic time and wall time together make a token that another process is very
    // unlikely to repeat, even if it gets the same process id. _SettleToken may replace it with
    // one kept on disk.
    char token[96];
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    SafeSprintf(token, sizeof(token), "%d-%ld-%ld-%llx", static_cast<int>(getpid()),
                static_cast<long>(ts.tv_sec), static_cast<long>(ts.tv_nsec),
                static_cast<unsigned long long>(HybridClock::WallMilliseconds()));
    m_Token = AString(token);
    // The 32 covers what is added to the namespace: two braces, the 8 characters of ":server:", at
    // most 11 for the id and the closing NUL, 22 in all.
    size_t length = settings.nameSpace.length() + 32;
    char* key = new char[length];
    // In a Cluster the text between the braces alone picks the slot, so the claim keys of one
    // namespace share a slot whatever the id.
    SafeSprintf(key, length, "{%s}:server:%d", settings.nameSpace.chars(), settings.id);
    m_ClaimKey = AString(key);
    m_ClaimSlot = KeySlot(m_ClaimKey.chars(), m_ClaimKey.length());
    delete[] key;
}

// Keeps the claim token in a file beside the vaults, so that a restarted process presents the
// token it had before and not a new one. For the path "data/shop.vault" and the name "shop", the
// last 10 characters are cut and the file is "data/shared.token".
void Replication::_SettleToken(const char* vaultPath, const char* name) {
    if (m_TokenSettled) {
        return;
    }
    // Set before anything can return early, so the file is tried once per process, at the first
    // Attach; a failure leaves the token made by Configure in use.
    m_TokenSettled = true;
    // The vault directory: the path less "<name>.vault".
    size_t pathLength = strlen(vaultPath), tail = strlen(name) + strlen(".vault");
    if (pathLength < tail) {
        return;
    }
    AString directory(vaultPath, pathLength - tail);
    AString path = Concat(directory.chars(), "shared.token");
    char text[80];
    // The file's bytes are taken as they are, up to 79 of them. The longest token Configure makes,
    // 10+1+19+1+9+1+16 = 57 characters, fits.
    int fd = open(path.chars(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got = read(fd, text, sizeof(text) - 1);
        close(fd);
        if (got > 0) {
            m_Token = AString(text, static_cast<size_t>(got));
            return;
        }
    }
    // Reached when the file is missing, cannot be read or is empty. Failing to write it is
    // accepted: the token then lasts as long as this process.
    fd = open(path.chars(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t put = write(fd, m_Token.chars(), m_Token.length());
        (void)put;
        close(fd);
    }
}

// The token is settled first. Step does nothing while there are no vaults, so no claim can have
// gone out under a token that is replaced here. The vault's slot is set before Open and before the
// vault joins the list, because routing and feed grouping read it. The returned object stays owned
// by this class until Detach deletes it.
SharedVault* Replication::Attach(Cofrin* vault, const char* name, JournalSync sync) {
    _SettleToken(vault->GetFilename(), name);
    m_Clock.ReadWall();
    SharedVault* shared = new SharedVault(*this, vault, name, m_NextSerial++);
    shared->Route().slot = KeySlot(shared->FeedKey().chars(), shared->FeedKey().length());
    shared->Open(sync);
    m_Vaults.append(shared);
    return shared;
}

void Replication::Detach(Cofrin* vault) {
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        if (m_Vaults[i]->Vault() == vault) {
            SharedVault* shared = m_Vaults[i];
            // Whatever it has in flight answers to nobody now; the outbox
            // file keeps what Redis did not acknowledge.
            shared->Close();
            delete shared;
            // The last vault fills the gap, so detaching changes the order of the list; for the
            // last vault itself this is a harmless self-assignment. The feeds are checked only
            // after the list has shrunk, or the departing vault would still count as a user of its
            // feed.
            m_Vaults[i] = m_Vaults[m_Vaults.length() - 1];
            m_Vaults.shrinkTo(m_Vaults.length() - 1);
            _DropUnusedFeeds();
            return;
        }
    }
}

// Each Detach removes the vault it is given, which ends the loop. What follows gives up the server
// id and then drops all connections, with the settings kept, so a later Attach can start over.
void Replication::DetachAll() {
    while (m_Vaults.length()) {
        Detach(m_Vaults[0]->Vault());
    }
    // The release must go where the claim key lives: the only server outside a Cluster, or the
    // owner of the claim's slot by the current map. An unknown owner leaves node null and the
    // claim to expire.
    RedisNode* node = m_Cluster ? nullptr : m_Primary;
    if (m_Cluster) {
        const char* owner = m_Map.Owner(m_ClaimSlot);
        for (size_t i = 0; i < m_Nodes.length() && *owner; i++) {
            if (strcmp(m_Nodes[i]->address.chars(), owner) == 0) {
                node = m_Nodes[i];
            }
        }
    }
    if (m_Claimed && node && node->link.Open()) {
        // Best effort, written if the socket takes it now; otherwise the id
        // frees itself when its time runs out.
        const char* argv[5] = {"FCALL", "cofrin_release", "1", m_ClaimKey.chars(), m_Token.chars()};
        size_t lengths[5] = {5, 14, 1, m_ClaimKey.length(), m_Token.length()};
        // Goes straight to the link without a tag: _Lost deletes the nodes just below, so no reply
        // is going to be matched to it.
        node->link.Send(5, argv, lengths);
        node->link.Pump();
    }
    // _Lost treats its call as a failure and sets a longer pause. This is an orderly end, so the
    // earlier values are put back and the next connect is not delayed by it.
    uint64_t retryAt = m_RetryAt, backoff = m_Backoff;
    _Lost(nullptr);
    m_RetryAt = retryAt;
    m_Backoff = backoff;
}

// Tags name a vault by serial and not by pointer, so a reply that arrives after Detach finds null
// here instead of a deleted object. The serial 0 matches no vault.
SharedVault* Replication::_Find(uint32_t serial) {
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        if (m_Vaults[i]->Serial() == serial) {
            return m_Vaults[i];
        }
    }
    return nullptr;
}

// The time of progress restarts when the queue was empty. Otherwise a node idle for longer than
// kAnswerTimeoutMs would be taken for dead in the same step that sends it a command. The tag is
// queued in the order of the sends, as _Dispatch relies on.
void Replication::_SendOn(RedisNode* node, const ReplyTag& tag, int argc, const char** argv,
                          const size_t* lengths) {
    if (node->tags_.empty()) {
        node->progressAt = MonotonicMilliseconds();
    }
    node->link.Send(argc, argv, lengths);
    node->tags_.append(tag);
}

// Redis applies ASKING to just the next command on the connection, so the command it is meant for
// has to follow directly. It gets a reply of its own and so needs its own tag.
void Replication::_SendAsking(RedisNode* node) {
    const char* asking[1] = {"ASKING"};
    size_t length[1] = {6};
    ReplyTag tag = {ReplyTag::Asking, false, 0, 0, 0, 0};
    _SendOn(node, tag, 1, asking, length);
}

// More than a lookup: when the vault is being driven under an ASK, this queues ASKING, so the
// caller must send exactly one command right after. Null means the vault is gone or bound to no
// node, and Send and SendFormatted then drop the command.
RedisNode* Replication::_VaultNode(const ReplyTag& tag) {
    SharedVault* vault = _Find(tag.vault);
    RedisNode* node = vault ? vault->Route().node : nullptr;
    if (node && m_Asking == tag.vault) {
        _SendAsking(node);
    }
    return node;
}

void Replication::Send(const ReplyTag& tag, int argc, const char** argv, const size_t* lengths) {
    RedisNode* node = _VaultNode(tag);
    if (node) {
        _SendOn(node, tag, argc, argv, lengths);
    }
}

// The same path as Send for bytes already in protocol form. They must hold exactly one command,
// since a single tag is queued for them.
void Replication::SendFormatted(const ReplyTag& tag, const char* command, size_t length) {
    RedisNode* node = _VaultNode(tag);
    if (!node) {
        return;
    }
    if (node->tags_.empty()) {
        node->progressAt = MonotonicMilliseconds();
    }
    node->link.SendFormatted(command, length);
    node->tags_.append(tag);
}

// Resets the whole link, with all nodes and feeds, and not just the node a caller happens to use.
void Replication::Fail(const char* why) {
    _Lost(why);
}

// Drops every connection and everything learnt from them, and schedules a fresh connect. The
// outage is logged once, until a load of the functions succeeds again; a null `why` logs nothing.
// The nodes are deleted here, so a caller must not touch a node afterwards and can tell by
// m_Primary being null.
void Replication::_Lost(const char* why) {
    if (why && !m_OutageLogged) {
        m_OutageLogged = true;
        VaultLog(
            "shared vaults: lost Redis at %s (%s); changes wait in the outbox until it is "
            "back\n",
            *_Target() ? _Target() : m_Settings.address.chars(), why);
    }
    // Must stay after the log line: `why` may point to the error text inside one of these nodes.
    for (size_t i = 0; i < m_Nodes.length(); i++) {
        delete m_Nodes[i];
    }
    m_Nodes.shrinkTo(0);
    m_Primary = nullptr;
    // Has to run while m_Cluster still holds its old value: _DropFeed finds the vaults waiting on
    // a feed by their group, and the group depends on that flag.
    _DropFeeds();
    // Sentinel is asked again at the next connect: the master may be
    // another by then; so is the next seed, and the Cluster's map.
    m_Master = AString("");
    m_SeedTurn++;
    m_Cluster = false;
    m_Map.Clear();
    m_MapWanted = m_MapOutstanding = false;
    m_ClaimAsk = AString();
    m_Loaded = m_Claimed = m_ClaimOutstanding = false;
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        m_Vaults[i]->Disconnected();
        m_Vaults[i]->Route().Reset();
    }
    uint64_t now = MonotonicMilliseconds();
    // The pause is the current backoff, which then doubles for the next failure: the first loss
    // waits 100 ms, a second without a successful load between them 200 ms.
    m_RetryAt = now + m_Backoff;
    m_Backoff = m_Backoff * 2 > kLastRetryMs ? kLastRetryMs : m_Backoff * 2;
}

// Limits a failure to one node of a Cluster while another node's connection is open; otherwise it
// becomes a full reset. In that case `node` has been deleted on return, so callers must not use it
// without knowing which happened.
void Replication::_NodeLost(RedisNode* node, const char* why) {
    size_t open = 0;
    for (size_t i = 0; i < m_Nodes.length(); i++) {
        open += m_Nodes[i] != node && m_Nodes[i]->link.Open();
    }
    if (!m_Cluster || !open) {
        _Lost(why);
        return;
    }
    if (!node->lostLogged) {
        node->lostLogged = true;
        VaultLog(
            "shared vaults: lost Redis node %s (%s); the changes of its vaults wait in the "
            "outbox until it or another node serves them\n",
            node->address.chars(), why);
    }
    node->link.Drop();
    node->loadQueued = false;
    // These replies will not come. A claim or map question among them has to clear its outstanding
    // flag, or neither would be sent again; a claim also becomes due at once. The vaults learn of
    // their own lost commands through Disconnected below.
    while (!node->tags_.empty()) {
        ReplyTag tag = node->tags_.popFront();
        if (tag.kind == ReplyTag::Claim) {
            m_ClaimOutstanding = false;
            m_ClaimAt = 0;
        } else if (tag.kind == ReplyTag::Slots) {
            m_MapOutstanding = false;
        }
    }
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        VaultRoute& route = m_Vaults[i]->Route();
        if (route.node == node) {
            // Its answers will not come: it says hello again wherever its
            // slot is served next, which may be a replica that lacks changes.
            m_Vaults[i]->Disconnected();
            route.Unbind();
        }
    }
    // A feed to the same address is on its own connection but most likely as dead, so it goes now
    // instead of waiting out its longer timeout. _DropFeed leaves the list itself unchanged, so
    // the loop may go on.
    for (size_t i = 0; i < m_Feeds.length(); i++) {
        if (m_Feeds[i]->link.Open() &&
            strcmp(m_Feeds[i]->address.chars(), node->address.chars()) == 0) {
            _DropFeed(m_Feeds[i]);
        }
    }
    uint64_t now = MonotonicMilliseconds();
    // The node's own backoff: 100 ms for the first loss, doubled up to 2000. A successful load of
    // the functions sets it back to 0.
    node->backoff = node->backoff ? node->backoff * 2 : kFirstRetryMs;
    if (node->backoff > kLastRetryMs) {
        node->backoff = kLastRetryMs;
    }
    node->retryAt = now + node->backoff;
    m_MapWanted = true;
}

const char* Replication::_Target() const {
    return m_Settings.sentinelMaster.empty() ? m_Seed.chars() : m_Master.chars();
}

// Spread over several steps: one call connects and asks, later ones look for the reply, and true
// comes only once m_Master is known. m_RetryAt, checked by _Connect before this, also spaces the
// attempts. With Sentinel in use the configured addresses are those of the Sentinels, tried in
// turn.
bool Replication::_AskSentinel(uint64_t now) {
    if (!m_Master.empty()) {
        return true;
    }
    if (m_Sentinel.Open()) {
        // A failed Pump or NextReply closes the link, so the Open check further down tells a
        // failure from an answer that is merely not here yet.
        redisReply* reply = m_Sentinel.Pump() ? m_Sentinel.NextReply() : nullptr;
        if (reply) {
            if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 2 &&
                reply->element[0]->type == REDIS_REPLY_STRING &&
                reply->element[1]->type == REDIS_REPLY_STRING) {
                AString ip(reply->element[0]->str, reply->element[0]->len);
                m_Master = Concat(Concat(ip.chars(), ":").chars(), reply->element[1]->str);
                if (strcmp(m_LastMaster.chars(), m_Master.chars()) != 0) {
                    VaultLog("shared vaults: Sentinel names %s as the master \"%s\"\n",
                             m_Master.chars(), m_Settings.sentinelMaster.chars());
                    m_LastMaster = m_Master;
                }
            }
            RedisLink::FreeReply(reply);
            m_Sentinel.Drop();
            m_SentinelTurn++;
            return !m_Master.empty();
        }
        if (m_Sentinel.Open() && now < m_SentinelAskedAt + kSentinelTimeoutMs) {
            return false;
        }
        // No answer in time, or a failed connection: the next Sentinel,
        // after a pause.
        m_Sentinel.Drop();
        m_SentinelTurn++;
        m_RetryAt = now + kFirstRetryMs;
        return false;
    }
    AString address = ListItem(m_Settings.address.chars(), m_SentinelTurn);
    if (!m_Sentinel.Connect(address.chars())) {
        m_SentinelTurn++;
        m_RetryAt = now + kFirstRetryMs;
        return false;
    }
    const char* argv[3] = {"SENTINEL", "get-master-addr-by-name",
                           m_Settings.sentinelMaster.chars()};
    size_t lengths[3] = {8, 23, m_Settings.sentinelMaster.length()};
    m_Sentinel.Send(3, argv, lengths);
    m_Sentinel.Pump();
    m_SentinelAskedAt = now;
    return false;
}

// The node joins the list before it is opened, so that _Lost finds and deletes it when opening
// fails. The claim is queued without waiting for any reply; _OpenNode has put the login and the
// functions it needs ahead of it.
void Replication::_Connect(uint64_t now) {
    if (now < m_RetryAt) {
        return;
    }
    if (!m_Settings.sentinelMaster.empty() && !_AskSentinel(now)) {
        return;
    }
    if (m_Settings.sentinelMaster.empty()) {
        m_Seed = ListItem(m_Settings.address.chars(), m_SeedTurn);
    }
    RedisNode* node = new RedisNode(_Target());
    m_Nodes.append(node);
    m_Primary = node;
    // A single Redis refuses CLUSTER SLOTS; a Cluster node answers with its
    // map. Sentinel watches single servers only.
    if (!_OpenNode(node, now, m_Settings.sentinelMaster.empty())) {
        _Lost(node->link.Error());
        return;
    }
    _SendClaim(now);
}

bool Replication::_OpenNode(RedisNode* node, uint64_t now, bool askMap) {
    if (!node->link.Connect(node->address.chars())) {
        return false;
    }
    // Tags of an earlier connection must not remain, or the first replies of the new one would be
    // matched to them. The login's tag is appended by hand because _SendAuth also serves the
    // feeds, which keep no tag queue.
    node->tags_.clear();
    node->progressAt = now;
    if (_SendAuth(node->link)) {
        ReplyTag auth = {ReplyTag::Auth, false, 0, 0, 0, 0};
        node->tags_.append(auth);
    }
    // Asked before anything that may be redirected: its reply then sets m_Cluster before a MOVED
    // for the claim arrives, and _Dispatch follows a MOVED only when that flag is set.
    if (askMap) {
        _SendMapQuestion(node, now);
    }
    node->loadQueued = false;
    _LoadOn(node);
    return true;
}

// One load at a time per node. When a run of commands all fail for want of the functions, the
// first failure queues the load and the others find loadQueued set.
void Replication::_LoadOn(RedisNode* node) {
    if (node->loadQueued) {
        return;
    }
    const char* script = SharedScript();
    const char* argv[4] = {"FUNCTION", "LOAD", "REPLACE", script};
    size_t lengths[4] = {8, 4, 7, strlen(script)};
    ReplyTag tag = {ReplyTag::Load, false, 0, 0, 0, 0};
    _SendOn(node, tag, 4, argv, lengths);
    node->loadQueued = true;
}

// Returns the node for an address, creating and opening it when needed. It may still be
// connecting: commands are queued and go out once the socket is ready. Null means it must not or
// cannot be connected to now, and the caller tries again in a later step.
RedisNode* Replication::_Node(const char* address, uint64_t now) {
    RedisNode* node = nullptr;
    for (size_t i = 0; i < m_Nodes.length() && !node; i++) {
        if (strcmp(m_Nodes[i]->address.chars(), address) == 0) {
            node = m_Nodes[i];
        }
    }
    if (!node) {
        if (!ConnectsWithoutLookup(address)) {
            if (!m_NameLogged) {
                m_NameLogged = true;
                VaultLog(
                    "shared vaults: the Cluster names its node %s by a host name, which would "
                    "be looked up on the game thread; its vaults wait until the nodes announce "
                    "IP addresses (cluster-preferred-endpoint-type ip)\n",
                    address);
            }
            return nullptr;
        }
        node = new RedisNode(address);
        m_Nodes.append(node);
    }
    if (!node->link.Open()) {
        if (now < node->retryAt) {
            return nullptr;
        }
        if (!_OpenNode(node, now, false)) {
            // This may turn into a full reset that deletes the node, hence the return without
            // another look at it.
            _NodeLost(node, node->link.Error());
            return nullptr;
        }
    }
    return node;
}

// Outside a Cluster every slot belongs to the primary. In a Cluster, a slot with no known or
// reachable owner asks for a new map, which _AskMap sends at its own pace.
RedisNode* Replication::_Owner(uint16_t slot, uint64_t now) {
    if (!m_Cluster) {
        return m_Primary && m_Primary->link.Open() ? m_Primary : nullptr;
    }
    const char* owner = m_Map.Owner(slot);
    if (!*owner) {
        m_MapWanted = true;
        return nullptr;
    }
    RedisNode* node = _Node(owner, now);
    if (!node) {
        m_MapWanted = true;
    }
    return node;
}

// The result says whether a reply is owed, which the caller must account for. Without a user name
// the password moves to the second place, giving the two-word form of AUTH.
bool Replication::_SendAuth(RedisLink& link) {
    if (m_Settings.password.empty()) {
        return false;
    }
    const char* argv[3] = {"AUTH", m_Settings.user.chars(), m_Settings.password.chars()};
    size_t lengths[3] = {4, m_Settings.user.length(), m_Settings.password.length()};
    if (m_Settings.user.empty()) {
        argv[1] = argv[2];
        lengths[1] = lengths[2];
        link.Send(2, argv, lengths);
    } else {
        link.Send(3, argv, lengths);
    }
    return true;
}

void Replication::_SendClaim(uint64_t now) {
    // Before a Cluster is known, to the first node; it redirects.
    RedisNode* node =
        m_ClaimAsk.empty() ? _Owner(m_ClaimSlot, now) : _Node(m_ClaimAsk.chars(), now);
    // When the node named by an ASK cannot be reached, that redirection is forgotten, so the next
    // step goes back to the slot's owner.
    if (!node) {
        m_ClaimAsk = AString();
        return;
    }
    if (!m_ClaimAsk.empty()) {
        _SendAsking(node);
        m_ClaimAsk = AString();
    }
    char ttl[24];
    SafeSprintf(ttl, sizeof(ttl), "%llu", static_cast<unsigned long long>(kClaimTtlMs));
    const char* argv[6] = {"FCALL", "cofrin_claim", "1", m_ClaimKey.chars(), m_Token.chars(), ttl};
    size_t lengths[6] = {5, 12, 1, m_ClaimKey.length(), m_Token.length(), strlen(ttl)};
    ReplyTag tag = {ReplyTag::Claim, false, 0, 0, 0, 0};
    _SendOn(node, tag, 6, argv, lengths);
    m_ClaimOutstanding = true;
    // Counted from the sending, not the reply: a renewal is due 3000 ms after this one, with about
    // 7000 of the claim's 10000 ms left.
    m_ClaimAt = MonotonicMilliseconds() + kClaimRenewMs;
}

void Replication::_AskMap(uint64_t now) {
    // A map asked for at 1000 ms and wanted again at 1100 is asked for at 1250 at the earliest,
    // and not while the earlier question is unanswered.
    if (!m_Cluster || !m_MapWanted || m_MapOutstanding || now < m_MapAskedAt + kMapAgainMs) {
        return;
    }
    // Any node that answers: the primary first, then the others in turn.
    RedisNode* node = m_Primary && m_Primary->link.Open() ? m_Primary : nullptr;
    for (size_t i = 0; i < m_Nodes.length() && !node; i++) {
        if (m_Nodes[i]->link.Open()) {
            node = m_Nodes[i];
        }
    }
    if (node) {
        _SendMapQuestion(node, now);
    }
}

void Replication::_SendMapQuestion(RedisNode* node, uint64_t now) {
    const char* argv[2] = {"CLUSTER", "SLOTS"};
    size_t lengths[2] = {7, 5};
    ReplyTag tag = {ReplyTag::Slots, false, 0, 0, 0, 0};
    _SendOn(node, tag, 2, argv, lengths);
    m_MapOutstanding = true;
    // Cleared on sending, not on the reply, so that a need that arises while the answer is on its
    // way leads to another question.
    m_MapWanted = false;
    m_MapAskedAt = now;
}

// Takes a command that Redis refused to run here and arranges for it to be sent again. What was
// learnt is recorded first; then a claim is rescheduled on its own, while a vault gets the tag
// back through Unanswered and is halted until _DriveVaults resumes it.
void Replication::_Redirected(RedisNode* node, const ReplyTag& tag, const RedisRedirect& r) {
    uint64_t now = MonotonicMilliseconds();
    uint64_t delay = 0;
    switch (r.kind) {
        case RedisRedirect::Moved:
            m_Map.Set(r.slot, r.address.chars());
            break;
        case RedisRedirect::TryAgain:
            delay = kTryAgainMs;
            break;
        case RedisRedirect::Down:
            delay = kClusterDownMs;
            m_MapWanted = true;
            break;
        case RedisRedirect::NoFunction:
            // A node that took over a slot, or restarted, without the
            // library: loaded ahead of the command sent again.
            _LoadOn(node);
            break;
        case RedisRedirect::OutOfOrder:
            // A batch before this one came back unrun, or was answered
            // elsewhere: the vault learns anew what Redis holds.
            if (SharedVault* vault = _Find(tag.vault)) {
                vault->GreetAgain();
            }
            break;
        default:
            break;
    }
    if (tag.kind == ReplyTag::Claim) {
        m_ClaimOutstanding = false;
        m_ClaimAt = now + delay;
        m_ClaimAsk = r.kind == RedisRedirect::Ask ? r.address : AString();
        return;
    }
    SharedVault* vault = _Find(tag.vault);
    if (!vault) {
        return;
    }
    vault->Unanswered(tag);
    VaultRoute& route = vault->Route();
    // Stops new commands while older ones are still unanswered. Sending on at once could let later
    // changes overtake those that have to be sent again.
    route.halted = true;
    // The last answer is the newest state of a slot that moves: keys leave
    // the old node (TRYAGAIN while they are split), then the slot (ASK),
    // then the new node owns it (MOVED).
    route.ask = r.kind == RedisRedirect::Ask ? r.address : AString();
    // The wait only ever moves later: after a TRYAGAIN at 1000 ms sets 1020, a MOVED at 1005
    // leaves it at 1020.
    if (now + delay > route.retryAt) {
        route.retryAt = now + delay;
    }
}

void Replication::_DriveVaults(uint64_t now) {
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        SharedVault* vault = m_Vaults[i];
        VaultRoute& route = vault->Route();
        if (route.halted) {
            // Resending waits until every command in flight has been answered, since any of those
            // answers may be another redirection.
            if (!vault->Quiet()) {
                continue;
            }
            route.halted = false;
            vault->Resend();
        }
        if (now < route.retryAt) {
            continue;
        }
        bool asking = !route.ask.empty();
        RedisNode* node = asking ? _Node(route.ask.chars(), now) : _Owner(route.slot, now);
        if (!node) {
            // A node named by an ASK that cannot be reached now: the owner
            // is asked again, and says where to go.
            route.ask = AString();
            continue;
        }
        // Another owner, not for a slot in passage: it may be a replica that
        // took over, so the vault says hello again. The map may have learnt
        // of a move from a feed's read while the vault sent with ASKING to
        // the new owner: that is a new owner too.
        bool newOwner = !asking && route.owner && route.owner != node;
        // Changing nodes with replies outstanding would leave commands of one vault on two
        // connections, whose answers have no order between them.
        if (route.node != node || newOwner) {
            // What went to the other node is answered first.
            if (!vault->Quiet()) {
                continue;
            }
            if (newOwner) {
                VaultLog("shared vault %s: its slot is served by %s now\n", vault->Name(),
                         node->address.chars());
                vault->Disconnected();
            }
            route.node = node;
        }
        // Under an ASK the owner stays as it was. If a slot is moving from A to B, the vault may
        // go to B and back to A without a new hello; once the map names B, owner A differs from B
        // and the vault starts afresh there.
        if (!asking) {
            route.owner = node;
        }
        route.ask = AString();
        // Set only around Drive, so that _VaultNode puts ASKING before the commands sent in it and
        // before no others. The ASK itself is used up just above; another round needs a new one
        // from the owner.
        m_Asking = asking ? vault->Serial() : 0;
        vault->Drive(now);
        m_Asking = 0;
    }
}

// Takes over the reply: each path frees it or hands it to the vault. The oldest tag belongs to it.
// Some paths end in a full reset, after which `node` is gone, so the caller checks m_Primary.
void Replication::_Dispatch(RedisNode* node, redisReply* reply) {
    ReplyTag tag = node->tags_.popFront();
    node->progressAt = MonotonicMilliseconds();
    // Login, load and map errors are judged in their own cases below. Outside a Cluster, only a
    // missing function or a batch out of order leads to a resend; other errors go on to the tag's
    // own case.
    if (reply->type == REDIS_REPLY_ERROR && tag.kind != ReplyTag::Auth &&
        tag.kind != ReplyTag::Load && tag.kind != ReplyTag::Slots) {
        RedisRedirect r = ParseRedirect(reply, node->address.chars());
        if (r.kind != RedisRedirect::None && (m_Cluster || r.kind == RedisRedirect::NoFunction ||
                                              r.kind == RedisRedirect::OutOfOrder)) {
            RedisLink::FreeReply(reply);
            _Redirected(node, tag, r);
            return;
        }
    }
    switch (tag.kind) {
        case ReplyTag::Auth: {
            bool refused = reply->type == REDIS_REPLY_ERROR;
            if (refused && !m_AuthLogged) {
                // The reply, not the password.
                m_AuthLogged = true;
                VaultLog(
                    "shared vaults: Redis at %s refused the login (%s); check "
                    "cofrin_shared_user and cofrin_shared_password\n",
                    node->address.chars(), reply->str);
            }
            RedisLink::FreeReply(reply);
            if (refused) {
                _NodeLost(node, "the login was refused");
            }
            return;
        }
        case ReplyTag::Asking:
            RedisLink::FreeReply(reply);
            return;
        case ReplyTag::Slots:
            m_MapOutstanding = false;
            // An array marks the server as part of a Cluster. The error a single Redis gives
            // leaves m_Cluster false, and all slots stay with the primary.
            if (reply->type == REDIS_REPLY_ARRAY) {
                m_Cluster = true;
                m_Map.Take(reply, node->address.chars());
            }
            RedisLink::FreeReply(reply);
            return;
        case ReplyTag::Load:
            node->loadQueued = false;
            if (reply->type == REDIS_REPLY_ERROR && m_Cluster && reply->str &&
                strncmp(reply->str, "READONLY", 8) == 0) {
                // A replica given as a seed: it serves no slot, and loads
                // the library from its master.
                RedisLink::FreeReply(reply);
                reply = nullptr;
            } else if (reply->type == REDIS_REPLY_ERROR) {
                if (!m_LoadLogged) {
                    m_LoadLogged = true;
                    VaultLog(
                        "shared vaults: Redis at %s would not load the functions (%s); "
                        "Redis 7 or later is needed\n",
                        node->address.chars(), reply->str);
                }
                RedisLink::FreeReply(reply);
                _NodeLost(node, "no functions");
                return;
            }
            m_LoadLogged = false;
            RedisLink::FreeReply(reply);
            if (node->lostLogged) {
                VaultLog("shared vaults: reconnected to Redis node %s\n", node->address.chars());
            }
            node->lostLogged = false;
            node->backoff = 0;
            // Just the primary's first load on this connection opens the way for the vaults and
            // ends a logged outage; other nodes and repeated loads stop here.
            if (node != m_Primary || m_Loaded) {
                return;
            }
            m_Loaded = true;
            if (m_OutageLogged || !m_EverConnected) {
                VaultLog("shared vaults: %s Redis at %s as server %d\n",
                         m_EverConnected ? "reconnected to" : "connected to", _Target(),
                         m_Settings.id);
            }
            m_EverConnected = true;
            m_OutageLogged = false;
            m_Backoff = kFirstRetryMs;
            return;
        case ReplyTag::Claim: {
            m_ClaimOutstanding = false;
            bool held = reply->type == REDIS_REPLY_INTEGER && reply->integer == 1;
            RedisLink::FreeReply(reply);
            if (!held) {
                if (!m_RefusalLogged) {
                    m_RefusalLogged = true;
                    VaultLog(
                        "shared vaults: cofrin_shared_id %d is held by another live server; "
                        "shared vaults stay local, their changes kept in the outbox, until "
                        "it is free\n",
                        m_Settings.id);
                }
                // A refusal while waiting for the id changes nothing, and the claim is repeated at
                // its usual interval. Losing an id already held ends all connections, since
                // another server now writes under it.
                if (m_Claimed) {
                    _Lost("the server id was taken over");
                }
                return;
            }
            if (m_RefusalLogged) {
                VaultLog("shared vaults: cofrin_shared_id %d is now held by this server\n",
                         m_Settings.id);
                m_RefusalLogged = false;
            }
            m_Claimed = true;
            return;
        }
        default: {
            SharedVault* vault = _Find(tag.vault);
            if (vault) {
                vault->OnReply(tag, reply);
            } else {
                RedisLink::FreeReply(reply);
            }
            return;
        }
    }
}

void Replication::Step() {
    if (!m_Configured || !m_Vaults.length()) {
        return;
    }
    _Step();
    // Last, so that the outbox files' lines it brings to the cache are
    // there for the changes that follow.
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        m_Vaults[i]->PrepareFile();
    }
}

// The order matters: outboxes are flushed even with Redis away, replies are read before new
// commands are made, and a last pump sends what this step queued so that it need not wait for the
// next one.
void Replication::_Step() {
    uint64_t now = MonotonicMilliseconds();
    m_Clock.ReadWall();
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        m_Vaults[i]->FlushIfDue(now);
    }
    if (!m_Primary) {
        _Connect(now);
        if (!m_Primary) {
            return;
        }
    }
    WorkBudget budget(kStepBudgetNs);
    // Nodes are added during the loop (a redirection names one); a lost
    // one may end everything, which empties the list.
    for (size_t i = 0; i < m_Nodes.length(); i++) {
        RedisNode* node = m_Nodes[i];
        if (!node->link.Open()) {
            continue;
        }
        if (!node->link.Pump()) {
            _NodeLost(node, node->link.Error());
            continue;
        }
        while (!node->tags_.empty() && node->link.Open()) {
            redisReply* reply = node->link.NextReply();
            if (!reply) {
                if (!node->link.Open()) {
                    _NodeLost(node, node->link.Error());
                }
                break;
            }
            _Dispatch(node, reply);
            // A reply can cause a full reset that deletes every node, including the one this loop
            // holds.
            if (!m_Primary) {
                return;
            }
        }
    }
    if (!m_Primary) {
        return;
    }
    if (!m_ClaimOutstanding && now >= m_ClaimAt) {
        _SendClaim(now);
    }
    _AskMap(now);
    if (Ready()) {
        _ReadFeeds(now);
        _DriveVaults(now);
    }
    // Applying received changes gets what is left of the step's budget, which has been running
    // since before the replies were read. It does not wait for Ready, so changes already received
    // are applied even while the claim is missing.
    for (size_t i = 0; i < m_Vaults.length() && budget.More(); i++) {
        m_Vaults[i]->ApplySome(budget);
    }
    // Read anew because progressAt may have been stamped after `now` was taken, and the work since
    // then took time as well.
    uint64_t late = MonotonicMilliseconds();
    for (size_t i = 0; i < m_Nodes.length(); i++) {
        RedisNode* node = m_Nodes[i];
        if (!node->link.Open()) {
            continue;
        }
        if (!node->tags_.empty() && late > node->progressAt + kAnswerTimeoutMs) {
            _NodeLost(node, "no answer for 3 s");
        } else if (!node->link.Pump()) {
            _NodeLost(node, node->link.Error());
        }
        if (!m_Primary) {
            return;
        }
    }
    // Checked again, as the loop above may have lost a node.
    if (Ready()) {
        _PumpFeeds(now);
    }
}

// ---- The feeds.

uint32_t Replication::_FeedGroup(SharedVault* vault) const {
    // A Cluster refuses one command over keys of different slots, so there each slot has its own
    // feed connection; a single server answers for all vaults in one read.
    return m_Cluster ? vault->Route().slot : kAllSlots;
}

// Closes the connection but keeps the object for a reconnect. Vaults of its group waiting on an
// answer get a null in its place, so that they can ask again. Only a Cluster imposes a pause
// before the next connect.
void Replication::_DropFeed(FeedLink* feed) {
    feed->link.Drop();
    feed->authPending = feed->askingPending = false;
    if (feed->outstanding) {
        for (size_t i = 0; i < m_Vaults.length(); i++) {
            if (_FeedGroup(m_Vaults[i]) == feed->group) {
                m_Vaults[i]->TakeFeed(nullptr);
            }
        }
    }
    feed->outstanding = false;
    feed->retryAt = MonotonicMilliseconds() + (m_Cluster ? kFirstRetryMs : 0);
}

void Replication::_DropFeeds() {
    for (size_t i = 0; i < m_Feeds.length(); i++) {
        _DropFeed(m_Feeds[i]);
        delete m_Feeds[i];
    }
    m_Feeds.shrinkTo(0);
}

void Replication::_DropUnusedFeeds() {
    for (size_t f = 0; f < m_Feeds.length();) {
        bool used = false;
        for (size_t i = 0; i < m_Vaults.length() && !used; i++) {
            used = _FeedGroup(m_Vaults[i]) == m_Feeds[f]->group;
        }
        if (used) {
            f++;
            continue;
        }
        _DropFeed(m_Feeds[f]);
        delete m_Feeds[f];
        // The last feed moves into this place, so f stays where it is and that feed is looked at
        // next.
        m_Feeds[f] = m_Feeds[m_Feeds.length() - 1];
        m_Feeds.shrinkTo(m_Feeds.length() - 1);
    }
}

void Replication::_ReadFeeds(uint64_t now) {
    for (size_t i = 0; i < m_Feeds.length(); i++) {
        FeedLink* feed = m_Feeds[i];
        if (!feed->outstanding || !feed->link.Open()) {
            continue;
        }
        if (!feed->link.Pump()) {
            _DropFeed(feed);
            continue;
        }
        redisReply* reply = feed->link.NextReply();
        // Replies come in the order of sending: login, then ASKING, then the read. Each flag is
        // cleared when its reply is taken, so a step that finds only the first of them carries on
        // correctly in the next.
        if (reply && feed->authPending) {
            feed->authPending = false;
            bool refused = reply->type == REDIS_REPLY_ERROR;
            RedisLink::FreeReply(reply);
            if (refused) {
                _DropFeed(feed);
                continue;
            }
            reply = feed->link.NextReply();
        }
        if (reply && feed->askingPending) {
            feed->askingPending = false;
            RedisLink::FreeReply(reply);
            reply = feed->link.NextReply();
        }
        if (!reply) {
            if (!feed->link.Open() || now > feed->askedAt + kFeedAnswerTimeoutMs) {
                _DropFeed(feed);
            }
            continue;
        }
        feed->outstanding = false;
        // A redirection is only noted here, and _PumpFeed connects to the new place later. The
        // error reply still goes to _TakeFeeds, where it yields no entries and releases the
        // waiting vaults.
        RedisRedirect r = ParseRedirect(reply, feed->address.chars());
        if (m_Cluster && r.kind == RedisRedirect::Moved) {
            m_Map.Set(r.slot, r.address.chars());
        } else if (m_Cluster && r.kind == RedisRedirect::Ask) {
            feed->ask = r.address;
        }
        _TakeFeeds(feed, reply);
    }
}

void Replication::_PumpFeeds(uint64_t now) {
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        uint32_t group = _FeedGroup(m_Vaults[i]);
        bool found = false;
        for (size_t f = 0; f < m_Feeds.length() && !found; f++) {
            found = m_Feeds[f]->group == group;
        }
        if (!found && m_Vaults[i]->WantsFeed()) {
            m_Feeds.append(new FeedLink(group));
        }
    }
    for (size_t i = 0; i < m_Feeds.length(); i++) {
        _PumpFeed(m_Feeds[i], now);
    }
}

void Replication::_PumpFeed(FeedLink* feed, uint64_t now) {
    // An ASK holds for one read and goes first; then the owner of the slot, or the one server
    // outside a Cluster. An empty target means that the place is not known yet.
    const char* target = !feed->ask.empty() ? feed->ask.chars()
                         : m_Cluster        ? m_Map.Owner(static_cast<uint16_t>(feed->group))
                                            : _Target();
    if (!*target || (m_Cluster && !ConnectsWithoutLookup(target))) {
        return;
    }
    // The target has changed, and this connection has no answer on its way that would be lost. In
    // a Cluster the drop sets a pause, so the reconnect falls to a later step.
    if (feed->link.Open() && !feed->outstanding && strcmp(feed->address.chars(), target) != 0) {
        _DropFeed(feed);
    }
    if (!feed->link.Open()) {
        if (now < feed->retryAt || !feed->link.Connect(target)) {
            return;
        }
        feed->address = AString(target);
        feed->authPending = _SendAuth(feed->link);
    }
    if (!feed->link.Pump()) {
        _DropFeed(feed);
        return;
    }
    if (feed->outstanding) {
        return;
    }
    // XREAD COUNT 16 BLOCK 200 STREAMS key... id...: an entry holds up to a
    // batch of changes (256), so that an answer stays some hundreds of KiB.
    size_t wanted = 0;
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        wanted += _FeedGroup(m_Vaults[i]) == feed->group && m_Vaults[i]->WantsFeed();
    }
    if (!wanted) {
        return;
    }
    // Keys fill the first half after the six fixed words and positions the second, in the same
    // order. With 3 vaults argc is 12: keys at 6 to 8, positions at 9 to 11.
    size_t argc = 6 + 2 * wanted;
    const char** argv = new const char*[argc];
    size_t* lengths = new size_t[argc];
    const char* head[6] = {"XREAD", "COUNT", "16", "BLOCK", kFeedBlockMs, "STREAMS"};
    for (size_t i = 0; i < 6; i++) {
        argv[i] = head[i];
        lengths[i] = strlen(head[i]);
    }
    size_t k = 6;
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        if (_FeedGroup(m_Vaults[i]) == feed->group && m_Vaults[i]->WantsFeed()) {
            argv[k] = m_Vaults[i]->FeedKey().chars();
            lengths[k] = m_Vaults[i]->FeedKey().length();
            argv[k + wanted] = m_Vaults[i]->FeedPosition();
            lengths[k + wanted] = strlen(argv[k + wanted]);
            k++;
        }
    }
    // A pass of its own, after the arrays are filled: the passes above must get the same answers
    // from WantsFeed, or the count would not match the places filled.
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        if (_FeedGroup(m_Vaults[i]) == feed->group && m_Vaults[i]->WantsFeed()) {
            m_Vaults[i]->FeedAsked();
        }
    }
    if (!feed->ask.empty()) {
        const char* asking[1] = {"ASKING"};
        size_t length[1] = {6};
        feed->link.Send(1, asking, length);
        feed->askingPending = true;
        feed->ask = AString();
    }
    feed->link.Send(static_cast<int>(argc), argv, lengths);
    // Send has already copied the words into the client's output buffer, so the arrays may go
    // before the bytes are written.
    delete[] argv;
    delete[] lengths;
    feed->outstanding = true;
    feed->askedAt = now;
    if (!feed->link.Pump()) {
        _DropFeed(feed);
    }
}

void Replication::_TakeFeeds(FeedLink* feed, redisReply* reply) {
    // Nil: nothing new within the block time. Otherwise one [key, entries]
    // per stream that had something; each vault takes its entries.
    if (reply && reply->type == REDIS_REPLY_ARRAY) {
        for (size_t i = 0; i < reply->elements; i++) {
            redisReply* stream = reply->element[i];
            if (!stream || stream->type != REDIS_REPLY_ARRAY || stream->elements < 2 ||
                stream->element[0]->type != REDIS_REPLY_STRING) {
                continue;
            }
            for (size_t v = 0; v < m_Vaults.length(); v++) {
                const AString& key = m_Vaults[v]->FeedKey();
                if (key.length() == stream->element[0]->len &&
                    memcmp(key.chars(), stream->element[0]->str, key.length()) == 0) {
                    m_Vaults[v]->TakeFeed(stream->element[1]);
                    // The vault owns these entries now; the null keeps FreeReply below from
                    // freeing them a second time.
                    stream->element[1] = nullptr;
                    break;
                }
            }
        }
    }
    // Vaults the answer did not name were asked too, and found nothing.
    for (size_t v = 0; v < m_Vaults.length(); v++) {
        // Vaults that took entries above get this null as well, so TakeFeed has to accept one
        // directly after an answer.
        if (_FeedGroup(m_Vaults[v]) == feed->group) {
            m_Vaults[v]->TakeFeed(nullptr);
        }
    }
    RedisLink::FreeReply(reply);
}
