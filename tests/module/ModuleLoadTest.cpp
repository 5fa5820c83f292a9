// The handshake, through the built module loaded with dlopen as the host
// loads it.

#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

#include <gtest/gtest.h>

#include "FakeHost.h"
#include "HostFunctionNames.h"
#include "versionlib.h"
#include "zarvomodule.h"

namespace {

// Loads the built module with dlopen and drives its exported entry points by name, as a host
// would. SetUpTestSuite fills the shared handle_, Entry turns a name into a typed function
// pointer, and Query and Attach wrap the two calls that take part in most of the handshake checks.
// Attach tests first make a FakeHost, which must outlive the calls because the module reaches it
// through the Lookup callback. The module is not closed between tests, so its globals carry over
// from one to the next.
class ModuleLoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // RTLD_NOW resolves every function the module needs at load, so an unresolved one fails
        // here and not in a later call. RTLD_LOCAL keeps the module's symbols out of the global
        // scope, so tests reach them through dlsym. The derived suite runs this again and gets the
        // same handle, as dlopen counts references.
        handle_ = dlopen(COFRIN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }

    // Fn must match the exported function's real signature: the cast from dlsym's void* checks
    // nothing.
    template <typename Fn>
    static Fn Entry(const char* name) {
        void* p = dlsym(handle_, name);
        EXPECT_NE(p, nullptr) << name << " is not exported";
        return reinterpret_cast<Fn>(p);
    }

    static int Query(int* version, zarvo_module_info_s* info) {
        return Entry<int (*)(int*, zarvo_module_info_s*)>("ZARVO_Query")(version, info);
    }
    static int Attach(PFN_REQ_FNPTR lookup) {
        return Entry<int (*)(PFN_REQ_FNPTR)>("ZARVO_Attach")(lookup);
    }

    static void* handle_;
};

void* ModuleLoadTest::handle_ = nullptr;

// A record the module must leave alone: every byte 0x5A.
zarvo_module_info_s PoisonedRecord() {
    zarvo_module_info_s info;
    memset(&info, 0x5A, sizeof info);
    return info;
}

// Offsets step by 4 and end at 24 + 4 = 28, which holds only where pointers are 32 bits wide. With
// no padding, the memcmp checks below compare nothing but fields.
TEST_F(ModuleLoadTest, RecordLayoutIsSevenFieldsOf32Bits) {
    EXPECT_EQ(sizeof(zarvo_module_info_s), 28u);
    EXPECT_EQ(offsetof(zarvo_module_info_s, name), 0u);
    EXPECT_EQ(offsetof(zarvo_module_info_s, author), 4u);
    EXPECT_EQ(offsetof(zarvo_module_info_s, version), 8u);
    EXPECT_EQ(offsetof(zarvo_module_info_s, reload), 12u);
    EXPECT_EQ(offsetof(zarvo_module_info_s, logtag), 16u);
    EXPECT_EQ(offsetof(zarvo_module_info_s, library), 20u);
    EXPECT_EQ(offsetof(zarvo_module_info_s, libclass), 24u);
}

TEST_F(ModuleLoadTest, QueryWithVersion4FillsTheRecord) {
    int version = 4;
    zarvo_module_info_s info = PoisonedRecord();
    ASSERT_EQ(Query(&version, &info), ZARVO_OK);
    EXPECT_EQ(version, 4);
    EXPECT_STREQ(info.name, "Cofrin");
    EXPECT_STREQ(info.author, "Zarvo Dev Team");
    EXPECT_STREQ(info.version, versionlib_get_version());
    EXPECT_EQ(info.reload, 0);
    EXPECT_STREQ(info.logtag, "Cofrin");
    EXPECT_STREQ(info.library, "cofrin");
    ASSERT_NE(info.libclass, nullptr);
    EXPECT_STREQ(info.libclass, "");
}

TEST_F(ModuleLoadTest, QueryWithAnotherVersionWritesBack4AndLeavesTheRecord) {
    // One version below 4, one above, zero and a negative: a module that refused only newer or
    // only older hosts would fail.
    for (int asked : {3, 5, 0, -1}) {
        int version = asked;
        zarvo_module_info_s info = PoisonedRecord();
        const zarvo_module_info_s before = info;
        EXPECT_EQ(Query(&version, &info), ZARVO_IFVERS) << asked;
        EXPECT_EQ(version, 4) << asked;
        EXPECT_EQ(memcmp(&info, &before, sizeof info), 0) << asked;
    }
    // The refusal keeps no state: asking again with 4 succeeds.
    int version = 4;
    zarvo_module_info_s info = PoisonedRecord();
    EXPECT_EQ(Query(&version, &info), ZARVO_OK);
    EXPECT_STREQ(info.name, "Cofrin");
}

TEST_F(ModuleLoadTest, QueryWithANullPointerChangesNothing) {
    int version = 3;
    // Version 3 would normally be overwritten with 4, so the 3 that remains shows that the null
    // check comes before the version check.
    EXPECT_EQ(Query(&version, nullptr), ZARVO_PARAM);
    EXPECT_EQ(version, 3);
    zarvo_module_info_s info = PoisonedRecord();
    const zarvo_module_info_s before = info;
    EXPECT_EQ(Query(nullptr, &info), ZARVO_PARAM);
    EXPECT_EQ(memcmp(&info, &before, sizeof info), 0);
    EXPECT_EQ(Query(nullptr, nullptr), ZARVO_PARAM);
}

TEST_F(ModuleLoadTest, CheckGameAcceptsEveryGame) {
    auto checkGame = Entry<int (*)(const char*)>("ZARVO_CheckGame");
    // Null must pass too, so the module cannot read the name without checking it.
    EXPECT_EQ(checkGame(nullptr), ZARVO_GAME_OK);
    EXPECT_EQ(checkGame("zarvo"), ZARVO_GAME_OK);
    EXPECT_EQ(checkGame(""), ZARVO_GAME_OK);
}

TEST_F(ModuleLoadTest, AttachWithANullCallbackRunsNoHook) {
    FakeHost host;
    EXPECT_EQ(Attach(nullptr), ZARVO_PARAM);
    EXPECT_TRUE(host.requested.empty());
    EXPECT_EQ(host.addNativesCalls, 0);
}

TEST_F(ModuleLoadTest, AttachToAFullHostRequestsEveryNameInOrder) {
    FakeHost host;
    ASSERT_EQ(Attach(&FakeHost::Lookup), ZARVO_OK);
    // Comparing whole vectors also catches a name asked for twice or out of order.
    EXPECT_EQ(host.requested, HostFunctionNames());
    // The attach hook ran: it registers the natives, the manager and its
    // frame function.
    EXPECT_EQ(host.addNativesCalls, 1);
    EXPECT_EQ(host.registerFunctionCalls, 1);
    EXPECT_EQ(host.frameFunctions.size(), 1u);
    // Detach runs while the host is still alive, since it takes the frame function back out of the
    // host's list.
    EXPECT_EQ(Entry<int (*)()>("ZARVO_Detach")(), ZARVO_OK);
    EXPECT_TRUE(host.frameFunctions.empty());
}

TEST_F(ModuleLoadTest, AttachToAHostWithOnlyTheRequiredNamesSucceeds) {
    const std::vector<std::string>& optional = OptionalHostFunctionNames();
    FakeHost host(std::set<std::string>(optional.begin(), optional.end()));
    ASSERT_EQ(Attach(&FakeHost::Lookup), ZARVO_OK);
    // The optional names are still asked for: a null answer to one of them does not end the
    // binding.
    EXPECT_EQ(host.requested, HostFunctionNames());
    // Pins the number of required names, so moving a name between required and optional fails
    // here.
    EXPECT_EQ(HostFunctionNames().size() - optional.size(), 81u);
    EXPECT_EQ(host.addNativesCalls, 1);
    // No frames: nothing to unregister at detach either.
    EXPECT_EQ(Entry<int (*)()>("ZARVO_Detach")(), ZARVO_OK);
}

// A host that lacks one required function: the names up to it are asked
// for, none after, and the attach hook does not run.
class MissingRequiredTest : public ModuleLoadTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingRequiredTest, StopsAtTheMissingName) {
    const std::string missing = GetParam();
    FakeHost host({missing});
    EXPECT_EQ(Attach(&FakeHost::Lookup), ZARVO_FUNC_NOT_PRESENT);
    const std::vector<std::string>& all = HostFunctionNames();
    auto at = std::find(all.begin(), all.end(), missing);
    // Guards the at + 1 below, which would step past the end if the parameter were not in the
    // list.
    ASSERT_NE(at, all.end());
    // The range ends at at + 1 to include the missing name itself: one found at index 0 gives a
    // list of one.
    EXPECT_EQ(host.requested, std::vector<std::string>(all.begin(), at + 1));
    EXPECT_EQ(host.addNativesCalls, 0);
    EXPECT_EQ(host.registerFunctionCalls, 0);
}

// Each value must be a required name, because a missing optional one lets the attach succeed.
INSTANTIATE_TEST_SUITE_P(FirstMiddleAndLast, MissingRequiredTest,
                         ::testing::Values("BuildPathname", "GetConfigManager", "GetAmxScript",
                                           "GetPlayerTeamID", "RealToCell"));

TEST_F(ModuleLoadTest, EntryPointsWithoutWorkReturnOk) {
    EXPECT_EQ(Entry<int (*)()>("ZARVO_PluginsLoaded")(), ZARVO_OK);
    // Returns void, so this shows only that it is exported and comes back.
    Entry<void (*)()>("ZARVO_PluginsUnloading")();
}

}  // namespace
