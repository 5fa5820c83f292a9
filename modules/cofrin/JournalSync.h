#ifndef COFRIN_JOURNALSYNC_H
#define COFRIN_JOURNALSYNC_H

#include <stdint.h>

// How far a journal record has travelled when the change that wrote it
// returns. Each mode survives more than the one before and costs more:
//
//   Buffered  records wait in the stdio buffer until it fills or the journal
//             ends: a crash of the process loses up to a buffer of changes.
//   Interval  as Buffered, but a record that finds nothing waiting in the
//             buffer flushes the stream when the last flush a record made
//             was 100 ms or more before it (a coarse monotonic clock, read by
//             such records only); otherwise it waits, and the records behind
//             it wait with it, until the server's first frame after it has
//             waited 100 ms flushes them (JournalFlushQueue.h). A touch's new stamp is
//             journaled before the next record, or by that flush. With
//             frames, a crash loses at most the changes of the last 100 ms
//             and a frame; on a host without frames every native call does
//             the frame's work, and a crash loses at most what waited since
//             the last one.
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
