#ifndef COFRIN_GROWTHFRAMES_H
#define COFRIN_GROWTHFRAMES_H

#include <stdint.h>

// The open vaults whose maps have growth work that a server frame can do
// (HashTable.h's growth ahead): a build of the doubled table not yet
// complete, or the slot arrays a doubling left not yet given back. The sets
// that take free slots do that work anyway, a share each, so that it is
// done by the time the table doubles; the frames do it sooner, in the idle
// time between the game's calls, so that fewer sets pay for it.
//
// One module-wide list, in the order the vaults joined: a vault joins after
// a change that left its map with such work, and leaves when the work is
// done or the vault closes (a closed vault's map belongs to its save). A
// frame gives the vault at the head up to kFrameGrowthUnits units of it
// (about half a millisecond at the sizes where it runs); a frame with
// nothing to do reads one pointer.
//
// The host's main thread alone uses the list, as it does the vaults.
class GrowthWaiter {
public:
    bool IsGrowing() const { return m_Growing; }

protected:
    GrowthWaiter() : m_Prev(nullptr), m_Next(nullptr), m_Growing(false) {}
    ~GrowthWaiter() { LeaveGrowthList(); }
    GrowthWaiter(const GrowthWaiter&) = delete;
    GrowthWaiter& operator=(const GrowthWaiter&) = delete;

    // Nothing when listed already / not listed.
    void JoinGrowthList();
    void LeaveGrowthList();
    // Does up to `units` of the map's growth work; false when none is left.
    virtual bool GrowSome(uint32_t units) = 0;

private:
    friend void GrowMapsAhead(int64_t now);

    GrowthWaiter* m_Prev;
    GrowthWaiter* m_Next;
    bool m_Growing;
};

// What a frame does (HashTable::growAhead's units: an entry moved, a few
// slots cleared, or a slice of memory given back).
const uint32_t kFrameGrowthUnits = 8192;

// Frame work (ServerFrame.h): up to kFrameGrowthUnits of the growth work of
// the vault listed longest.
void GrowMapsAhead(int64_t now);

// How many vaults are listed; for tests.
int GrowingVaults();

#endif
