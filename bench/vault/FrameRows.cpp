// The server frame's cost with 1, 10 and 100 vaults open in the default
// sync mode: idle (nothing waits, so the frame reads the clock and looks at
// the flush queue's head), and busy (every vault has a record that has
// waited its 100 ms, so the frame flushes each: one write call a vault). One
// frame per operation.
#include <memory>
#include <string>
#include <vector>

#include "Cofrin.h"
#include "CoarseClock.h"
#include "JournalFlushQueue.h"
#include "Rows.h"
#include "ServerFrame.h"

namespace bench {

namespace {

const char kSystem[] = "Cofrin";

// `count` vaults of a few entries each, opened as cofrin_open opens them,
// with nothing waiting.
std::vector<std::unique_ptr<Cofrin>> OpenVaults(size_t count) {
    std::vector<std::unique_ptr<Cofrin>> vaults;
    for (size_t v = 0; v < count; v++) {
        vaults.emplace_back(new Cofrin(ScratchPath("frame.vault").c_str()));
        vaults.back()->Open();
        for (int k = 0; k < 10; k++) {
            vaults.back()->SetValue(("STEAM_0:1:" + std::to_string(k)).c_str(), "1");
        }
    }
    FlushDueJournals(CoarseMonotonicNow() + kIntervalFlushNs);
    return vaults;
}

std::string Vaults(size_t count) {
    return std::to_string(count) + (count == 1 ? " vault" : " vaults");
}

}  // namespace

void RegisterFrameRows(size_t n) {
    for (size_t count : {1, 10, 100}) {
        AddRow(
            kSystem, "frame, idle, " + Vaults(count), n, 1, Repeat,
            [count](benchmark::State& state) {
                std::vector<std::unique_ptr<Cofrin>> vaults = OpenVaults(count);
                AddFrameWork(FlushDueJournals);
                for (auto _ : state) {
                    RunServerFrame();
                }
                RemoveFrameWork(FlushDueJournals);
                if (WaitingVaults() != 0) {
                    state.SkipWithError("a vault waits");
                }
            },
            MoreRuns);
        AddRow(
            kSystem, "frame, busy, " + Vaults(count), n, 1, Repeat,
            [count](benchmark::State& state) {
                std::vector<std::unique_ptr<Cofrin>> vaults = OpenVaults(count);
                // Frames come with times of their own, a flush interval
                // apart, so that what the pass before wrote has waited long
                // enough by the next frame, however fast the loop runs.
                int64_t frame = CoarseMonotonicNow() + kIntervalFlushNs;
                for (auto _ : state) {
                    state.PauseTiming();
                    for (auto& v : vaults) {
                        v->SetValue("STEAM_0:1:0", "2");
                    }
                    frame += kIntervalFlushNs;
                    state.ResumeTiming();
                    benchmark::DoNotOptimize(CoarseMonotonicNow());
                    FlushDueJournals(frame);
                }
                if (WaitingVaults() != 0) {
                    state.SkipWithError("a vault still waits");
                }
            },
            MoreRuns);
    }
}

}  // namespace bench
