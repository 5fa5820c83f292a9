// The limits: what the same bytes cost when written or read with nothing but
// the C library calls themselves, from data laid out in the order it is used.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VaultFormat.h"
#include "Files.h"
#include "JournalFormat.h"
#include "Rows.h"
#include "VaultMap.h"
#include "Workload.h"

namespace bench {

namespace {

const char kSystem[] = "limit";

// Every row of this system's is read against a target: more runs.
void Add(const std::string& operation, size_t n, double opsPerIteration, Timing timing, Body body) {
    AddRow(kSystem, operation, n, opsPerIteration, timing, std::move(body), MoreRuns);
}

// Every insert record of the workload, back to back, in the journal layout.
struct PrebuiltRecords {
    std::vector<char> bytes;
    // Holds one more element than there are records: record i spans offsets[i] up to offsets[i +
    // 1]. A first record with a 5-byte key and a 10-byte value takes 1 + 4 + 1 + 5 + 2 + 10 = 23
    // bytes, giving {0, 23}.
    std::vector<size_t> offsets{0};
};

const PrebuiltRecords& RecordsOf(size_t n) {
    static std::map<size_t, std::unique_ptr<PrebuiltRecords>> made;
    // The first call for a size creates an empty slot and fills it below; later calls return the
    // same object. The map owns it through a pointer, so references handed out stay valid as other
    // sizes are added.
    std::unique_ptr<PrebuiltRecords>& r = made[n];
    if (!r) {
        r.reset(new PrebuiltRecords);
        const Workload& w = WorkloadFor(n);
        for (size_t i = 0; i < n; i++) {
            uint8_t op = Journal_Insert;
            // The format gives a key length 8 bits and a value length 16, so keys may be at most
            // 255 bytes and values 65535. The narrowed numbers also set how many bytes are copied,
            // which keeps each length in step with the bytes after it.
            uint8_t k = static_cast<uint8_t>(w.keys.length(i));
            uint16_t v = static_cast<uint16_t>(w.values.length(i));
            // Appends the bytes as they lie in memory, so numbers are stored in the byte order of
            // the machine.
            auto put = [&](const void* p, size_t size) {
                const char* c = static_cast<const char*>(p);
                r->bytes.insert(r->bytes.end(), c, c + size);
            };
            put(&op, 1);
            put(&w.stamps[i], 4);
            put(&k, 1);
            put(w.keys[i], k);
            put(&v, 2);
            put(w.values[i], v);
            r->offsets.push_back(r->bytes.size());
        }
    }
    return *r;
}

// Walks the records of a vault file image, as a loader must; returns a sum
// of what it saw so that the walk cannot be left out. With `map`, also
// stores every entry.
uint32_t ParseImage(const char* p, const char* end, VaultMap* map) {
    uint32_t seen = 0;
    int32_t count;
    // The count sits after 4 bytes of magic and 2 of version, and the records start at offset 10.
    // Neither magic nor version is looked at here, and the caller must supply at least those 10
    // bytes.
    memcpy(&count, p + 6, 4);
    p += 10;
    for (int32_t n = 0; n < count; n++) {
        // Seven bytes is the fixed part of a record: stamp 4, key length 1, value length 2. With
        // fewer left there is no further record to read, whatever count says.
        if (end - p < 7) {
            break;
        }
        int32_t stamp;
        uint16_t v;
        memcpy(&stamp, p, 4);
        uint8_t k = static_cast<uint8_t>(p[4]);
        memcpy(&v, p + 5, 2);
        const char* key = p + 7;
        const char* value = key + k;
        p = value + v;
        // Tested before any key or value byte is used. A 5-byte key and a 10-byte value need 22
        // bytes in all; if fewer remain, the walk stops and keeps what it stored from the earlier
        // records.
        if (p > end) {
            break;
        }
        if (map) {
            StoreEntry(map, CharsAndLength(key, k), value, v, stamp);
        }
        // Unsigned arithmetic, so negative stamps and overflow simply wrap.
        seen += static_cast<uint32_t>(stamp) + k + v;
    }
    return seen;
}

void RegisterFor(size_t n) {
    const double N = static_cast<double>(n);

    Add("journal: 6 fwrite_unlocked", n, N, Batch, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        std::string path = ScratchPath("limit.journal");
        for (auto _ : state) {
            state.PauseTiming();
            FILE* fp = fopen(path.c_str(), "wb");
            state.ResumeTiming();
            for (size_t i = 0; i < n; i++) {
                uint8_t op = Journal_Insert;
                uint8_t k = static_cast<uint8_t>(w.keys.length(i));
                uint16_t v = static_cast<uint16_t>(w.values.length(i));
                fwrite_unlocked(&op, 1, 1, fp);
                fwrite_unlocked(&w.stamps[i], 4, 1, fp);
                fwrite_unlocked(&k, 1, 1, fp);
                fwrite_unlocked(w.keys[i], 1, k, fp);
                fwrite_unlocked(&v, 2, 1, fp);
                fwrite_unlocked(w.values[i], 1, v, fp);
            }
            // The clock stops before fclose, so the bytes still in the stdio buffer are flushed
            // untimed; buffers that filled up during the loop were written on the clock.
            state.PauseTiming();
            fclose(fp);
            state.ResumeTiming();
        }
        unlink(path.c_str());
    });

    Add("journal: 1 fwrite of a built record", n, N, Batch, [n](benchmark::State& state) {
        // Fetched before the loop, so building the records is not part of the timing.
        const PrebuiltRecords& r = RecordsOf(n);
        std::string path = ScratchPath("limit1.journal");
        for (auto _ : state) {
            state.PauseTiming();
            FILE* fp = fopen(path.c_str(), "wb");
            state.ResumeTiming();
            for (size_t i = 0; i < n; i++) {
                fwrite(r.bytes.data() + r.offsets[i], 1, r.offsets[i + 1] - r.offsets[i], fp);
            }
            state.PauseTiming();
            fclose(fp);
            state.ResumeTiming();
        }
        unlink(path.c_str());
    });

    Add("save: fwrite_unlocked per field", n, N, Batch, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        std::string path = ScratchPath("limit.vault");
        for (auto _ : state) {
            // Unlike in the journal rows, opening and closing are timed here, so the final flush
            // counts as part of a save. Mode "wb" empties the file left by the previous iteration.
            FILE* fp = fopen(path.c_str(), "wb");
            uint32_t magic = VAULT_MAGIC;
            uint16_t version = VAULT_VERSION;
            int32_t count = static_cast<int32_t>(n);
            fwrite_unlocked(&magic, 4, 1, fp);
            fwrite_unlocked(&version, 2, 1, fp);
            fwrite_unlocked(&count, 4, 1, fp);
            for (size_t i = 0; i < n; i++) {
                uint8_t k = static_cast<uint8_t>(w.keys.length(i));
                uint16_t v = static_cast<uint16_t>(w.values.length(i));
                // Both lengths come before the key and value bytes, whereas a journal record puts
                // the value length after the key. The readers below depend on this order.
                fwrite_unlocked(&w.stamps[i], 4, 1, fp);
                fwrite_unlocked(&k, 1, 1, fp);
                fwrite_unlocked(&v, 2, 1, fp);
                fwrite_unlocked(w.keys[i], 1, k, fp);
                fwrite_unlocked(w.values[i], 1, v, fp);
            }
            fclose(fp);
        }
        // Read after the last iteration has closed its file and before the unlink, so it is the
        // size of one complete save.
        state.counters["bytes"] = static_cast<double>(FileSize(path));
        unlink(path.c_str());
    });

    // The fields read back the way they were written, into nothing or into
    // a fresh map.
    auto fieldRead = [n](benchmark::State& state, bool intoMap) {
        const std::string& path = VaultFileOf(n);
        for (auto _ : state) {
            std::unique_ptr<VaultMap> map(intoMap ? new VaultMap : nullptr);
            FILE* fp = fopen(path.c_str(), "rb");
            uint32_t magic;
            uint16_t version;
            int32_t count = 0;
            // The chain stops at the first short read. count then stays 0 or ok is false, and
            // either way the record loop does not run.
            bool ok = fread_unlocked(&magic, 4, 1, fp) == 1 &&
                      fread_unlocked(&version, 2, 1, fp) == 1 &&
                      fread_unlocked(&count, 4, 1, fp) == 1;
            // Large enough for whatever the length fields can express, 255 and 65535, so the reads
            // below need no bounds check.
            char key[256], value[65536];
            uint32_t seen = 0;
            int32_t records = 0;
            // A record whose read fails is still counted before the loop ends. With count 3 and a
            // failure in the third, records is 3 and ok is false, which is why the check after the
            // loop tests both.
            for (; ok && records < count; records++) {
                int32_t stamp;
                uint8_t k;
                uint16_t v;
                ok = fread_unlocked(&stamp, 4, 1, fp) == 1 && fread_unlocked(&k, 1, 1, fp) == 1 &&
                     fread_unlocked(&v, 2, 1, fp) == 1 &&
                     (k == 0 || fread_unlocked(key, 1, k, fp) == k) &&
                     (v == 0 || fread_unlocked(value, 1, v, fp) == v);
                if (ok && map) {
                    StoreEntry(map.get(), CharsAndLength(key, k), value, v, stamp);
                }
                seen += static_cast<uint32_t>(stamp) + k + v;
            }
            fclose(fp);
            benchmark::DoNotOptimize(seen);
            state.PauseTiming();
            if (!ok || records != static_cast<int32_t>(n) || (map && map->elements() != n)) {
                state.SkipWithError("the file did not load");
            }
            // The map is created on the clock but freed off it, so a load is not charged for the
            // destruction.
            map.reset();
            state.ResumeTiming();
        }
    };
    Add("load: fread_unlocked per field", n, N, Batch,
        [fieldRead](benchmark::State& state) { fieldRead(state, false); });
    Add("load: fread_unlocked per field + map", n, N, Batch,
        [fieldRead](benchmark::State& state) { fieldRead(state, true); });

    auto wholeRead = [n](benchmark::State& state, bool intoMap) {
        const std::string& path = VaultFileOf(n);
        for (auto _ : state) {
            std::unique_ptr<VaultMap> map(intoMap ? new VaultMap : nullptr);
            int fd = open(path.c_str(), O_RDONLY);
            struct stat st;
            fstat(fd, &st);
            char* image = static_cast<char*>(malloc(static_cast<size_t>(st.st_size)));
            ssize_t got = read(fd, image, static_cast<size_t>(st.st_size));
            close(fd);
            uint32_t seen = 0;
            // ParseImage reads the 10 header bytes unconditionally, so it is called only for a
            // complete read of at least that size.
            if (got == st.st_size && got >= 10) {
                seen = ParseImage(image, image + got, map.get());
            }
            benchmark::DoNotOptimize(seen);
            free(image);
            state.PauseTiming();
            // A walk that stopped early shows up here as fewer elements than n.
            if (map && map->elements() != n) {
                state.SkipWithError("the file did not load");
            }
            map.reset();
            state.ResumeTiming();
        }
    };
    Add("load: one read(2) + parse", n, N, Batch,
        [wholeRead](benchmark::State& state) { wholeRead(state, false); });
    Add("load: one read(2) + parse + map", n, N, Batch,
        [wholeRead](benchmark::State& state) { wholeRead(state, true); });

    // Adds the map change rows as well, so a caller of RegisterLimitRows need not call that
    // function separately.
    RegisterLimitMapChangeRows(n);
}

}  // namespace

void RegisterLimitRows(size_t n) {
    RegisterFor(n);
}

void RegisterLimitMapChangeRows(size_t n) {
    // What a map change must cost a store that rewrites its file whole: the
    // file's bytes written in one call, synced, renamed over the old one and
    // the directory synced; and read back in one call.
    auto mapChange = [n](benchmark::State& state, bool write) {
        std::string image;
        {
            FILE* in = fopen(VaultFileOf(n).c_str(), "rb");
            char buffer[65536];
            // Reads until fread returns 0 at the end of the file: 150000 bytes arrive as 65536,
            // 65536 and 18928. This happens once, ahead of the rounds.
            for (size_t got; (got = fread(buffer, 1, sizeof(buffer), in)) > 0;) {
                image.append(buffer, got);
            }
            fclose(in);
        }
        std::string path = ScratchPath("mapchange-limit.vault");
        std::string temp = path + ".tmp";
        // The first callback is empty because a round has nothing to prepare: the image stays in
        // memory and the source file is only read.
        TimeRounds(
            state, MapChangeRounds(n), []() {},
            [&]() {
                if (!write) {
                    FILE* in = fopen(VaultFileOf(n).c_str(), "rb");
                    // Sized from the image read earlier, so a single fread can take the whole
                    // file. Allocating and zeroing the string is part of the step.
                    std::string back(image.size(), '\0');
                    benchmark::DoNotOptimize(fread(&back[0], 1, back.size(), in));
                    fclose(in);
                    return;
                }
                FILE* out = fopen(temp.c_str(), "wb");
                fwrite(image.data(), 1, image.size(), out);
                // The order matters. fflush hands the stdio buffer to the kernel, and fsync then
                // makes the temporary file durable while its descriptor is still open. Renaming
                // before that could leave the final name on incomplete contents after a crash.
                fflush(out);
                fsync(fileno(out));
                fclose(out);
                rename(temp.c_str(), path.c_str());
                SyncFileAndDirectory(path);
            });
        // Only the final name needs removing, as the rename has used up the temporary one. In the
        // read direction neither was created and the call does nothing.
        unlink(path.c_str());
    };
    // Counts one operation per iteration, not n, because the whole file is the unit of work.
    AddRow(
        kSystem, "map change: fwrite + fsync + rename", n, 1, Manual,
        [mapChange](benchmark::State& state) { mapChange(state, true); },
        MapChangeRuns(n, MoreRuns));
    AddRow(
        kSystem, "map change: one fread", n, 1, Manual,
        [mapChange](benchmark::State& state) { mapChange(state, false); },
        MapChangeRuns(n, MoreRuns));
}

}  // namespace bench
