#ifndef COFRIN_CONTAINERS_PREFETCH_H
#define COFRIN_CONTAINERS_PREFETCH_H

// Asks the processor to start loading the cache line that holds `p`, for a
// caller that will read it after other work. A hint only: it changes nothing
// and never faults.
//
// The module is built for plain i686, where __builtin_prefetch compiles to
// nothing (the prefetch instructions came with SSE), so on x86 the
// instruction is written out; every processor the host runs on has it.
inline void PrefetchLine(const void* p) {
#if defined(__i386__) || defined(__x86_64__)
    __asm__ __volatile__("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

#endif
