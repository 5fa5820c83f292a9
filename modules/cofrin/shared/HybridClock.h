#ifndef COFRIN_SHARED_HYBRIDCLOCK_H
#define COFRIN_SHARED_HYBRIDCLOCK_H

#include <stdint.h>
#include <time.h>

// Versions of shared entries: a hybrid logical clock with the server's id.
//
//   bits 63..16  milliseconds since the epoch (the larger of the wall clock
//                and the newest version seen)
//   bits 15..8   a counter within that millisecond
//   bits  7..0   the server id, 1..255
//
// Every version a server makes is above every version it made or saw
// before, and two servers never make the same one. A server whose wall
// clock is behind takes the time of the newest version it saw, so its next
// change wins over what it saw instead of losing until its clock catches up.
//
// The wall clock is read at each replication step (a frame), not at each
// change: between two readings the counter goes on, carrying into the
// milliseconds, which keeps versions unique and rising at up to 256
// changes a millisecond without a clock reading on the game thread's path.
class HybridClock {
public:
    explicit HybridClock(uint8_t id = 1) : m_Last(0), m_Wall(0), m_Id(id) { ReadWall(); }

    void SetId(uint8_t id) { m_Id = id; }
    uint8_t Id() const { return m_Id; }

    // Takes the wall clock's time for the versions made until the next
    // reading.
    void ReadWall() { m_Wall = WallMilliseconds() << 16; }

    uint64_t Tick() {
        uint64_t next = (m_Last | 0xff) + 1;
        m_Last = (m_Wall > next ? m_Wall : next) | m_Id;
        return m_Last;
    }

    // Takes the time of a version another server made.
    void Observe(uint64_t version) {
        uint64_t seen = version & ~static_cast<uint64_t>(0xff);
        if (seen > (m_Last & ~static_cast<uint64_t>(0xff))) {
            m_Last = seen | m_Id;
        }
    }

    static uint64_t Milliseconds(uint64_t version) { return version >> 16; }
    // The version that orders below every real change a server with `id`
    // makes: what an entry no change of this clock ever touched is seeded
    // with.
    static uint64_t Unknown(uint8_t id) { return id; }

    static uint64_t WallMilliseconds() {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME_COARSE, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000u +
               static_cast<uint32_t>(ts.tv_nsec) / 1000000u;
    }

private:
    uint64_t m_Last;
    uint64_t m_Wall;
    uint8_t m_Id;
};

#endif
