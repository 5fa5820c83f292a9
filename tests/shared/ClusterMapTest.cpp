// A Cluster's routing as the module reads it: a key's slot, the map of a
// CLUSTER SLOTS reply, and the redirections. Replies are parsed from the
// bytes a node sends, by the client library's own reader.
#include "ClusterMap.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <string.h>

namespace {

// Feeds RESP text through hiredis's reader and checks what the cluster code makes of it: which
// slot a key hashes to, which node owns a slot, and what an error reply asks the caller to do.
// ParsedReply turns literal bytes into a redisReply and owns it until the end of its scope, so the
// map and redirect tests work on real reply objects without a server. The slot and address tests
// need only strings.
struct ParsedReply {
    explicit ParsedReply(const char* resp) : reply(nullptr) {
        redisReader* reader = redisReaderCreate();
        // Lengths in the literal must match its bytes: for an incomplete reply the reader still
        // returns REDIS_OK and leaves `parsed` null.
        redisReaderFeed(reader, resp, strlen(resp));
        void* parsed = nullptr;
        EXPECT_EQ(redisReaderGetReply(reader, &parsed), REDIS_OK);
        // The reader has handed the finished reply over by now, so freeing it leaves `parsed`
        // valid for the destructor to free.
        redisReaderFree(reader);
        reply = static_cast<redisReply*>(parsed);
    }
    ~ParsedReply() { freeReplyObject(reply); }
    redisReply* reply;
};

uint16_t SlotOf(const char* key) {
    return KeySlot(key, strlen(key));
}

TEST(KeySlotTest, IsTheCrc16OfTheHashTagOrOfTheWholeKey) {
    // 0x31C3 is 12739, already below 16384, so the modulo leaves it as it is.
    EXPECT_EQ(SlotOf("123456789"), 0x31C3 % 16384);
    EXPECT_EQ(SlotOf("foo"), 12182);
    EXPECT_EQ(SlotOf("{user1000}.following"), SlotOf("{user1000}.followers"));
    EXPECT_EQ(SlotOf("{user1000}.following"), SlotOf("user1000"));
    // An empty tag is none: the whole key counts.
    EXPECT_NE(SlotOf("foo{}{bar}"), SlotOf("bar"));
    // The tag runs from the first '{' to the first '}' after it, so the second '{' belongs to the
    // tag.
    EXPECT_EQ(SlotOf("foo{{bar}}zap"), SlotOf("{bar"));
    EXPECT_EQ(SlotOf("foo{bar}{zap}"), SlotOf("bar"));
    EXPECT_EQ(SlotOf("{test:shared/c0}:d"), SlotOf("{test:shared/c0}:t"));
    EXPECT_EQ(SlotOf("{test:shared/a}b}:d"), SlotOf("{test:shared/a}b}:f"));
}

TEST(ClusterMapTest, TakesTheMastersOfEachRangeAndTheHostOfTheNodeAskedForOneWithout) {
    // Slot 10923 lies in no range. The second range has an empty host and a replica on port 7004
    // after its master.
    ParsedReply slots(
        "*3\r\n"
        "*3\r\n:0\r\n:5460\r\n*3\r\n$9\r\n127.0.0.1\r\n:7000\r\n$2\r\nn1\r\n"
        "*4\r\n:5461\r\n:10922\r\n*3\r\n$0\r\n\r\n:7001\r\n$2\r\nn2\r\n"
        "*3\r\n$9\r\n127.0.0.1\r\n:7004\r\n$2\r\nr2\r\n"
        "*3\r\n:10924\r\n:16383\r\n*3\r\n$8\r\n10.0.0.3\r\n:7002\r\n$2\r\nn3\r\n");
    ClusterMap map;
    ASSERT_TRUE(map.Take(slots.reply, "10.0.0.9:7005"));
    EXPECT_STREQ(map.Owner(0), "127.0.0.1:7000");
    EXPECT_STREQ(map.Owner(5460), "127.0.0.1:7000");
    EXPECT_STREQ(map.Owner(5461), "10.0.0.9:7001");
    EXPECT_STREQ(map.Owner(10922), "10.0.0.9:7001");
    EXPECT_STREQ(map.Owner(10923), "");
    EXPECT_STREQ(map.Owner(16383), "10.0.0.3:7002");
    // Set moves one slot only: slot 1 keeps the owner its range gave it.
    map.Set(10923, "10.0.0.3:7002");
    map.Set(0, "10.0.0.4:7003");
    EXPECT_STREQ(map.Owner(10923), "10.0.0.3:7002");
    EXPECT_STREQ(map.Owner(0), "10.0.0.4:7003");
    EXPECT_STREQ(map.Owner(1), "127.0.0.1:7000");

    ParsedReply refused("-ERR This instance has cluster support disabled\r\n");
    // An error reply is refused and leaves the earlier map in use.
    EXPECT_FALSE(map.Take(refused.reply, "10.0.0.9:7005"));
    EXPECT_STREQ(map.Owner(1), "127.0.0.1:7000");
}

TEST(ClusterMapTest, ConnectsWithoutALookupToAddressesAndSocketsOnly) {
    EXPECT_TRUE(ConnectsWithoutLookup("127.0.0.1:7000"));
    // The port follows the last colon, as an IPv6 address has colons of its own.
    EXPECT_TRUE(ConnectsWithoutLookup("::1:7000"));
    EXPECT_TRUE(ConnectsWithoutLookup("/run/redis/node.sock"));
    EXPECT_FALSE(ConnectsWithoutLookup("redis-node-1:7000"));
    EXPECT_FALSE(ConnectsWithoutLookup("localhost:7000"));
    EXPECT_FALSE(ConnectsWithoutLookup("127.0.0.1"));
}

TEST(ParseRedirectTest, ReadsWhatANodeAnswersInsteadOfRunningACommand) {
    struct Case {
        const char* resp;
        RedisRedirect::Kind kind;
        uint16_t slot;
        const char* address;
    } cases[] = {
        {"-MOVED 3999 127.0.0.1:6381\r\n", RedisRedirect::Moved, 3999, "127.0.0.1:6381"},
        {"-ASK 16383 10.0.0.2:7000\r\n", RedisRedirect::Ask, 16383, "10.0.0.2:7000"},
        {"-MOVED 12 :7001\r\n", RedisRedirect::Moved, 12, "10.1.1.1:7001"},
        {"-TRYAGAIN Multiple keys request during rehashing of slot\r\n", RedisRedirect::TryAgain, 0,
         ""},
        {"-CLUSTERDOWN The cluster is down\r\n", RedisRedirect::Down, 0, ""},
        {"-ERR Function not found\r\n", RedisRedirect::NoFunction, 0, ""},
        {"-COFRIN_ORDER the batch follows change 9 of server 1, Redis holds up to 3\r\n",
         RedisRedirect::OutOfOrder, 0, ""},
        {"-ERR unknown command 'FCALL'\r\n", RedisRedirect::None, 0, ""},
        {"-MOVED x 127.0.0.1:6381\r\n", RedisRedirect::None, 0, ""},
        {"-MOVED 16384 127.0.0.1:6381\r\n", RedisRedirect::None, 0, ""},
        {"-MOVED 5 \r\n", RedisRedirect::None, 0, ""},
        {"+MOVED 5 127.0.0.1:6381\r\n", RedisRedirect::None, 0, ""},
    };
    for (const Case& c : cases) {
        ParsedReply reply(c.resp);
        RedisRedirect r = ParseRedirect(reply.reply, "10.1.1.1:7000");
        EXPECT_EQ(r.kind, c.kind) << c.resp;
        // Slot and address are compared only for the kinds that carry them.
        if (c.kind == RedisRedirect::Moved || c.kind == RedisRedirect::Ask) {
            EXPECT_EQ(r.slot, c.slot) << c.resp;
            EXPECT_STREQ(r.address.chars(), c.address) << c.resp;
        }
    }
}

}  // namespace
