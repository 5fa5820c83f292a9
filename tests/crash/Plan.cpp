#include "Plan.h"

namespace crash {

namespace {

// Stamps a Touch sets and the bounds of a Prune: all far from any clock
// reading of this century, so "now" stamps compare the same way whatever the
// second.
const int32_t kTouchStamps[] = {500, -5, 0, 1000000000, -1};
const int32_t kPruneBounds[][2] = {
    {0, 0}, {0, 1000}, {1000, 0}, {0, 2000000000}, {100, 600}, {-10, 0}, {1200000000, 0},
};

template <size_t N, typename T>
const T& Pick(std::mt19937& rng, const T (&table)[N]) {
    return table[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

size_t ValueLength(std::mt19937& rng, double bigShare) {
    std::uniform_real_distribution<double> share(0, 1);
    if (share(rng) >= bigShare) {
        return std::uniform_int_distribution<size_t>(0, 40)(rng);
    }
    if (share(rng) < 0.85) {
        return std::uniform_int_distribution<size_t>(100, 2000)(rng);
    }
    return std::uniform_int_distribution<size_t>(4000, 12000)(rng);
}

Stamp TouchStamp(int32_t a) {
    return a == -1 ? Stamp::Now() : Stamp::Fixed(a);
}

// The state the next Open loads: the last good save and the journal since.
ModelEntries Recovered(const Track& t, const Clock& clock) {
    ModelEntries e = t.saves.back().state;
    for (size_t i = t.saves.back().chainStart; i < t.records.size(); i++) {
        ApplyRecord(t.records[i], &e, clock);
    }
    return e;
}

// The inserts a vault writes for the stamps touches changed, in no
// particular order (the module's is its own set's); all from operation `op`.
void JournalTouched(Track* t, size_t op) {
    for (const std::string& key : t->touched) {
        auto it = t->mem.find(key);
        if (it == t->mem.end()) {
            continue;
        }
        Record r;
        r.kind = Record::Insert;
        r.key = key;
        r.value = it->second.value;
        r.stamp = it->second.stamp;
        t->records.push_back(r);
        t->recordOps.push_back(op);
    }
    t->touched.clear();
}

// A save attempt of the entries in memory: on success the journal begins
// anew after it; on failure the journal goes on holding every record since
// the last good save.
void AttemptSave(Track* t, size_t vault, size_t op, const SaveFailures& failures, size_t certain) {
    size_t attempt = t->saveEvents++;
    if (!failures.Fails(vault, attempt)) {
        t->saves.push_back(Track::Save{op, t->mem, t->records.size(), certain});
    }
}

// The operation after which the save of the close `close` is surely
// complete: the next open of its vault that the module took, else the end.
size_t CloseCertainAt(const std::vector<Op>& plan, size_t close,
                      const std::set<size_t>& failedOpens) {
    for (size_t n = close + 1; n < plan.size(); n++) {
        if (plan[n].kind == OpKind::Open && plan[n].vault == plan[close].vault &&
            !failedOpens.count(n)) {
            return n;
        }
    }
    return plan.size();
}

}  // namespace

const Universe& DefaultUniverse() {
    static const Universe u = [] {
        Universe v;
        v.vaults = {"cv0", "cv1", "cv2"};
        for (int i = 0; i < 12; i++) {
            v.keys.push_back("k" + std::to_string(i));
        }
        v.keys.push_back("");
        v.keys.push_back("caf\xc3\xa9");
        std::string longKey;
        for (int i = 0; i < 255; i++) {
            longKey += static_cast<char>('A' + i % 26);
        }
        v.keys.push_back(longKey);
        return v;
    }();
    return u;
}

std::string MakeValue(size_t length, int seed) {
    std::string v(length, '\0');
    for (size_t i = 0; i < length; i++) {
        v[i] = static_cast<char>('a' + (seed * 7 + static_cast<long>(i) * 13) % 26);
    }
    return v;
}

int32_t ValueHash(const std::string& value) {
    int32_t h = 0;
    for (unsigned char c : value) {
        h = (h * 31 + c) % 1000003;
    }
    return h;
}

std::vector<Op> GeneratePlan(std::mt19937& rng, const Universe& u, const PlanShape& shape) {
    std::vector<Op> plan;
    int nv = static_cast<int>(u.vaults.size());
    int nk = static_cast<int>(u.keys.size());
    for (int v = 0; v < nv; v++) {
        Op op;
        op.kind = OpKind::Open;
        op.vault = v;
        plan.push_back(op);
    }
    if (shape.checks) {
        for (int v = 0; v < nv; v++) {
            for (int k = 0; k < nk; k++) {
                Op op;
                op.kind = OpKind::Check;
                op.vault = v;
                op.key = k;
                plan.push_back(op);
            }
        }
    }
    std::vector<bool> open(nv, true);
    std::uniform_int_distribution<int> vaultDist(0, nv - 1), keyDist(0, nk - 1), seedDist(0, 999);
    std::uniform_int_distribution<int> roll(0, 99);
    for (size_t n = 0; n < shape.ops; n++) {
        Op op;
        op.vault = vaultDist(rng);
        op.key = keyDist(rng);
        if (!open[op.vault]) {
            op.kind = OpKind::Open;
            open[op.vault] = true;
            plan.push_back(op);
            continue;
        }
        int r = roll(rng);
        if (r < 30) {
            op.kind = OpKind::Set;
        } else if (r < 45) {
            op.kind = OpKind::PSet;
        } else if (r < 57) {
            op.kind = OpKind::Remove;
        } else if (r < 67) {
            op.kind = shape.touches ? OpKind::Touch : OpKind::Set;
        } else if (r < 70) {
            op.kind = OpKind::Prune;
        } else if (r < 94) {
            op.kind = shape.checks ? OpKind::Check : OpKind::PSet;
        } else {
            op.kind = OpKind::Close;
            open[op.vault] = false;
        }
        if (op.kind == OpKind::Set || op.kind == OpKind::PSet) {
            op.length = ValueLength(rng, shape.bigValues);
            op.seed = seedDist(rng);
        } else if (op.kind == OpKind::Touch) {
            op.a = Pick(rng, kTouchStamps);
        } else if (op.kind == OpKind::Prune) {
            const int32_t(&bounds)[2] = Pick(rng, kPruneBounds);
            op.a = bounds[0];
            op.b = bounds[1];
        }
        plan.push_back(op);
    }
    return plan;
}

ModelEntries Recovered(const VaultStart& start) {
    ModelEntries e = start.file;
    for (const Record& r : start.journal) {
        ApplyRecord(r, &e, Clock());
    }
    return e;
}

bool SaveFailures::Fails(size_t vault, size_t attempt) const {
    if (vault >= failing.size()) {
        return false;
    }
    return attempt >= failing[vault].first && attempt <= failing[vault].second;
}

Simulation Simulate(const std::vector<Op>& plan, const std::vector<VaultStart>& start,
                    const Clock& clock, const SaveFailures& failures,
                    const std::set<size_t>& failedOpens, bool unload) {
    const Universe& u = DefaultUniverse();
    Simulation sim;
    sim.tracks.resize(start.size());
    for (size_t v = 0; v < start.size(); v++) {
        Track& t = sim.tracks[v];
        t.saves.push_back(Track::Save{kBeforeRun, start[v].file, 0, kBeforeRun});
        t.records = start[v].journal;
        t.recordOps.assign(t.records.size(), kBeforeRun);
    }
    sim.expect.resize(plan.size());

    for (size_t n = 0; n < plan.size(); n++) {
        const Op& op = plan[n];
        Track& t = sim.tracks[op.vault];
        const std::string& key = u.keys[op.key];
        if (op.kind == OpKind::Open) {
            if (failedOpens.count(n)) {
                continue;
            }
            t.mem = Recovered(t, clock);
            t.touched.clear();
            // Open saves at once when the journal it replayed held records.
            if (t.records.size() > t.saves.back().chainStart) {
                AttemptSave(&t, op.vault, n, failures, n);
            }
            t.open = true;
            continue;
        }
        if (!t.open) {
            continue;  // the script skips a vault it could not open
        }
        // Any record the operation writes comes after the stamps touched
        // since the last one, written as they stand before the operation.
        bool writesRecord = op.kind == OpKind::Set || op.kind == OpKind::PSet ||
                            op.kind == OpKind::Remove || op.kind == OpKind::Prune ||
                            (op.kind == OpKind::Touch && !t.mem.count(key));
        if (writesRecord) {
            JournalTouched(&t, n);
        }
        Record rec;
        bool journaled = true;
        switch (op.kind) {
            case OpKind::Open:
                break;
            case OpKind::Close:
                JournalTouched(&t, n);
                AttemptSave(&t, op.vault, n, failures, CloseCertainAt(plan, n, failedOpens));
                t.open = false;
                journaled = false;
                break;
            case OpKind::Set:
            case OpKind::PSet: {
                rec.kind = Record::Insert;
                rec.key = key;
                rec.value = MakeValue(op.length, op.seed);
                rec.stamp = op.kind == OpKind::Set ? Stamp::Now() : Stamp::Fixed(0);
                t.mem[key] = ModelEntry{rec.value, rec.stamp};
                break;
            }
            case OpKind::Remove:
                rec.kind = Record::Remove;
                rec.key = key;
                t.mem.erase(key);
                break;
            case OpKind::Touch: {
                auto it = t.mem.find(key);
                if (it != t.mem.end()) {
                    // The new stamp is in memory only, until the next record.
                    it->second.stamp = TouchStamp(op.a);
                    t.touched.insert(key);
                    journaled = false;
                } else {
                    // A new entry is journaled with the stamp it ends with.
                    rec.kind = Record::Insert;
                    rec.key = key;
                    rec.stamp = TouchStamp(op.a);
                    t.mem[key] = ModelEntry{"", rec.stamp};
                }
                break;
            }
            case OpKind::Prune:
                rec.kind = Record::Prune;
                rec.start = op.a;
                rec.end = op.b;
                sim.expect[n].pruned = PruneModel(&t.mem, op.a, op.b, clock);
                break;
            case OpKind::Check: {
                journaled = false;
                Expectation& e = sim.expect[n];
                auto it = t.mem.find(key);
                e.found = it != t.mem.end();
                if (e.found) {
                    e.length = it->second.value.size();
                    e.hash = ValueHash(it->second.value);
                    e.stamp = it->second.stamp;
                }
                break;
            }
        }
        if (journaled) {
            t.records.push_back(rec);
            t.recordOps.push_back(n);
        }
    }
    // The host's unload saves every vault still open.
    for (size_t v = 0; v < sim.tracks.size(); v++) {
        Track& t = sim.tracks[v];
        if (t.open && unload) {
            JournalTouched(&t, plan.size());
            AttemptSave(&t, v, plan.size(), failures, plan.size());
        }
    }
    return sim;
}

}  // namespace crash
