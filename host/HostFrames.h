#ifndef ZARVO_HOST_HOSTFRAMES_H
#define ZARVO_HOST_HOSTFRAMES_H

// Server frames, as the host offers them to modules through
// "RegModuleFrameFunc" and "UnregModuleFrameFunc": every registered function
// is called once per frame, on the host's one thread. A server runs frames
// all the time; this host runs them where a server would be between script
// calls: about every kFrameMs while a script sleeps in host_sleep, and once
// after each script's main(). With --no-frames the lookup answers null for
// both names, and no frame ever runs.

typedef void (*FrameFunction)();

const int kFrameMs = 10;

// Registering a function twice, or unregistering one that is not there,
// changes nothing; both are reported on stderr.
void HostRegModuleFrameFunc(FrameFunction function);
void HostUnregModuleFrameFunc(FrameFunction function);

// One frame: each registered function, in the order of registration.
void RunFrame();

// Sleeps `ms` milliseconds, running a frame after every kFrameMs of it.
void SleepRunningFrames(int ms);

#endif
