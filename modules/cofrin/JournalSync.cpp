/*
 * Translates sync modes to and from their setting names through one table indexed by mode.
 */
#include "JournalSync.h"

#include <string.h>

namespace {

// The order must follow JournalSync: the assert below catches a missing name, not two swapped
// ones.
const char* const kNames[] = {"buffered", "interval", "write", "fsync"};
const int kModes = sizeof(kNames) / sizeof(kNames[0]);
static_assert(kModes == JournalSync_Fsync + 1, "one name per mode");

}  // namespace

JournalSync JournalSyncNamed(const char* name, bool* known) {
    for (int m = 0; name && m < kModes; m++) {
        if (strcmp(name, kNames[m]) == 0) {
            *known = true;
            return static_cast<JournalSync>(m);
        }
    }
    *known = false;
    return kDefaultJournalSync;
}

const char* JournalSyncName(JournalSync sync) {
    return kNames[sync];
}
