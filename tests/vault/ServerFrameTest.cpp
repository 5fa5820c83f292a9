// The frame's list of work: order, no doubles, room, and work that removes
// itself or another while the frame runs.

#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "ServerFrame.h"

namespace {

std::string g_Ran;
int64_t g_Times[2];

void A(int64_t now) {
    g_Ran += "a";
    g_Times[0] = now;
}
void B(int64_t now) {
    g_Ran += "b";
    g_Times[1] = now;
}
void C(int64_t) {
    g_Ran += "c";
}
void SelfRemoving(int64_t) {
    g_Ran += "s";
    RemoveFrameWork(SelfRemoving);
}

class ServerFrameTest : public ::testing::Test {
protected:
    void SetUp() override { g_Ran.clear(); }
    void TearDown() override {
        for (FrameWork w : {A, B, C, SelfRemoving}) {
            RemoveFrameWork(w);
        }
    }
};

TEST_F(ServerFrameTest, RunsEachWorkOnceInTheOrderAddedWithOneClockReading) {
    ASSERT_TRUE(AddFrameWork(B));
    ASSERT_TRUE(AddFrameWork(A));
    ASSERT_TRUE(AddFrameWork(B));  // there already: stays second in line
    int64_t before = CoarseMonotonicNow();
    RunServerFrame();
    EXPECT_EQ(g_Ran, "ba");
    EXPECT_EQ(g_Times[0], g_Times[1]);
    EXPECT_GE(g_Times[0], before);
    RemoveFrameWork(B);
    RemoveFrameWork(C);  // not there: nothing
    RunServerFrame();
    EXPECT_EQ(g_Ran, "baa");
}

TEST_F(ServerFrameTest, WorkThatRemovesItselfDoesNotMakeTheNextOneWait) {
    ASSERT_TRUE(AddFrameWork(A));
    ASSERT_TRUE(AddFrameWork(SelfRemoving));
    ASSERT_TRUE(AddFrameWork(C));
    RunServerFrame();
    RunServerFrame();
    EXPECT_EQ(g_Ran,
              "asc"
              "ac");
}

TEST_F(ServerFrameTest, TheListHasRoomForAFixedNumber) {
    // Distinct functions to fill it: lambdas without captures.
    FrameWork fill[] = {
        [](int64_t) {}, [](int64_t) {}, [](int64_t) {}, [](int64_t) {},
        [](int64_t) {}, [](int64_t) {}, [](int64_t) {}, [](int64_t) {},
    };
    static_assert(sizeof(fill) / sizeof(fill[0]) == kMaxFrameWork, "one per place");
    for (FrameWork w : fill) {
        ASSERT_TRUE(AddFrameWork(w));
    }
    EXPECT_FALSE(AddFrameWork(A));
    EXPECT_TRUE(AddFrameWork(fill[3]));  // there already
    for (FrameWork w : fill) {
        RemoveFrameWork(w);
    }
    EXPECT_TRUE(AddFrameWork(A));
    EXPECT_FALSE(AddFrameWork(nullptr));
}

}  // namespace
