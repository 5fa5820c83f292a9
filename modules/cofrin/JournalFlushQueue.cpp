#include "JournalFlushQueue.h"

#include "JournalSync.h"

namespace {

// The queue's ends; both null when it is empty. From head to tail the
// waiters' m_Since never decreases.
FlushWaiter* g_Head;
FlushWaiter* g_Tail;
int g_Count;

}  // namespace

void FlushWaiter::JoinFlushQueue(int64_t since) {
    if (m_Queued) {
        return;
    }
    // Times come from one monotonic clock, read just before joining, so a
    // newcomer belongs at the tail; the walk back only keeps the order should
    // a caller join with an older reading.
    FlushWaiter* after = g_Tail;
    while (after && after->m_Since > since) {
        after = after->m_Prev;
    }
    m_Since = since;
    m_Prev = after;
    m_Next = after ? after->m_Next : g_Head;
    (m_Prev ? m_Prev->m_Next : g_Head) = this;
    (m_Next ? m_Next->m_Prev : g_Tail) = this;
    m_Queued = true;
    g_Count++;
}

void FlushWaiter::LeaveFlushQueue() {
    if (!m_Queued) {
        return;
    }
    (m_Prev ? m_Prev->m_Next : g_Head) = m_Next;
    (m_Next ? m_Next->m_Prev : g_Tail) = m_Prev;
    m_Prev = m_Next = nullptr;
    m_Queued = false;
    g_Count--;
}

void FlushDueJournals(int64_t now) {
    while (g_Head && now - g_Head->m_Since >= kIntervalFlushNs) {
        // Out first: what the flush writes may make the vault wait anew, and
        // it then joins at the tail, with `now`, which this loop leaves be.
        FlushWaiter* due = g_Head;
        due->LeaveFlushQueue();
        due->FlushWaiting(now);
    }
}

int WaitingVaults() {
    return g_Count;
}
