// The frame compiled into this test with hooks of the test's own, so that
// hook calls, the slots and MF_LogError are seen directly.

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "FakeHost.h"
#include "HostFunctionNames.h"
#include "zarvomodule.h"

// Slots the module only stores; the frame defines them.
extern void* g_fn_GetPlayerTeam;
extern void* g_fn_GetEngineFuncs;

namespace {
int g_AttachHooks = 0;
int g_UnloadedHooks = 0;
int g_DetachHooks = 0;
}  // namespace

void OnZarvoAttach() {
    g_AttachHooks++;
}

void OnPluginsUnloaded() {
    g_UnloadedHooks++;
}

void OnZarvoDetach() {
    g_DetachHooks++;
}

namespace {

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override { g_AttachHooks = g_UnloadedHooks = g_DetachHooks = 0; }
};

TEST_F(FrameTest, AttachHookRunsOncePerSuccessfulAttach) {
    FakeHost host;
    ASSERT_EQ(ZARVO_Attach(&FakeHost::Lookup), ZARVO_OK);
    EXPECT_EQ(g_AttachHooks, 1);
    ASSERT_EQ(ZARVO_Attach(&FakeHost::Lookup), ZARVO_OK);
    EXPECT_EQ(g_AttachHooks, 2);
}

TEST_F(FrameTest, RefusedAttachRunsNoHook) {
    {
        FakeHost host({"GetPlayerTeamID"});
        EXPECT_EQ(ZARVO_Attach(&FakeHost::Lookup), ZARVO_FUNC_NOT_PRESENT);
    }
    EXPECT_EQ(ZARVO_Attach(nullptr), ZARVO_PARAM);
    EXPECT_EQ(g_AttachHooks, 0);
}

TEST_F(FrameTest, EveryPluginsUnloadedAndDetachRunsItsHook) {
    ZARVO_PluginsUnloaded();
    ZARVO_PluginsUnloaded();
    EXPECT_EQ(g_UnloadedHooks, 2);
    ZARVO_PluginsUnloading();
    EXPECT_EQ(g_DetachHooks, 0);
    EXPECT_EQ(ZARVO_Detach(), ZARVO_OK);
    EXPECT_EQ(g_DetachHooks, 1);
    EXPECT_EQ(g_UnloadedHooks, 2);
    EXPECT_EQ(g_DetachHooks, 1);
    EXPECT_EQ(g_AttachHooks, 0);
}

TEST_F(FrameTest, RefusedAttachKeepsTheSlotsFilledSoFar) {
    void* sentinel = reinterpret_cast<void*>(0x1234);
    g_fn_GetPlayerTeam = sentinel;
    g_fn_RealToCell = reinterpret_cast<PFN_REAL_TO_CELL>(sentinel);
    g_fn_GetAmxString = nullptr;
    FakeHost host({"GetPlayerTeamID"});
    ASSERT_EQ(ZARVO_Attach(&FakeHost::Lookup), ZARVO_FUNC_NOT_PRESENT);
    EXPECT_EQ(g_fn_RequestFunction, &FakeHost::Lookup);
    EXPECT_NE(g_fn_GetAmxString, nullptr);  // bound before the missing name
    // Never asked for: what they held stays.
    EXPECT_EQ(g_fn_GetPlayerTeam, sentinel);
    EXPECT_EQ(reinterpret_cast<void*>(g_fn_RealToCell), sentinel);
}

TEST_F(FrameTest, MissingOptionalNameIsStoredAsNull) {
    g_fn_GetEngineFuncs = reinterpret_cast<void*>(0x1234);
    FakeHost host({"GetEngineFuncs"});
    ASSERT_EQ(ZARVO_Attach(&FakeHost::Lookup), ZARVO_OK);
    EXPECT_EQ(g_fn_GetEngineFuncs, nullptr);
    EXPECT_EQ(g_AttachHooks, 1);
}

class LogErrorTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        ASSERT_EQ(ZARVO_Attach(&FakeHost::Lookup), ZARVO_OK);
    }
    FakeHost host_;
};

TEST_F(LogErrorTest, PassesTheMessageWithTheLogTag) {
    AMX* amx = reinterpret_cast<AMX*>(0x5678);
    MF_LogError(amx, AMX_ERR_NATIVE, "Invalid vault id: %d\n", -1);
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_EQ(host_.errors[0].amx, amx);
    EXPECT_EQ(host_.errors[0].err, AMX_ERR_NATIVE);
    EXPECT_EQ(host_.errors[0].fmt, "[%s] %s");
    EXPECT_EQ(host_.errors[0].tag, "Cofrin");
    EXPECT_EQ(host_.errors[0].text, "Invalid vault id: -1\n");
}

TEST_F(LogErrorTest, ServerLogLinesCarryTheLogTag) {
    MF_Log("journal %s: %s\n", "a.journal", "No space left on device");
    ASSERT_EQ(host_.lines.size(), 1u);
    EXPECT_EQ(host_.lines[0].fmt, "[%s] %s");
    EXPECT_EQ(host_.lines[0].tag, "Cofrin");
    EXPECT_EQ(host_.lines[0].text, "journal a.journal: No space left on device\n");
    EXPECT_TRUE(host_.errors.empty());
}

TEST_F(LogErrorTest, CutsLongMessagesAt3070Characters) {
    struct Case {
        size_t length, delivered;
    } cases[] = {{3069, 3069}, {3070, 3070}, {3071, 3070}, {5000, 3070}};
    for (const Case& c : cases) {
        std::string message(c.length, 'x');
        for (size_t i = 0; i < message.size(); i += 100) {
            message[i] = char('a' + (i / 100) % 26);  // a cut in the wrong place shows
        }
        host_.errors.clear();
        MF_LogError(nullptr, AMX_ERR_NATIVE, "%s", message.c_str());
        ASSERT_EQ(host_.errors.size(), 1u);
        EXPECT_EQ(host_.errors[0].text, message.substr(0, c.delivered)) << c.length;
    }
}

TEST(AllocationTest, NewGivesZeroFilledMemory) {
    // Fill a block and free it, so the allocator is likely to hand the same
    // memory back: it must come back zeroed all the same.
    for (int round = 0; round < 2; round++) {
        unsigned char* block = new unsigned char[4096];
        for (int i = 0; i < 4096; i++) {
            ASSERT_EQ(block[i], 0) << "byte " << i << ", round " << round;
        }
        memset(block, 0xAB, 4096);
        delete[] block;
    }
    struct Pod {
        int a;
        char b[60];
    };
    Pod* pod = new Pod;  // default-initialised: nothing but the operator zeroes it
    EXPECT_EQ(pod->a, 0);
    EXPECT_EQ(pod->b[59], 0);
    delete pod;
}

TEST(AllocationTest, ZeroBytesAndNullPointers) {
    void* p = ::operator new(0);
    EXPECT_NE(p, nullptr);  // what calloc(1, 0) gives on this C library
    ::operator delete(p);
    ::operator delete(nullptr);
    ::operator delete[](nullptr);
    int* none = nullptr;
    delete none;
    delete[] none;
}

// Where the death test's allocation goes: a compiler may drop an allocation
// that nothing uses, and then nothing would die.
void* volatile g_Allocated;

TEST(AllocationDeathTest, ExhaustionEndsTheProcess) {
    EXPECT_DEATH(g_Allocated = ::operator new(size_t(-1)), "OUT OF MEMORY");
}

extern "C" void __cxa_pure_virtual();

TEST(PureVirtualDeathTest, ACallThroughABrokenVtableEndsTheProcess) {
    EXPECT_DEATH(__cxa_pure_virtual(), "PURE VIRTUAL CALL");
}

}  // namespace
