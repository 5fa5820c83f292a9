/*
 * Keeps a counter as a base plus one part per origin, in a heap block sorted by origin, and merges
 * copies of it. Increment builds an origin's next part and TakeNewerParts walks another state's;
 * both hand parts to TakeNewer, which replaces an older one in place or has _Put insert a new one.
 * That order makes PutText write equal states as equal text, and ParseText rebuilds a state
 * through the same TakeNewer.
 */
#include "CounterState.h"

#include <stdlib.h>
#include <string.h>

#include "HexText.h"

// The fields start empty because the assignment uses them: _Put grows m_Parts with realloc, which
// needs null or a block of its own.
CounterState::CounterState(const CounterState& other)
    : baseVersion(0), base(0), m_Parts(nullptr), m_Count(0), m_Capacity(0) {
    *this = other;
}

CounterState::CounterState(CounterState&& other)
    : baseVersion(other.baseVersion),
      base(other.base),
      m_Parts(other.m_Parts),
      m_Count(other.m_Count),
      m_Capacity(other.m_Capacity) {
    other.m_Parts = nullptr;
    other.m_Count = other.m_Capacity = 0;
}

CounterState& CounterState::operator=(const CounterState& other) {
    if (this == &other) {
        return *this;
    }
    baseVersion = other.baseVersion;
    base = other.base;
    m_Count = 0;
    for (unsigned i = 0; i < other.m_Count; i++) {
        _Put(i, other.m_Parts[i]);
    }
    return *this;
}

CounterState& CounterState::operator=(CounterState&& other) {
    if (this != &other) {
        free(m_Parts);
        baseVersion = other.baseVersion;
        base = other.base;
        m_Parts = other.m_Parts;
        m_Count = other.m_Count;
        m_Capacity = other.m_Capacity;
        other.m_Parts = nullptr;
        other.m_Count = other.m_Capacity = 0;
    }
    return *this;
}

CounterState::~CounterState() {
    free(m_Parts);
}

const CounterPart* CounterState::Find(uint8_t origin) const {
    for (unsigned i = 0; i < m_Count; i++) {
        if (m_Parts[i].Origin() == origin) {
            return &m_Parts[i];
        }
    }
    return nullptr;
}

uint64_t CounterState::Newest() const {
    uint64_t newest = baseVersion;
    for (unsigned i = 0; i < m_Count; i++) {
        newest = m_Parts[i].version > newest ? m_Parts[i].version : newest;
    }
    return newest;
}

uint32_t CounterState::Value() const {
    uint32_t value = base;
    for (unsigned i = 0; i < m_Count; i++) {
        // Unsigned, so a negative sum works by wrapping: base 5 and sum 0xffffffff (an increment
        // of -1) give 4.
        value += m_Parts[i].sum;
    }
    return value;
}

void CounterState::Reset(uint64_t version, uint32_t value) {
    baseVersion = version;
    base = value;
    m_Count = 0;
}

// Inserts `part` at `at`, keeping the parts in their origins' order.
bool CounterState::_Put(unsigned at, const CounterPart& part) {
    if (m_Count == m_Capacity) {
        unsigned room = m_Capacity ? m_Capacity * 2u : 2u;
        // Room doubles from 2 to 128, then becomes 255, as 256 would not fit m_Capacity's 8 bits;
        // a block of 255 parts takes no more.
        room = room > 255 ? 255 : room;
        if (room <= m_Count) {
            return false;
        }
        CounterPart* grown =
            static_cast<CounterPart*>(realloc(m_Parts, room * sizeof(CounterPart)));
        if (!grown) {
            return false;
        }
        m_Parts = grown;
        m_Capacity = static_cast<uint8_t>(room);
    }
    memmove(m_Parts + at + 1, m_Parts + at, (m_Count - at) * sizeof(CounterPart));
    m_Parts[at] = part;
    m_Count++;
    return true;
}

// The scan stops at the first origin not below the part's, which is its own part or the place to
// insert: origin 2 among 1 and 4 goes in at index 1. The base's version is not compared here, only
// in Increment.
bool CounterState::TakeNewer(const CounterPart& part) {
    unsigned at = 0;
    while (at < m_Count && m_Parts[at].Origin() < part.Origin()) {
        at++;
    }
    if (at < m_Count && m_Parts[at].Origin() == part.Origin()) {
        if (part.version <= m_Parts[at].version) {
            return false;
        }
        m_Parts[at] = part;
        return true;
    }
    return _Put(at, part);
}

bool CounterState::Increment(uint64_t version, int32_t delta) {
    if (version <= baseVersion) {
        return false;
    }
    const CounterPart* had = Find(static_cast<uint8_t>(version & 0xff));
    if (had && version <= had->version) {
        return false;
    }
    // The sum carries on from the part it replaces: {0x20002, 1} with version 0x30002 and delta 3
    // becomes {0x30002, 4}.
    CounterPart part = {version, (had ? had->sum : 0u) + static_cast<uint32_t>(delta)};
    return TakeNewer(part);
}

bool CounterState::TakeNewerParts(const CounterState& other) {
    bool changed = false;
    for (unsigned i = 0; i < other.m_Count; i++) {
        // TakeNewer comes first in the ||, so it still runs for later parts once changed is true.
        changed = TakeNewer(other.m_Parts[i]) || changed;
    }
    return changed;
}

void CounterState::PutText(char* out) const {
    PutHex(baseVersion, 16, out);
    PutHex(base, 8, out + 16);
    char* p = out + kHeadText;
    for (unsigned i = 0; i < m_Count; i++, p += kPartText) {
        PutHex(m_Parts[i].version, 16, p);
        PutHex(m_Parts[i].sum, 8, p + 16);
    }
}

size_t CounterState::ParseText(const char* text, size_t length) {
    const char* colon = static_cast<const char*>(memchr(text, ':', length));
    size_t used = colon ? static_cast<size_t>(colon - text) : 0;
    uint64_t version, value;
    // The length is judged first, so the fixed-width reads stay before the colon; two parts mean
    // 24 + 2 * 24 = 72 characters. Without a colon, used is 0 and fails here.
    if (used < kHeadText || (used - kHeadText) % kPartText != 0 ||
        (used - kHeadText) / kPartText > 255 || !ParseHex(text, 16, &version) ||
        !ParseHex(text + 16, 8, &value)) {
        return 0;
    }
    Reset(version, static_cast<uint32_t>(value));
    for (const char* p = text + kHeadText; p < colon; p += kPartText) {
        uint64_t sum;
        CounterPart part;
        // The base is already replaced by now, so a bad part returns 0 with the new base and the
        // parts before it in place.
        if (!ParseHex(p, 16, &part.version) || !ParseHex(p + 16, 8, &sum)) {
            return 0;
        }
        part.sum = static_cast<uint32_t>(sum);
        // Each origin once: a repeated one keeps its newest.
        TakeNewer(part);
    }
    return used;
}
