// Shared vaults: what a change costs the game thread on a shared vault
// beside a local one, how fast one server's changes reach Redis (and how
// much of that is Redis's processor), how long a change on server A takes
// to be readable on server B, Redis's memory per entry, and the worst frame
// while a server reads a whole vault from Redis.
// Servers A and B are two replications in this process, on a redis-server
// of the scratch directory; their frames are Step() calls.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Cofrin.h"
#include "RedisServer.h"
#include "Replication.h"
#include "Rows.h"
#include "SharedVault.h"
#include "Workload.h"

namespace bench {

namespace {

const char kSystem[] = "Cofrin shared";
const char kVaultName[] = "shared/bench";
// The host's frame: zarvo-host's, and a server's at 100 frames a second.
const double kFrameSeconds = 0.010;

double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// This thread's processor time: a step's work without the time another
// process of a busy machine took the processor from it.
double ThreadTime() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One server: a replication of its own and a vault in a directory of its own.
struct Server {
    Replication replication;
    std::unique_ptr<Cofrin> vault;
    SharedVault* shared = nullptr;

    Server(int id, bool connect) {
        SharedSettings s;
        s.address = AString(connect ? RedisServer::Get().Socket().c_str() : "/nonexistent");
        s.id = id;
        s.nameSpace = AString("bench");
        replication.Configure(s);
        std::string dir = ScratchPath("server") + "-dir";
        std::string shared = dir + "/shared";
        std::string cmd = "mkdir -p " + shared;
        if (system(cmd.c_str()) != 0) {
            abort();
        }
        vault.reset(new Cofrin((shared + "/bench.vault").c_str()));
        vault->Open();
        this->shared = replication.Attach(vault.get(), kVaultName, kDefaultJournalSync);
    }
    ~Server() { replication.DetachAll(); }
};

bool HaveRedis(benchmark::State& state) {
    if (RedisServer::Get().Socket().empty()) {
        state.SkipWithError("no redis-server here");
        return false;
    }
    return true;
}

// Steps `s` (with a millisecond between steps) until Redis has every change
// it made; false after `seconds`.
bool StepUntilSent(Server& s, double seconds) {
    double end = Now() + seconds;
    while (s.shared->Unacknowledged() > 0 || s.replication.VaultCount() == 0) {
        s.replication.Step();
        if (Now() > end) {
            return false;
        }
        usleep(200);
    }
    return true;
}

// A fresh Redis holding the n entries of the workload, as server 1 sent them.
bool FillRedis(size_t n) {
    RedisServer::Get().FlushAll();
    Server a(1, true);
    const Workload& w = WorkloadFor(n);
    for (size_t i = 0; i < n; i++) {
        a.vault->SetValue(w.keys[i], w.values[i], w.stamps[i]);
        if (i % 4096 == 0) {
            a.replication.Step();
        }
    }
    return StepUntilSent(a, 120);
}

// One server's n sets into a fresh Redis, from the first to Redis's
// acknowledgement of the last, a step every 4096 sets: the time it took and
// Redis's processor time meanwhile; false when Redis did not acknowledge
// every change.
bool SendAll(size_t n, double* wall, double* redis) {
    RedisServer::Get().FlushAll();
    Server a(1, true);
    while (!a.replication.Ready()) {
        a.replication.Step();
        usleep(100);
    }
    const Workload& w = WorkloadFor(n);
    double redisBefore = RedisServer::Get().ProcessorSeconds();
    double start = Now();
    for (size_t i = 0; i < n; i++) {
        a.vault->SetValue(w.keys[i], w.values[i], w.stamps[i]);
        if (i % 4096 == 4095) {
            a.replication.Step();
        }
    }
    if (!StepUntilSent(a, 120)) {
        return false;
    }
    *wall = Now() - start;
    *redis = RedisServer::Get().ProcessorSeconds() - redisBefore;
    return true;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[at];
}

}  // namespace

void RegisterSharedRows(size_t n) {
    const double N = static_cast<double>(n);

    // The native's set on a shared vault, as the game thread pays for it:
    // the change is handed to the outbox. Frames send the outbox between
    // the sets, as a server's do (a step after every 1024 sets, some 10 ms
    // of a busy server's changes); their time is not counted here but in
    // "send to Redis".
    AddRow(
        kSystem, "set", n, N, Batch,
        [n](benchmark::State& state) {
            if (!HaveRedis(state)) {
                return;
            }
            const Workload& w = WorkloadFor(n);
            for (auto _ : state) {
                state.PauseTiming();
                RedisServer::Get().FlushAll();
                std::unique_ptr<Server> s(new Server(1, true));
                state.ResumeTiming();
                for (size_t i = 0; i < n; i++) {
                    s->vault->SetValue(w.keys[i], w.values[i]);
                    if (i % 1024 == 1023) {
                        state.PauseTiming();
                        s->replication.Step();
                        state.ResumeTiming();
                    }
                }
                state.PauseTiming();
                if (s->vault->Items() != n) {
                    state.SkipWithError("set lost entries");
                }
                s.reset();
                state.ResumeTiming();
            }
        },
        MoreRuns);

    // The native's add, n of them on n/16 counters, on a shared vault as
    // the set row runs (frames between, untimed: a counter's state is kept
    // there) and, beside it, on a local vault.
    for (bool shared : {true, false}) {
        AddRow(
            kSystem, shared ? "add" : "add, local vault", n, N, Batch,
            [n, shared](benchmark::State& state) {
                if (shared && !HaveRedis(state)) {
                    return;
                }
                const Workload& w = WorkloadFor(n);
                size_t counters = std::max<size_t>(n / 16, 1);
                for (auto _ : state) {
                    state.PauseTiming();
                    RedisServer::Get().FlushAll();
                    std::unique_ptr<Server> s(new Server(1, shared));
                    if (!shared) {
                        s->replication.DetachAll();
                    }
                    state.ResumeTiming();
                    for (size_t i = 0; i < n; i++) {
                        s->vault->Add(w.keys[i % counters], 1);
                        if (i % 1024 == 1023) {
                            state.PauseTiming();
                            s->replication.Step();
                            state.ResumeTiming();
                        }
                    }
                    state.PauseTiming();
                    if (s->vault->Items() != counters) {
                        state.SkipWithError("add lost entries");
                    }
                    s.reset();
                    state.ResumeTiming();
                }
            },
            MoreRuns);
    }

    // From the first set to Redis's acknowledgement of the last, with a step
    // (a frame's work) every 4096 sets: per change, so that 10 us is 100k
    // changes a second. Beside it, what Redis's processor spent of that
    // time, per change: the share of sending that is Redis's.
    for (bool redisShare : {false, true}) {
        AddRow(
            kSystem, redisShare ? "Redis processor time per change" : "send to Redis", n, N, Manual,
            [n, redisShare](benchmark::State& state) {
                if (!HaveRedis(state)) {
                    return;
                }
                for (auto _ : state) {
                    double wall = 0, redis = 0;
                    if (!SendAll(n, &wall, &redis)) {
                        state.SkipWithError("Redis did not acknowledge every change");
                        return;
                    }
                    state.SetIterationTime(redisShare ? redis : wall);
                }
            },
            FewerRuns);
    }

    // Redis's memory per entry, with the feed and everything else of the
    // vault (the bytes column); the time column is meaningless.
    AddRow(
        kSystem, "Redis memory per entry", n, 1, Manual,
        [n](benchmark::State& state) {
            if (!HaveRedis(state)) {
                return;
            }
            for (auto _ : state) {
                RedisServer::Get().FlushAll();
                long long before = RedisServer::Get().UsedMemory();
                if (!FillRedis(n)) {
                    state.SkipWithError("Redis did not acknowledge every change");
                    return;
                }
                long long after = RedisServer::Get().UsedMemory();
                state.counters["bytes"] =
                    static_cast<double>(after - before) / static_cast<double>(n);
                state.SetIterationTime(1e-9);
            }
        },
        FewerRuns);

    // A change set on A at 5000 a second until readable on B, both stepping
    // once a frame; p50 and p99 of 2000 changes.
    for (int percentile : {50, 99}) {
        AddRow(
            kSystem, percentile == 50 ? "A to B, p50" : "A to B, p99", n, 1, Manual,
            [percentile](benchmark::State& state) {
                if (!HaveRedis(state)) {
                    return;
                }
                for (auto _ : state) {
                    RedisServer::Get().FlushAll();
                    Server a(1, true), b(2, true);
                    // Both live, and B reading the feed.
                    a.vault->SetValue("ready", "1");
                    double limit = Now() + 10;
                    while (strcmp(b.vault->GetValue("ready"), "1") != 0 && Now() < limit) {
                        a.replication.Step();
                        b.replication.Step();
                        usleep(1000);
                    }
                    const int changes = 2000;
                    std::vector<double> setAt(changes, 0), latency;
                    int made = 0, next = 0;
                    double start = Now(), nextFrameA = start,
                           nextFrameB = start + kFrameSeconds / 2;
                    char key[32];
                    while (next < changes && Now() < start + 30) {
                        double t = Now();
                        int due = std::min(changes, static_cast<int>((t - start) * 5000));
                        for (; made < due; made++) {
                            snprintf(key, sizeof(key), "lat%d", made);
                            a.vault->SetValue(key, "x");
                            setAt[made] = Now();
                        }
                        if (t >= nextFrameA) {
                            a.replication.Step();
                            nextFrameA += kFrameSeconds;
                        }
                        if (t >= nextFrameB) {
                            b.replication.Step();
                            nextFrameB += kFrameSeconds;
                            double seen = Now();
                            for (; next < made; next++) {
                                snprintf(key, sizeof(key), "lat%d", next);
                                if (!*b.vault->GetValue(key)) {
                                    break;
                                }
                                latency.push_back(seen - setAt[next]);
                            }
                        }
                        usleep(100);
                    }
                    if (next < changes) {
                        state.SkipWithError("B did not see every change");
                        return;
                    }
                    state.SetIterationTime(Percentile(latency, percentile / 100.0));
                }
            },
            FewerRuns);
    }

    // A server that joins reads Redis's copy of n entries in steps, one a
    // millisecond: the longest step, in processor time (the work a frame
    // does; on a busy machine the wall time adds others' turns).
    AddRow(
        kSystem, "resync, worst frame", n, 1, Manual,
        [n](benchmark::State& state) {
            if (!HaveRedis(state)) {
                return;
            }
            for (auto _ : state) {
                if (!FillRedis(n)) {
                    state.SkipWithError("Redis did not acknowledge every change");
                    return;
                }
                Server b(2, true);
                double worst = 0, limit = Now() + 300;
                while (b.vault->Items() < n && Now() < limit) {
                    double t = ThreadTime();
                    b.replication.Step();
                    worst = std::max(worst, ThreadTime() - t);
                    usleep(1000);
                }
                if (b.vault->Items() < n) {
                    state.SkipWithError("the resync did not finish");
                    return;
                }
                state.SetIterationTime(worst);
            }
        },
        FewerRuns);
}

}  // namespace bench
