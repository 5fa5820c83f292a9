#ifndef COFRIN_JOURNALSYNC_H
#define COFRIN_JOURNALSYNC_H

#include <stdint.h>

// How far a journal record has travelled when the change that wrote it
// returns. Each mode survives more than the one before and costs more:
//
//   Buffered  records wait in the stdio buffer until it fills or the journal
//             ends: a crash of the process loses up to a buffer of changes.
//   Interval  as Buffered, but a record written 100 ms or more after the last
//             flush flushes the stream (a coarse monotonic clock, read once
//             per record), and so does the server's next frame once a record
//             has waited 100 ms (JournalFlushQueue.h). A touch's new stamp
//             is journaled before the next record, or by that flush. With
//             frames, a crash loses at most the last 100 ms of changes plus a
//             frame; without them, the changes that waited since the last
//             native call.
//   Write     every record is flushed to the kernel before its change returns:
//             a crash of the process loses nothing that returned.
//   Fsync     as Write, then fdatasync: a power cut loses nothing either.
enum JournalSync {
    JournalSync_Buffered,
    JournalSync_Interval,
    JournalSync_Write,
    JournalSync_Fsync,
};

// How long a record waits in the Interval mode, at most, before a record or
// a frame flushes it.
const int64_t kIntervalFlushNs = 100 * 1000 * 1000;

// The mode a vault uses unless told otherwise.
const JournalSync kDefaultJournalSync = JournalSync_Interval;

// The mode a setting names ("buffered", "interval", "write", "fsync");
// kDefaultJournalSync for null or any other text, with *known false.
JournalSync JournalSyncNamed(const char* name, bool* known);

const char* JournalSyncName(JournalSync sync);

#endif
