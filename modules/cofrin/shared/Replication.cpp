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
const uint64_t kFeedAnswerTimeoutMs = 200 + 3000;
// A connection with a command unanswered this long is taken for dead (a
// frozen Redis keeps the socket open).
const uint64_t kAnswerTimeoutMs = 3000;
const uint64_t kFirstRetryMs = 100;
// A Sentinel that does not answer in this time is passed over for the next.
const uint64_t kSentinelTimeoutMs = 1000;
const uint64_t kLastRetryMs = 2000;

}  // namespace

uint64_t MonotonicMilliseconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

namespace {
Replication g_Replication;
}

Replication& Replication::Get() {
    return g_Replication;
}

Replication::Replication()
    : m_Configured(false),
      m_TokenSettled(false),
      m_SentinelTurn(0),
      m_SentinelAskedAt(0),
      m_FeedOutstanding(false),
      m_FeedAuthPending(false),
      m_FeedAskedAt(0),
      m_NextSerial(1),
      m_Loaded(false),
      m_Claimed(false),
      m_ClaimOutstanding(false),
      m_RefusalLogged(false),
      m_OutageLogged(false),
      m_EverConnected(false),
      m_AuthLogged(false),
      m_RetryAt(0),
      m_Backoff(kFirstRetryMs),
      m_ClaimAt(0),
      m_ProgressAt(0) {
    m_IdText[0] = '\0';
}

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
    char token[96];
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    SafeSprintf(token, sizeof(token), "%d-%ld-%ld-%llx", static_cast<int>(getpid()),
                static_cast<long>(ts.tv_sec), static_cast<long>(ts.tv_nsec),
                static_cast<unsigned long long>(HybridClock::WallMilliseconds()));
    m_Token = AString(token);
    size_t length = settings.nameSpace.length() + 32;
    char* key = new char[length];
    SafeSprintf(key, length, "{%s}:server:%d", settings.nameSpace.chars(), settings.id);
    m_ClaimKey = AString(key);
    delete[] key;
}

void Replication::_SettleToken(const char* vaultPath, const char* name) {
    if (m_TokenSettled) {
        return;
    }
    m_TokenSettled = true;
    // The vault directory: the path less "<name>.vault".
    size_t pathLength = strlen(vaultPath), tail = strlen(name) + strlen(".vault");
    if (pathLength < tail) {
        return;
    }
    AString directory(vaultPath, pathLength - tail);
    AString path = Concat(directory.chars(), "shared.token");
    char text[80];
    int fd = open(path.chars(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got = read(fd, text, sizeof(text) - 1);
        close(fd);
        if (got > 0) {
            m_Token = AString(text, static_cast<size_t>(got));
            return;
        }
    }
    fd = open(path.chars(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t put = write(fd, m_Token.chars(), m_Token.length());
        (void)put;
        close(fd);
    }
}

SharedVault* Replication::Attach(Cofrin* vault, const char* name, JournalSync sync) {
    _SettleToken(vault->GetFilename(), name);
    m_Clock.ReadWall();
    SharedVault* shared = new SharedVault(*this, vault, name, m_NextSerial++);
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
            m_Vaults[i] = m_Vaults[m_Vaults.length() - 1];
            m_Vaults.shrinkTo(m_Vaults.length() - 1);
            return;
        }
    }
}

void Replication::DetachAll() {
    while (m_Vaults.length()) {
        Detach(m_Vaults[0]->Vault());
    }
    if (m_Claimed && m_Link.Open()) {
        // Best effort, written if the socket takes it now; otherwise the id
        // frees itself when its time runs out.
        const char* argv[5] = {"FCALL", "cofrin_release", "1", m_ClaimKey.chars(), m_Token.chars()};
        size_t lengths[5] = {5, 14, 1, m_ClaimKey.length(), m_Token.length()};
        m_Link.Send(5, argv, lengths);
        m_Link.Pump();
    }
    m_Link.Drop();
    _DropFeeds();
    m_Tags.clear();
    m_Loaded = m_Claimed = m_ClaimOutstanding = false;
}

SharedVault* Replication::_Find(uint32_t serial) {
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        if (m_Vaults[i]->Serial() == serial) {
            return m_Vaults[i];
        }
    }
    return nullptr;
}

void Replication::Send(const ReplyTag& tag, int argc, const char** argv, const size_t* lengths) {
    if (m_Tags.empty()) {
        m_ProgressAt = MonotonicMilliseconds();
    }
    m_Link.Send(argc, argv, lengths);
    m_Tags.append(tag);
}

void Replication::SendFormatted(const ReplyTag& tag, const char* command, size_t length) {
    if (m_Tags.empty()) {
        m_ProgressAt = MonotonicMilliseconds();
    }
    m_Link.SendFormatted(command, length);
    m_Tags.append(tag);
}

void Replication::Fail(const char* why) {
    _Lost(why);
}

void Replication::_Lost(const char* why) {
    if (!m_OutageLogged) {
        m_OutageLogged = true;
        VaultLog(
            "shared vaults: lost Redis at %s (%s); changes wait in the outbox until it is "
            "back\n",
            *_Target() ? _Target() : m_Settings.address.chars(), why);
    }
    m_Link.Drop();
    _DropFeeds();
    // Sentinel is asked again at the next connect: the master may be
    // another by then.
    m_Master = AString("");
    m_Tags.clear();
    m_Loaded = m_Claimed = m_ClaimOutstanding = false;
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        m_Vaults[i]->Disconnected();
    }
    uint64_t now = MonotonicMilliseconds();
    m_RetryAt = now + m_Backoff;
    m_Backoff = m_Backoff * 2 > kLastRetryMs ? kLastRetryMs : m_Backoff * 2;
}

const char* Replication::_Target() const {
    return m_Settings.sentinelMaster.empty() ? m_Settings.address.chars() : m_Master.chars();
}

bool Replication::_AskSentinel(uint64_t now) {
    if (!m_Master.empty()) {
        return true;
    }
    if (m_Sentinel.Open()) {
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
    // The Sentinels' addresses, comma-separated: this turn's.
    const char* list = m_Settings.address.chars();
    size_t count = 1;
    for (const char* p = list; *p; p++) {
        count += *p == ',';
    }
    const char* start = list;
    for (size_t i = 0; i < m_SentinelTurn % count; i++) {
        start = strchr(start, ',') + 1;
    }
    const char* end = strchr(start, ',');
    AString address(start, end ? static_cast<size_t>(end - start) : strlen(start));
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

void Replication::_Connect(uint64_t now) {
    if (now < m_RetryAt) {
        return;
    }
    if (!m_Settings.sentinelMaster.empty() && !_AskSentinel(now)) {
        return;
    }
    if (!m_Link.Connect(_Target())) {
        _Lost(m_Link.Error());
        return;
    }
    if (_SendAuth(m_Link)) {
        ReplyTag auth = {ReplyTag::Auth, false, 0, 0, 0};
        m_Tags.append(auth);
        m_ProgressAt = now;
    }
    const char* script = SharedScript();
    const char* argv[4] = {"FUNCTION", "LOAD", "REPLACE", script};
    size_t lengths[4] = {8, 4, 7, strlen(script)};
    ReplyTag tag = {ReplyTag::Load, false, 0, 0, 0};
    Send(tag, 4, argv, lengths);
    _SendClaim();
}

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

void Replication::_SendClaim() {
    char ttl[24];
    SafeSprintf(ttl, sizeof(ttl), "%llu", static_cast<unsigned long long>(kClaimTtlMs));
    const char* argv[6] = {"FCALL", "cofrin_claim", "1", m_ClaimKey.chars(), m_Token.chars(), ttl};
    size_t lengths[6] = {5, 12, 1, m_ClaimKey.length(), m_Token.length(), strlen(ttl)};
    ReplyTag tag = {ReplyTag::Claim, false, 0, 0, 0};
    Send(tag, 6, argv, lengths);
    m_ClaimOutstanding = true;
    m_ClaimAt = MonotonicMilliseconds() + kClaimRenewMs;
}

void Replication::_Dispatch(redisReply* reply) {
    ReplyTag tag = m_Tags.popFront();
    m_ProgressAt = MonotonicMilliseconds();
    switch (tag.kind) {
        case ReplyTag::Auth: {
            bool refused = reply->type == REDIS_REPLY_ERROR;
            if (refused && !m_AuthLogged) {
                // The reply, not the password.
                m_AuthLogged = true;
                VaultLog(
                    "shared vaults: Redis at %s refused the login (%s); check "
                    "cofrin_shared_user and cofrin_shared_password\n",
                    _Target(), reply->str);
            }
            RedisLink::FreeReply(reply);
            if (refused) {
                _Lost("the login was refused");
            }
            return;
        }
        case ReplyTag::Load:
            if (reply->type == REDIS_REPLY_ERROR) {
                VaultLog(
                    "shared vaults: Redis at %s would not load the functions (%s); Redis 7 "
                    "or later is needed\n",
                    m_Settings.address.chars(), reply->str);
                RedisLink::FreeReply(reply);
                _Lost("no functions");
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
            RedisLink::FreeReply(reply);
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
    uint64_t now = MonotonicMilliseconds();
    m_Clock.ReadWall();
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        m_Vaults[i]->FlushIfDue(now);
    }
    if (!m_Link.Open()) {
        _Connect(now);
        if (!m_Link.Open()) {
            return;
        }
    }
    if (!m_Link.Pump()) {
        _Lost(m_Link.Error());
        return;
    }
    WorkBudget budget(kStepBudgetNs);
    while (!m_Tags.empty()) {
        redisReply* reply = m_Link.NextReply();
        if (!reply) {
            break;
        }
        _Dispatch(reply);
        if (!m_Link.Open()) {
            return;
        }
    }
    if (!m_Link.Open()) {
        _Lost(m_Link.Error());
        return;
    }
    if (!m_ClaimOutstanding && now >= m_ClaimAt) {
        _SendClaim();
    }
    if (Ready()) {
        _ReadFeeds(now);
        for (size_t i = 0; i < m_Vaults.length(); i++) {
            m_Vaults[i]->Drive(now);
        }
    }
    for (size_t i = 0; i < m_Vaults.length() && budget.More(); i++) {
        m_Vaults[i]->ApplySome(budget);
    }
    if (!m_Tags.empty() && MonotonicMilliseconds() > m_ProgressAt + kAnswerTimeoutMs) {
        _Lost("no answer for 3 s");
        return;
    }
    if (!m_Link.Pump()) {
        _Lost(m_Link.Error());
        return;
    }
    if (Ready()) {
        _PumpFeeds(now);
    }
}

void Replication::_DropFeeds() {
    m_FeedLink.Drop();
    m_FeedAuthPending = false;
    if (m_FeedOutstanding) {
        for (size_t i = 0; i < m_Vaults.length(); i++) {
            m_Vaults[i]->TakeFeed(nullptr);
        }
    }
    m_FeedOutstanding = false;
}

void Replication::_ReadFeeds(uint64_t now) {
    if (!m_FeedOutstanding || !m_FeedLink.Open()) {
        return;
    }
    if (!m_FeedLink.Pump()) {
        _DropFeeds();
        return;
    }
    redisReply* reply = m_FeedLink.NextReply();
    if (reply && m_FeedAuthPending) {
        m_FeedAuthPending = false;
        bool refused = reply->type == REDIS_REPLY_ERROR;
        RedisLink::FreeReply(reply);
        if (refused) {
            _DropFeeds();
            return;
        }
        reply = m_FeedLink.NextReply();
    }
    if (!reply) {
        if (!m_FeedLink.Open() || now > m_FeedAskedAt + kFeedAnswerTimeoutMs) {
            _DropFeeds();
        }
        return;
    }
    m_FeedOutstanding = false;
    _TakeFeeds(reply);
}

void Replication::_PumpFeeds(uint64_t now) {
    if (!m_FeedLink.Open()) {
        if (!m_FeedLink.Connect(_Target())) {
            return;
        }
        m_FeedAuthPending = _SendAuth(m_FeedLink);
    }
    if (!m_FeedLink.Pump()) {
        _DropFeeds();
        return;
    }
    if (m_FeedOutstanding) {
        return;
    }
    // XREAD COUNT 256 BLOCK 200 STREAMS key... id...
    size_t wanted = 0;
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        wanted += m_Vaults[i]->WantsFeed();
    }
    if (!wanted) {
        return;
    }
    size_t argc = 6 + 2 * wanted;
    const char** argv = new const char*[argc];
    size_t* lengths = new size_t[argc];
    const char* head[6] = {"XREAD", "COUNT", "256", "BLOCK", kFeedBlockMs, "STREAMS"};
    for (size_t i = 0; i < 6; i++) {
        argv[i] = head[i];
        lengths[i] = strlen(head[i]);
    }
    size_t k = 6;
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        if (m_Vaults[i]->WantsFeed()) {
            argv[k] = m_Vaults[i]->FeedKey().chars();
            lengths[k] = m_Vaults[i]->FeedKey().length();
            argv[k + wanted] = m_Vaults[i]->FeedPosition();
            lengths[k + wanted] = strlen(argv[k + wanted]);
            k++;
        }
    }
    for (size_t i = 0; i < m_Vaults.length(); i++) {
        if (m_Vaults[i]->WantsFeed()) {
            m_Vaults[i]->FeedAsked();
        }
    }
    m_FeedLink.Send(static_cast<int>(argc), argv, lengths);
    delete[] argv;
    delete[] lengths;
    m_FeedOutstanding = true;
    m_FeedAskedAt = now;
    if (!m_FeedLink.Pump()) {
        _DropFeeds();
    }
}

void Replication::_TakeFeeds(redisReply* reply) {
    // Nil: nothing new within the block time. Otherwise one [key, entries]
    // per stream that had something; each vault takes its entries.
    if (reply->type == REDIS_REPLY_ARRAY) {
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
                    stream->element[1] = nullptr;
                    break;
                }
            }
        }
    }
    // Vaults the answer did not name were asked too, and found nothing.
    for (size_t v = 0; v < m_Vaults.length(); v++) {
        m_Vaults[v]->TakeFeed(nullptr);
    }
    RedisLink::FreeReply(reply);
}
