/*
 * Keeps one ordered list of frame functions, edited by registration and called through by
 * RunFrame, and spreads a script's sleep over frames by alternating short waits with RunFrame.
 */
#include "HostFrames.h"

#include <errno.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace {

std::vector<FrameFunction> g_Functions;

void SleepMs(int ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the unslept rest back into t, so a signal neither shortens the wait nor
    // starts it over.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace

void HostRegModuleFrameFunc(FrameFunction function) {
    if (!function ||
        std::find(g_Functions.begin(), g_Functions.end(), function) != g_Functions.end()) {
        fprintf(stderr, "zarvo-host: RegModuleFrameFunc: %s; ignored\n",
                function ? "registered already" : "a null function");
        return;
    }
    g_Functions.push_back(function);
}

void HostUnregModuleFrameFunc(FrameFunction function) {
    auto it = std::find(g_Functions.begin(), g_Functions.end(), function);
    if (it == g_Functions.end()) {
        fprintf(stderr, "zarvo-host: UnregModuleFrameFunc: not registered; ignored\n");
        return;
    }
    g_Functions.erase(it);
}

void RunFrame() {
    // Over a copy, since a function may unregister itself or another one;
    // one unregistered meanwhile is not called.
    std::vector<FrameFunction> functions = g_Functions;
    // A function registered during this frame is not in the copy, so it first runs in the next
    // one.
    for (FrameFunction f : functions) {
        if (std::find(g_Functions.begin(), g_Functions.end(), f) != g_Functions.end()) {
            f();
        }
    }
}

void SleepRunningFrames(int ms) {
    while (ms > 0) {
        // 25 ms become slices of 10, 10 and 5 with three frames; time spent in the frames is not
        // deducted.
        int slice = std::min(ms, kFrameMs);
        SleepMs(slice);
        ms -= slice;
        RunFrame();
    }
}
