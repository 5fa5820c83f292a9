#ifndef COFRIN_SERVERFRAME_H
#define COFRIN_SERVERFRAME_H

#include <stdint.h>

#include "CoarseClock.h"

// The module's work once per server frame: a short list of functions, run in
// the order they were added, on the host's main thread.
//
// The host calls RunServerFrame once per frame when it offers
// "RegModuleFrameFunc" (the module registers it at attach and removes it at
// detach); a host without frames gets the same work from every native call
// instead. Either way a frame reads the coarse monotonic clock once and hands
// that reading to every function, so that a frame with nothing to do costs a
// clock reading and a call per function. A function must return quickly when
// it has nothing to do: it runs some hundred times a second.
//
// To add work of one's own, write a `void Work(int64_t now)` and call
// AddFrameWork(Work) where the module attaches (and RemoveFrameWork(Work)
// where it no longer wants it).

// The frame's time: CoarseMonotonicNow() (CoarseClock.h).
typedef void (*FrameWork)(int64_t now);

// Room for this many functions; the list is fixed so that a frame allocates
// nothing.
const int kMaxFrameWork = 8;

// Appends `work`; a function added already stays where it is. False when the
// list is full.
bool AddFrameWork(FrameWork work);
// Removes `work`; nothing when it is not there.
void RemoveFrameWork(FrameWork work);

// One frame: reads the clock once and runs every function added.
void RunServerFrame();

#endif
