#ifndef COFRIN_TESTS_CRASH_PLAN_H
#define COFRIN_TESTS_CRASH_PLAN_H

// A run's script as a list of operations on a few vaults, the random
// generator of such lists, and the simulation that says what each vault must
// hold, and what its journal must have received, at every point of the run.

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "Model.h"

namespace crash {

// The vault names and the keys a run uses. Keys include the empty key, one
// with bytes above 0x7f and one of the longest length that persists, 255.
struct Universe {
    std::vector<std::string> vaults;
    std::vector<std::string> keys;
};
const Universe& DefaultUniverse();

// The value an operation stores: `length` letters that depend on `seed`.
// MakeValue(n, s) is a prefix of MakeValue(m, s) for n < m.
std::string MakeValue(size_t length, int seed);
// The digest a script computes of a value it reads back.
int32_t ValueHash(const std::string& value);

enum class OpKind { Open, Close, Set, PSet, Remove, Touch, Prune, Check };

struct Op {
    OpKind kind = OpKind::Check;
    int vault = 0;
    int key = 0;        // index into Universe::keys
    size_t length = 0;  // Set, PSet: value length
    int seed = 0;       // Set, PSet: value seed
    int32_t a = 0;      // Touch: stamp (-1 = now); Prune: start
    int32_t b = 0;      // Prune: end
};

struct PlanShape {
    size_t ops = 200;         // random operations after the opening ones
    bool checks = true;       // include Check operations
    bool touches = true;      // include Touch operations
    double bigValues = 0.25;  // share of values of 100 bytes and more
};

// Opens every vault, checks every key of every vault, then `shape.ops`
// random operations; a vault is used only while open.
std::vector<Op> GeneratePlan(std::mt19937& rng, const Universe& u, const PlanShape& shape);

// What one vault goes through in a run, as far as the disk is concerned.
struct Track {
    // A save that took place: the state written, and where in `records` the
    // journal that follows it begins. saves[0] is the start of the run.
    // A close's save runs on after the close returned: it is certainly
    // complete only once the next open of the vault, which waits for it, has
    // returned (or the host's detach at the end of a run that ended).
    struct Save {
        size_t op;  // index of the operation that saved; kBeforeRun for saves[0]
        ModelEntries state;
        size_t chainStart;
        size_t certain;  // the operation after which the save is surely complete
    };
    std::vector<Save> saves;
    std::vector<Record> records;  // every record written, in order
    std::vector<size_t> recordOps;
    ModelEntries mem;  // the entries in memory at the end
    bool open = false;
    // Keys whose stamp a Touch changed since the journal last had them: the
    // vault, in its default sync mode, journals them as inserts before its
    // next record of any kind and at Close (or at a frame's flush, which
    // comes between the same two records).
    std::set<std::string> touched;
    size_t saveEvents = 0;  // saves attempted, successful or not
};

const size_t kBeforeRun = static_cast<size_t>(-1);

// What the harness expects of each Check and Prune operation.
struct Expectation {
    bool found = false;
    size_t length = 0;
    int32_t hash = 0;
    Stamp stamp;
    size_t pruned = 0;
};

struct Simulation {
    std::vector<Track> tracks;
    std::vector<Expectation> expect;  // one per operation
};

// The start of one vault: its vault file, and the complete records of a
// journal left beside it (replayed, then saved, by the first Open).
struct VaultStart {
    ModelEntries file;
    std::vector<Record> journal;
};

// The entries the first Open of a vault so started comes up with.
ModelEntries Recovered(const VaultStart& start);

// Which save attempts fail: for vault v, attempts numbered first..last (0 is
// the first attempt of the run). The default fails none.
struct SaveFailures {
    std::vector<std::pair<size_t, size_t>> failing;  // per vault; first > last: none
    bool Fails(size_t vault, size_t attempt) const;
};

// Plays the plan against the model. `failedOpens` are the Open operations
// that the module refused (the script then leaves that vault alone until it
// opens it again). With `unload` the host's unload saves the vaults still
// open at the end; without, the host died there.
Simulation Simulate(const std::vector<Op>& plan, const std::vector<VaultStart>& start,
                    const Clock& clock, const SaveFailures& failures = SaveFailures(),
                    const std::set<size_t>& failedOpens = std::set<size_t>(), bool unload = true);

}  // namespace crash

#endif
