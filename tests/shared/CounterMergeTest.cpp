// A counter as a server's copy merges it: records read from the feed meet
// the copy's state and the increments it has not had acknowledged, and the
// state survives a restart in the ".shared" file. The cases both sides
// settle alike are in counter_merges.txt, which the "apply" case of
// shared.sh also runs through Redis's function.
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include "Cofrin.h"
#include "CounterState.h"
#include "Replication.h"
#include "SharedFile.h"
#include "SharedVault.h"
#include "TempDirTest.h"

namespace {

std::string Padded(const std::string& version) {
    return std::string(16 - version.size(), '0') + version;
}

std::string Hex8(long long v) {
    char text[16];
    snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(v));
    return text;
}

// The record a state of counter_merges.txt's notation stands for.
std::string RecordOf(const std::string& n) {
    char kind = n[0];
    std::string body = n.substr(2), head = body.substr(0, body.find('=')), value;
    if (body.find('=') != std::string::npos) {
        value = body.substr(body.find('=') + 1);
    }
    std::string version = head.substr(0, head.find('/')), tail = value;
    if (kind == 'c') {
        tail = Padded(head.substr(head.find('/') + 1)) + ":" + value;
    } else if (kind == 'k') {
        std::stringstream parts(head.substr(head.find('+') + 1));
        std::string field;
        std::getline(parts, field, ',');
        tail = Padded(head.substr(head.find('/') + 1, head.find('+') - head.find('/') - 1)) +
               Hex8(std::stoll(field));
        while (std::getline(parts, field, ',')) {
            tail += Padded(field.substr(0, field.find('*'))) +
                    Hex8(std::stoll(field.substr(field.find('*') + 1)));
        }
        tail += ":" + value;
    }
    return Padded(version) + Padded(version) + kind + "7:" + tail;
}

// A server's copy of shared/c, not connected: what it reads from the feed
// is handed to it here.
class Copy {
public:
    Copy(const std::string& dir, int id) {
        SharedSettings s;
        s.address = AString("/nonexistent/redis.sock");
        s.id = id;
        s.nameSpace = AString("t");
        replication_.Configure(s);
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/shared").c_str(), 0700);
        vault_.reset(new Cofrin((dir + "/shared/c.vault").c_str()));
        vault_->Open();
        shared_ = replication_.Attach(vault_.get(), "shared/c", kDefaultJournalSync);
    }
    ~Copy() { replication_.DetachAll(); }

    // The feed's next entry: one change of `key` to `record`.
    void Feed(const std::string& key, const std::string& record) {
        std::string id = std::to_string(++fed_) + "-0";
        std::string resp = "*1\r\n*2\r\n$" + std::to_string(id.size()) + "\r\n" + id +
                           "\r\n*2\r\n$" + std::to_string(key.size()) + "\r\n" + key + "\r\n$" +
                           std::to_string(record.size()) + "\r\n" + record + "\r\n";
        redisReader* reader = redisReaderCreate();
        redisReaderFeed(reader, resp.data(), resp.size());
        void* reply = nullptr;
        ASSERT_EQ(redisReaderGetReply(reader, &reply), REDIS_OK);
        redisReaderFree(reader);
        shared_->TakeFeed(static_cast<redisReply*>(reply));
        Step();
    }
    // A frame's replication work, Redis away.
    void Step() {
        WorkBudget budget(1000000000);
        shared_->ApplySome(budget);
    }
    std::string Value(const char* key) { return vault_->GetValue(key); }
    Cofrin& Vault() { return *vault_; }

private:
    Replication replication_;
    std::unique_ptr<Cofrin> vault_;
    SharedVault* shared_;
    unsigned fed_ = 0;
};

class CounterMergeTest : public TempDirTest {};

struct MergeCase {
    std::string name, sides, before, change, value;
};

std::vector<MergeCase> MergeCases() {
    std::ifstream in(COFRIN_COUNTER_MERGES);
    std::vector<MergeCase> cases;
    for (std::string line; std::getline(in, line);) {
        MergeCase c;
        std::istringstream words(line);
        if (line.empty() || line[0] == '#' ||
            !(words >> c.name >> c.sides >> c.before >> c.change >> c.value)) {
            continue;
        }
        cases.push_back(c);
    }
    return cases;
}

TEST_F(CounterMergeTest, AFedRecordMeetsTheCopysCounterAsRedisSettlesIt) {
    std::vector<MergeCase> cases = MergeCases();
    ASSERT_GE(cases.size(), 8u);
    for (const MergeCase& c : cases) {
        if (c.sides != "both") {
            continue;
        }
        Copy copy(Path(c.name), 9);
        copy.Feed("hits", RecordOf(c.before));
        copy.Feed("hits", RecordOf(c.change));
        EXPECT_EQ(copy.Value("hits"), c.value == "-" ? "" : c.value) << c.name;
    }
}

// The copy's own increments that Redis has not acknowledged stay in its
// value whatever the feed brings before them, as Redis will add them.
TEST_F(CounterMergeTest, IncrementsNotYetAcknowledgedStayAgainstTheFeed) {
    struct {
        const char* name;
        // Fed after the copy's own two adds of 1 and 2; "F" stands for the
        // milliseconds and counter of a version newer than theirs.
        const char* record;
        const char* value;
    } cases[] = {
        // Redis's state from before the adds, on the same base.
        {"an-older-record", "k@c02/a01+5,c02*3=8", "11"},
        // Another server set it before the adds reached Redis: they count
        // on its set.
        {"a-set-meanwhile", "v@d03=40", "43"},
        {"a-removal-meanwhile", "t@d03", "3"},
        // A set newer than the adds overrides them.
        {"a-later-set", "v@F03=40", "40"},
        // Another server's increment on the same base.
        {"another-part", "k@F03/a01+5,c02*3,F03*10=18", "21"},
    };
    uint64_t later = (HybridClock::WallMilliseconds() + 60000) << 8;
    char future[16];
    snprintf(future, sizeof(future), "%llx", static_cast<unsigned long long>(later));
    for (const auto& c : cases) {
        Copy copy(Path(c.name), 1);
        copy.Feed("hits", RecordOf("k@c02/a01+5,c02*3=8"));
        std::string notation = c.record;
        for (size_t at; (at = notation.find('F')) != std::string::npos;) {
            notation.replace(at, 1, future);
        }
        copy.Vault().Add("hits", 1);
        copy.Vault().Add("hits", 2);
        copy.Step();
        ASSERT_EQ(copy.Value("hits"), "11") << c.name;
        copy.Feed("hits", RecordOf(notation));
        EXPECT_EQ(copy.Value("hits"), c.value) << c.name;
    }
}

// A copy's own set newer than all a record holds is on its way to Redis,
// which will take it: the record changes nothing.
TEST_F(CounterMergeTest, AnOwnSetNewerThanTheRecordStays) {
    Copy copy(Path("own-set"), 1);
    copy.Feed("hits", RecordOf("k@c02/a01+5,c02*3=8"));
    copy.Vault().SetValue("hits", "100");
    copy.Vault().Add("hits", 1);
    copy.Step();
    copy.Feed("hits", RecordOf("k@d02/a01+5,d02*4=9"));
    EXPECT_EQ(copy.Value("hits"), "101");
}

// Reopened, the copy reads its state back and its own changes again from
// the outbox: those the state holds already change nothing, an older set
// of its own included.
TEST_F(CounterMergeTest, AReopenedCopyKeepsItsCounters) {
    std::string dir = Path("reopened");
    {
        Copy copy(dir, 1);
        copy.Vault().SetValue("hits", "100");
        copy.Step();
    }
    // The set's version, which another server's increment builds on.
    SharedFileState state;
    VersionMap versions;
    ByteBuffer records;
    ASSERT_TRUE(
        ReadSharedFile((dir + "/shared/c.shared").c_str(), &state, &versions, nullptr, &records));
    char set[24], later[24];
    snprintf(set, sizeof(set), "%llx",
             static_cast<unsigned long long>(versions.find(CharsAndLength("hits"))->value.value));
    snprintf(later, sizeof(later), "%llx",
             static_cast<unsigned long long>((HybridClock::WallMilliseconds() + 60000) << 8));
    std::string theirs =
        RecordOf(std::string("k@") + later + "03/" + set + "+100," + later + "03*10=110");
    {
        Copy copy(dir, 1);
        copy.Feed("hits", theirs);
        copy.Vault().Add("hits", 1);
        copy.Step();
        ASSERT_EQ(copy.Value("hits"), "111");
    }
    Copy copy(dir, 1);
    copy.Step();
    copy.Feed("hits", theirs);
    EXPECT_EQ(copy.Value("hits"), "111");
    copy.Vault().Add("hits", 2);
    copy.Step();
    EXPECT_EQ(copy.Value("hits"), "113");
}

TEST_F(CounterMergeTest, CountersSurviveTheSharedFile) {
    std::string path = Path("c.shared");
    SharedFileState state;
    state.id = 2;
    VersionMap versions;
    CounterMap counters;
    CounterMap::Insert at = counters.findForAdd(CharsAndLength("hits"));
    ASSERT_TRUE(counters.add(at, CharsAndLength("hits")));
    at->value.Reset(0xa01, 5);
    ASSERT_TRUE(at->value.Increment(0xc02, 3));
    ASSERT_TRUE(at->value.Increment(0xd01, -1));
    OutboxRecord r = {'i', 1, 0xd01, 7, -1, "hits", 4, "7", 1};
    ByteBuffer records;
    AppendOutboxRecord(&records, r);
    ASSERT_TRUE(WriteSharedFile(path.c_str(), state, versions, &counters, records.data(),
                                records.length()));

    CounterMap read;
    ByteBuffer readRecords;
    ASSERT_TRUE(ReadSharedFile(path.c_str(), &state, &versions, &read, &readRecords));
    CounterMap::Result hits = read.find(CharsAndLength("hits"));
    ASSERT_TRUE(hits.found());
    EXPECT_EQ(hits->value.baseVersion, 0xa01u);
    EXPECT_EQ(hits->value.Value(), 7u);
    ASSERT_EQ(hits->value.Count(), 2u);
    EXPECT_EQ(hits->value.Find(1)->version, 0xd01u);
    EXPECT_EQ(hits->value.Find(1)->sum, static_cast<uint32_t>(-1));
    EXPECT_EQ(readRecords.length(), records.length());

    // A file written before counters kept their state: the same less them.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t counted = bytes.size() - records.length() - (4 + 1 + 4 + 8 + 4 + 1 + 2 * 12);
    std::string old = bytes.substr(0, counted) + bytes.substr(bytes.size() - records.length());
    old[7] = '1';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << old;
    CounterMap none;
    readRecords.clear();
    ASSERT_TRUE(ReadSharedFile(path.c_str(), &state, &versions, &none, &readRecords));
    EXPECT_EQ(none.elements(), 0u);
    EXPECT_EQ(readRecords.length(), records.length());
}

}  // namespace
