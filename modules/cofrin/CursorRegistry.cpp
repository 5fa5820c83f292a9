/*
 * Keeps the open cursors in a table indexed by slot, and finds one again from an id that packs the
 * slot with its use count. Opening takes a freed slot before it grows the table, and each way of
 * ending a cursor goes through FreeSlot. The table never shrinks, so ending cursors inside a loop
 * over it is sound.
 */
#include "CursorRegistry.h"

#include <stdint.h>

#include "Vector.h"

namespace {

const int kSlotBits = 16;
const uint32_t kMaxSlots = 1u << kSlotBits;
const uint32_t kUseMask = 0x7fff;

// A cursor's slot: the open cursor, or null, and the count of its uses.
struct CursorSlot {
    Cursor* cursor;
    uint32_t uses;
};

Vector<CursorSlot> g_Slots;
Vector<uint32_t> g_FreeSlots;

// Slot 3 on its second use gives 2 << 16 | 3 = 131075. The mask keeps the sign bit clear.
cell IdFor(uint32_t slot, uint32_t uses) {
    return static_cast<cell>((uses & kUseMask) << kSlotBits | slot);
}

// Call once per open cursor: a second call would list the slot twice, and two cursors would then
// share it.
void FreeSlot(uint32_t slot) {
    delete g_Slots[slot].cursor;
    g_Slots[slot].cursor = nullptr;
    g_FreeSlots.append(slot);
}

}  // namespace

Cursor* OpenCursor(Cofrin* vault) {
    uint32_t slot;
    if (g_FreeSlots.length() > 0) {
        slot = g_FreeSlots[g_FreeSlots.length() - 1];
        g_FreeSlots.shrinkTo(g_FreeSlots.length() - 1);
    } else if (g_Slots.length() < kMaxSlots) {
        slot = static_cast<uint32_t>(g_Slots.length());
        g_Slots.append(CursorSlot{nullptr, 0});
    } else {
        return nullptr;
    }
    CursorSlot& s = g_Slots[slot];
    s.uses++;
    s.cursor = new Cursor;
    s.cursor->id = IdFor(slot, s.uses);
    s.cursor->vault = vault;
    s.cursor->next = 0;
    return s.cursor;
}

Cursor* FindCursor(cell id) {
    uint32_t slot = static_cast<uint32_t>(id) & (kMaxSlots - 1);
    if (id < 0 || slot >= g_Slots.length()) {
        return nullptr;
    }
    Cursor* c = g_Slots[slot].cursor;
    // The slot alone is not proof: a later cursor there has another use count.
    return c && c->id == id ? c : nullptr;
}

void EndCursor(Cursor* cursor) {
    FreeSlot(static_cast<uint32_t>(cursor->id) & (kMaxSlots - 1));
}

void EndCursorsOf(Cofrin* vault) {
    for (uint32_t slot = 0; slot < g_Slots.length(); slot++) {
        if (g_Slots[slot].cursor && g_Slots[slot].cursor->vault == vault) {
            FreeSlot(slot);
        }
    }
}

void EndAllCursors() {
    for (uint32_t slot = 0; slot < g_Slots.length(); slot++) {
        if (g_Slots[slot].cursor) {
            FreeSlot(slot);
        }
    }
}
