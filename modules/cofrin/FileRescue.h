#ifndef COFRIN_FILERESCUE_H
#define COFRIN_FILERESCUE_H

#include <stdint.h>

#include "AString.h"

// The files beside a vault file: its journal, and the copies kept of files
// that could not be read.

// The journal that belongs to a vault file: a path ending in ".vault" has
// that ending replaced by ".journal", any other path gets ".journal"
// appended. Only the ending counts, so no two vault files of the natives
// (always "<name>.vault") share a journal, whatever their names or
// directories hold: a shared journal would replay one vault's changes into
// another and be emptied under the first one's feet.
AString JournalPathFor(const char* vaultPath);

// Copies the file at `path` (through a symlink, as a load reads it) to a new
// file "<path>.bad-<unix time>" (with "-2", "-3", ... added when that name is
// taken) and syncs it. The copy is created exclusively, so nothing at its
// name (a file, a link, a directory) is ever written or followed, and it
// gets the permission bits of the file it keeps (0600 when they cannot be
// read), so it is never more readable. True when the copy is complete, or
// when the file is missing or empty and there is nothing to keep; `copy`,
// when given, then receives the copy's name, or "" when none was made.
// The copy lacks every permission bit that `allowedBits` lacks (the copy
// of a journal is no more open than its vault file).
bool PreserveUnreadableFile(const char* path, AString* copy = nullptr, uint32_t allowedBits = 0777);

// Moves a file that exists but cannot be read (its journal, say) out of the
// way to a new name "<path>.bad-<unix time>" as above, so that nothing
// replaces or deletes bytes that were never looked at. True when moved;
// `aside`, when given, then receives the new name.
bool SetAsideUnreadableFile(const char* path, AString* aside = nullptr);

// Gives the file at `path` a second name "<path>.bad-<unix time>" as above
// (a hard link: the file also stays where it is), for a file about to be
// replaced that is to be kept. True when linked; `aside` then receives the
// new name.
bool LinkAside(const char* path, AString* aside);

#endif
