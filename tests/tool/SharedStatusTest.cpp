// shared status: the outbox, the lag and the last sync of shared vaults, read
// from the .shared file a server leaves beside each.

#include <time.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ByteBuffer.h"
#include "OutboxRecord.h"
#include "SharedFile.h"
#include "ToolTestSupport.h"

namespace {

using namespace tt;

class SharedStatusTest : public ToolTest {
protected:
    // A file as a server leaves it: changes 1..5, Redis having acknowledged
    // up to 3, `tail` appended (a torn record, say).
    void WriteShared(const std::string& path, const std::string& tail = "") {
        SharedFileState state;
        state.id = 3;
        state.epoch = AString("3-abc-1");
        state.feedNumber = 42;
        state.feedId = AString("1700000000000-0");
        state.lastSeq = 5;
        ByteBuffer records;
        for (uint64_t seq = 1; seq <= 5; seq++) {
            OutboxRecord r = {'s', seq, seq << 16 | 3, 100, 0, "k", 1, "v", 1};
            AppendOutboxRecord(&records, r);
        }
        int32_t synced = static_cast<int32_t>(time(nullptr)) - 30;
        OutboxRecord ack = {'a', 3, 0, synced, 0, "", 0, "", 0};
        AppendOutboxRecord(&records, ack);
        records.append(tail.data(), tail.size());
        VersionMap versions;
        CounterMap counters;
        CounterMap::Insert hits = counters.findForAdd(CharsAndLength("hits"));
        ASSERT_TRUE(counters.add(hits, CharsAndLength("hits")));
        ASSERT_TRUE(WriteSharedFile(path.c_str(), state, versions, &counters, records.data(),
                                    records.length()));
    }
};

TEST_F(SharedStatusTest, ShowsTheOutboxTheLagAndTheLastSync) {
    WriteShared(Path("bans.shared"), std::string("\x73\x01\x02", 3));
    WriteFile(vault_, "");
    for (const std::string& path : {Path("bans.vault"), Path("bans.shared"), dir_}) {
        ToolRun r = RunArgs({"shared", "status", path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("bans.shared\n  server id     3\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  outbox        2 changes not acknowledged by Redis; 3 "
                             "acknowledged ones kept for a failover\n"),
                  std::string::npos)
            << r.out;
        // The acknowledgement is 30 s old when written; a loaded machine may
        // take a few seconds more to run the tool.
        EXPECT_TRUE(std::regex_search(r.out, std::regex(R"( \(3\d s ago\)\n)"))) << r.out;
        EXPECT_TRUE(std::regex_search(
            r.out, std::regex("  lag           2 changes, waiting since at least 3\\d s ago\n")))
            << r.out;
        EXPECT_NE(r.out.find("  last change   sequence number 5, Redis has 3\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("  feed          change 42 applied (entry 1700000000000-0)\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("  counters      1 keys\n"), std::string::npos) << r.out;
    }
}

TEST_F(SharedStatusTest, RefusesWhatItCannotRead) {
    WriteFile(Path("plain.shared"), "not ours");
    EXPECT_EQ(RunArgs({"shared", "status", Path("plain.shared")}).status, 1);
    EXPECT_EQ(RunArgs({"shared", "status", vault_}).status, 1);
    EXPECT_EQ(RunArgs({"shared", "list", dir_}).status, 64);
}

}  // namespace
