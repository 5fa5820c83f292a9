#ifndef COFRIN_FUZZ_NATIVES_FAKEHOST_H
#define COFRIN_FUZZ_NATIVES_FAKEHOST_H

// Just enough of a Zarvo host to call the module's natives from a fuzz
// target: a script memory of cells addressed in bytes, the string and
// address functions over it (strings one character per cell, cut at 65535
// like the real host's buffers), the data directory, and a record of what
// the module registered and reported.

#include <string>
#include <vector>

#include "zarvomodule.h"

namespace fuzz {

class FakeHost {
public:
    // Script memory: a few regions, each addressed by its first cell.
    static const cell kKey = 0, kValue = 400, kName = 70500, kOut = 71000, kRef = 141500;
    static const size_t kCells = 141600;

    // Attaches the module (once per process) with `dataDir` as zarvo_datadir.
    static FakeHost& Attach(const std::string& dataDir);
    // Detaches the module, which lets go of every vault it still keeps in
    // memory; the next Attach attaches it anew. An input ends with it, so that
    // the next input's files, made anew where the last ones were, are never
    // taken for files a kept vault was saved to.
    static void Detach();

    AMX* amx() { return reinterpret_cast<AMX*>(this); }
    cell Address(cell region) const { return region * 4; }

    // Writes `s` into the region, one byte per cell, and a terminating 0; a
    // NUL in `s` ends the string there, as it would in a script.
    void PutString(cell region, const std::string& s);
    // The string the module wrote into the region.
    std::string GetString(cell region) const;
    cell& At(cell region) { return memory[static_cast<size_t>(region)]; }

    // Calls the native of that name with these arguments (params[1] on);
    // `count` overrides the argument count the module is told.
    cell Call(const char* native, const std::vector<cell>& args, int count = -1);

    std::vector<cell> memory = std::vector<cell>(kCells);
    std::vector<AMX_NATIVE_INFO> natives;
    std::string dataDir;
    PFN_MODULE_FRAME_FUNC frame = nullptr;  // the module's, run after every native
    long errors = 0;                        // LogError calls
    std::string lastError;
};

}  // namespace fuzz

#endif
