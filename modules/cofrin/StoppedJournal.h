#ifndef COFRIN_STOPPEDJOURNAL_H
#define COFRIN_STOPPEDJOURNAL_H

#include "Journal.h"

// A journal whose replay stopped before the file's end (an unknown record
// code, which a newer version or one damaged byte leaves; a failed read)
// still holds records after the stop that nothing applied. Opening the vault
// then saves it and erases the journal, or cuts it at the stop, so those
// bytes must be copied aside first (FileRescue.h: "<journal>.bad-<time>",
// with the bits that the journal and the vault file both have). A torn last
// record is the normal trace of a crash and is not kept: the file ends
// inside it, so nothing follows it.
//
// Given how the replay of the journal at `path`, of the vault file
// `vaultPath`, stopped, keeps the copy when one is needed (only of a regular
// file) and logs it, one line with the offset and the reason. True when the
// journal was read to its end or the copy is complete; false when no copy
// could be made (logged too): the journal must then stay as it is.
bool KeepStoppedJournal(const char* path, const char* vaultPath, const JournalReplayStop& stop);

#endif
