/*
 * Decides from a vault's name and the server's settings whether it is shared, and hands it to the
 * one Replication object if so. An open first asks whether it may go ahead, then attaches the
 * vault; from then on a frame callback drives replication until everything is detached. Settings
 * are read anew at each open, so a changed value reaches replication with the next shared vault.
 */
#include "SharedHooks.h"

#include <stdlib.h>
#include <string.h>

#include "Replication.h"
#include "ServerFrame.h"
#include "VaultLog.h"
#include "zarvomodule.h"

namespace {

const char kSharedPrefix[] = "shared/";
bool g_BadIdReported;
int64_t g_LastStep;

// Replication's part of a frame. A host without frames runs frames at every
// native, so a step is taken at most once a millisecond.
void SharingFrame(int64_t now) {
    // `now` counts nanoseconds, so 1000000 is the millisecond.
    if (now - g_LastStep < 1000000) {
        return;
    }
    g_LastStep = now;
    Replication::Get().Step();
}

// Compares the seven characters without the terminator, so "shared/a" matches and "shared" does
// not.
bool IsSharedName(const char* name) {
    return strncmp(name, kSharedPrefix, sizeof(kSharedPrefix) - 1) == 0;
}

const char* Setting(const char* key, const char* def) {
    const char* value = g_fn_GetLocalInfo(key, def);
    return value ? value : def;
}

// A whole decimal number of a setting, or `def` when it is unset or not one.
uint64_t NumberSetting(const char* key, uint64_t def) {
    const char* text = Setting(key, "");
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    return *text && end && *end == '\0' ? v : def;
}

bool SharingOn() {
    return *Setting("cofrin_shared", "") != '\0';
}

// 0 stands for no usable id: "12" gives 12, while "", "12x" and "256" give 0.
int IdSetting() {
    const char* text = Setting("cofrin_shared_id", "");
    char* end = nullptr;
    long id = strtol(text, &end, 10);
    return *text && end && *end == '\0' && id >= 1 && id <= 255 ? static_cast<int>(id) : 0;
}

}  // namespace

bool SharedOpenAllowed(const char* name) {
    if (!IsSharedName(name) || !SharingOn() || IdSetting() != 0) {
        return true;
    }
    // The flag is not cleared again, so later refusals are silent.
    if (!g_BadIdReported) {
        g_BadIdReported = true;
        VaultLog(
            "cofrin_shared_id \"%s\" is not a server id from 1 to 255; shared vaults are "
            "not opened\n",
            Setting("cofrin_shared_id", ""));
    }
    return false;
}

// Relies on SharedOpenAllowed having passed, as the id is not checked again here.
void ShareIfNamed(Cofrin* vault, const char* name, JournalSync sync) {
    if (!IsSharedName(name) || !SharingOn()) {
        return;
    }
    SharedSettings s;
    s.address = AString(Setting("cofrin_shared", ""));
    s.id = IdSetting();
    s.nameSpace = AString(Setting("cofrin_shared_namespace", "cofrin"));
    s.sentinelMaster = AString(Setting("cofrin_shared_sentinel", ""));
    s.user = AString(Setting("cofrin_shared_user", ""));
    s.password = AString(Setting("cofrin_shared_password", ""));
    s.feedLength = NumberSetting("cofrin_shared_feed", s.feedLength);
    // The setting is in days and the field in milliseconds, so the default is divided first: 30
    // days become 2,592,000,000.
    s.tombstoneMs =
        NumberSetting("cofrin_shared_tombstone_days", s.tombstoneMs / 86400000) * 86400000ull;
    s.retention = NumberSetting("cofrin_shared_retention", s.retention);
    Replication& r = Replication::Get();
    r.Configure(s);
    r.Attach(vault, name, sync);
    AddFrameWork(SharingFrame);
    // Takes the first step at once instead of waiting for a frame.
    r.Step();
}

void StopSharing(Cofrin* vault) {
    Replication::Get().Detach(vault);
}

void StopSharingAll() {
    // The callback goes first, so that no frame steps replication once the vaults are detached.
    RemoveFrameWork(SharingFrame);
    Replication::Get().DetachAll();
}
