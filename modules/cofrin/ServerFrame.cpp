/*
 * Keeps a fixed, packed array of callbacks in the order they were added and calls each with one
 * shared clock reading per frame.
 */
#include "ServerFrame.h"

namespace {

FrameWork g_Work[kMaxFrameWork];
int g_WorkCount;

}  // namespace

bool AddFrameWork(FrameWork work) {
    // Looked for before the room check, so adding a present function again succeeds even when the
    // list is full.
    for (int i = 0; i < g_WorkCount; i++) {
        if (g_Work[i] == work) {
            return true;
        }
    }
    if (!work || g_WorkCount == kMaxFrameWork) {
        return false;
    }
    g_Work[g_WorkCount++] = work;
    return true;
}

void RemoveFrameWork(FrameWork work) {
    for (int i = 0; i < g_WorkCount; i++) {
        if (g_Work[i] == work) {
            // Shifts the later ones down rather than swapping in the last, which keeps the running
            // order.
            for (int j = i + 1; j < g_WorkCount; j++) {
                g_Work[j - 1] = g_Work[j];
            }
            g_Work[--g_WorkCount] = nullptr;
            return;
        }
    }
}

void RunServerFrame() {
    if (g_WorkCount == 0) {
        return;
    }
    int64_t now = CoarseMonotonicNow();
    // A function may remove itself; the one after it then moves into its
    // place, and is not skipped.
    for (int i = 0; i < g_WorkCount; i++) {
        FrameWork work = g_Work[i];
        work(now);
        // With A, B, C, when B at 1 removes itself, C moves to 1 and i steps back to 0, so the
        // loop reaches C next.
        if (i < g_WorkCount && g_Work[i] != work) {
            i--;
        }
    }
}
