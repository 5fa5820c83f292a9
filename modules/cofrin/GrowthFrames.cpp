#include "GrowthFrames.h"

namespace {

// The list's ends; both null when it is empty.
GrowthWaiter* g_Head;
GrowthWaiter* g_Tail;
int g_Count;

}  // namespace

void GrowthWaiter::JoinGrowthList() {
    if (m_Growing) {
        return;
    }
    m_Prev = g_Tail;
    m_Next = nullptr;
    (g_Tail ? g_Tail->m_Next : g_Head) = this;
    g_Tail = this;
    m_Growing = true;
    g_Count++;
}

void GrowthWaiter::LeaveGrowthList() {
    if (!m_Growing) {
        return;
    }
    (m_Prev ? m_Prev->m_Next : g_Head) = m_Next;
    (m_Next ? m_Next->m_Prev : g_Tail) = m_Prev;
    m_Prev = m_Next = nullptr;
    m_Growing = false;
    g_Count--;
}

void GrowMapsAhead(int64_t /*now*/) {
    // One vault at a time, the whole share: a build done sooner holds its
    // second table for less time.
    GrowthWaiter* head = g_Head;
    if (head && !head->GrowSome(kFrameGrowthUnits)) {
        head->LeaveGrowthList();
    }
}

int GrowingVaults() {
    return g_Count;
}
