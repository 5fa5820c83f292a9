#ifndef COFRIN_JOURNALFLUSHQUEUE_H
#define COFRIN_JOURNALFLUSHQUEUE_H

#include <stdint.h>

// The vaults whose changes wait to reach their journal's file: records in
// the journal's stream buffer, or touched stamps not yet written as records.
// Only the Interval sync mode (JournalSync.h) queues; the other modes flush
// at once, or leave it to the buffer.
//
// One module-wide queue, oldest first: a vault joins at its tail when its
// first change starts to wait, with the time of that change, and leaves when
// what waited is written out. A frame (ServerFrame.h) flushes from the head
// every vault that has waited kIntervalFlushNs or more and stops at the first
// that has not, so a frame with nothing due reads one pointer and one time
// however many vaults are open.
//
// The host's main thread alone uses the queue, as it does the vaults.
class FlushWaiter {
public:
    bool IsWaiting() const { return m_Queued; }
    int64_t WaitingSince() const { return m_Since; }

protected:
    FlushWaiter() : m_Prev(nullptr), m_Next(nullptr), m_Since(0), m_Queued(false) {}
    ~FlushWaiter() { LeaveFlushQueue(); }
    FlushWaiter(const FlushWaiter&) = delete;
    FlushWaiter& operator=(const FlushWaiter&) = delete;

    // Joins the queue, waiting since `since` (CoarseClock.h); nothing when
    // queued already.
    void JoinFlushQueue(int64_t since);
    // Nothing when not queued.
    void LeaveFlushQueue();
    // Writes out what waits, as of `now`; called once the waiter has left
    // the queue.
    virtual void FlushWaiting(int64_t now) = 0;

private:
    friend void FlushDueJournals(int64_t now);

    FlushWaiter* m_Prev;
    FlushWaiter* m_Next;
    int64_t m_Since;
    bool m_Queued;
};

// Frame work (ServerFrame.h): flushes every vault that has waited
// kIntervalFlushNs or more by `now`, oldest first.
void FlushDueJournals(int64_t now);

// How many vaults wait; for tests.
int WaitingVaults();

#endif
