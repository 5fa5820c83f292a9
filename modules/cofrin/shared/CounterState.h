#ifndef COFRIN_SHARED_COUNTERSTATE_H
#define COFRIN_SHARED_COUNTERSTATE_H

#include <stddef.h>
#include <stdint.h>

#include "stringhashmap.h"

// A counter: a shared entry that increments (cofrin_add) changed since its
// last set or removal, the base. Its state is the same in Redis's record
// (SharedScript.h), in a server's memory and in its ".shared" file:
//   - the base's version (0: the entry never had one) and the base, the
//     value it left read as an integer (32 bits; 0 after a removal);
//   - for each origin server that incremented it since the base, a part:
//     the version of that server's newest increment applied (a version's
//     low byte is its server id) and the sum of that server's increments
//     newer than the base, wrapped to 32 bits as the values are.
// The value is the base plus every part's sum, wrapped.
//
// Why this adds every increment exactly once, wherever copies meet: an
// origin's increments reach every copy in the order it made them (its own
// copy at once, Redis in sequence order, the others through Redis's feed),
// so of two states with the same base the part with the newer version holds
// every increment of the other's. Merging takes the newer part per origin,
// and an increment whose version is not above its origin's part was applied
// before (sent again after a reconnect or a failover) and is skipped.
//
// The text form, after a counter record's stamp and colon: the base's
// version in 16 lower-case hex digits, the base in 8, then 24 per part (its
// version in 16, its sum in 8), in the order of their origins, then ':' and
// the value in decimal. Base 5, parts 0x10001 sum 2 and 0x20002 sum 1:
//   "0000000000000000" "00000005" "0000000000010001" "00000002"
//   "0000000000020002" "00000001" ":8"
struct CounterPart {
    uint64_t version;
    uint32_t sum;

    uint8_t Origin() const { return static_cast<uint8_t>(version & 0xff); }
};

class CounterState {
public:
    // One heap block of parts, never a pointer into itself.
    static constexpr bool kByteMovable = true;
    // The text form's lengths: before the parts, and per part.
    static const size_t kHeadText = 24;
    static const size_t kPartText = 24;

    CounterState() : baseVersion(0), base(0), m_Parts(nullptr), m_Count(0), m_Capacity(0) {}
    CounterState(const CounterState& other);
    CounterState(CounterState&& other);
    CounterState& operator=(const CounterState& other);
    CounterState& operator=(CounterState&& other);
    ~CounterState();

    uint64_t baseVersion;
    uint32_t base;

    unsigned Count() const { return m_Count; }
    const CounterPart& Part(unsigned i) const { return m_Parts[i]; }
    const CounterPart* Find(uint8_t origin) const;
    // The version of the newest part, or the base's.
    uint64_t Newest() const;
    uint32_t Value() const;

    // A new base: the parts go.
    void Reset(uint64_t version, uint32_t value);
    // An increment of the origin in `version`'s low byte: false when it
    // was applied before (not newer than that origin's part) or comes
    // before the base, and then changes nothing. False too when memory ran
    // out.
    bool Increment(uint64_t version, int32_t delta);
    // Takes `part` when its origin has no part here or an older one; false
    // when nothing changed.
    bool TakeNewer(const CounterPart& part);
    // Takes the newer part of each origin from `other`, which has the same
    // base; false when nothing changed.
    bool TakeNewerParts(const CounterState& other);

    size_t TextLength() const { return kHeadText + kPartText * m_Count; }
    // Writes the text form without its colon and value; TextLength() bytes.
    void PutText(char* out) const;
    // Reads the text form up to the colon before the value; the length
    // read, or 0 when it is not one.
    size_t ParseText(const char* text, size_t length);

private:
    bool _Put(unsigned at, const CounterPart& part);

    CounterPart* m_Parts;
    uint8_t m_Count;
    uint8_t m_Capacity;
};

// A server's counters by key: only the keys that are counters now.
typedef StringHashMap<CounterState> CounterMap;

#endif
