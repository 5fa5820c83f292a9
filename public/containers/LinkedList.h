#ifndef COFRIN_CONTAINERS_LINKEDLIST_H
#define COFRIN_CONTAINERS_LINKEDLIST_H

// An intrusive doubly-linked list: `head` points at the first item, and each
// item links to its neighbours through the two fields named (prev_ and
// next_ unless said otherwise); the first item's previous and the last's
// next are null. The slab pools keep their slabs and large blocks this way.

template <typename T, T* T::*Prev = &T::prev_, T* T::*Next = &T::next_>
inline void ListPushFront(T*& head, T* item) {
    item->*Prev = nullptr;
    item->*Next = head;
    if (head) {
        head->*Prev = item;
    }
    head = item;
}

// Takes `item`, which is on the list, off it; its links become null.
template <typename T, T* T::*Prev = &T::prev_, T* T::*Next = &T::next_>
inline void ListRemove(T*& head, T* item) {
    if (item->*Prev) {
        (item->*Prev)->*Next = item->*Next;
    } else {
        head = item->*Next;
    }
    if (item->*Next) {
        (item->*Next)->*Prev = item->*Prev;
    }
    item->*Prev = item->*Next = nullptr;
}

#endif
