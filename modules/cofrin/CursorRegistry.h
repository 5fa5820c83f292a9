#ifndef COFRIN_CURSORREGISTRY_H
#define COFRIN_CURSORREGISTRY_H

#include <stddef.h>

#include "Cofrin.h"
#include "KeyList.h"
#include "zarvomodule.h"

// The cursors scripts walk a vault with (cofrin_find, cofrin_top).
//
// A cursor is the list of keys its query matched when it was opened, taken
// in the order it shows them, and its place in that list; each step looks
// its key up in the vault and shows what the entry holds then, or goes on
// to the next key when the entry is gone. So it shows each key at most
// once, never a removed entry, the value an entry holds when the walk
// reaches it, and every key that was there from the query on; keys added
// after the query are not shown. Nothing it holds points into the vault, so
// no change to the vault (a removal, a doubling of its table, a prune)
// can make it read freed memory.
//
// Ids: the low 16 bits are the cursor's slot, the bits above a count of the
// slot's uses (15 bits, so an id is never negative). A freed slot is used
// again, under a new id, so a script that holds the id of an ended cursor
// finds it not open rather than reaching another script's walk (until the
// slot's count comes round after 32768 more uses).
struct Cursor {
    cell id;
    Cofrin* vault;
    KeyList keys;
    size_t next;  // the index in `keys` of the key the next step shows
};

// A new cursor on `vault`, with no keys yet; null when 65536 are open.
Cursor* OpenCursor(Cofrin* vault);
// The open cursor of `id`, or null.
Cursor* FindCursor(cell id);
void EndCursor(Cursor* cursor);
// Ends every cursor on `vault`: for its close.
void EndCursorsOf(Cofrin* vault);
// For the plug-ins' unload.
void EndAllCursors();

#endif
