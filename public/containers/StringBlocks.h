#ifndef COFRIN_CONTAINERS_STRINGBLOCKS_H
#define COFRIN_CONTAINERS_STRINGBLOCKS_H

#include <stddef.h>

// Defined under AddressSanitizer, where every block carries a poisoned red
// zone after it and free blocks are poisoned (StringBlocks.cpp).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COFRIN_STRINGBLOCKS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define COFRIN_STRINGBLOCKS_ASAN 1
#endif

// Where AString keeps its bytes.
//
// A vault holds one short block per entry, its key of about twenty bytes and
// its value of a few side by side (KeyValueBlock.h), and AStrings hold short
// strings elsewhere. The C allocator rounds each block up to 16 bytes after
// its own 4-byte header, so a 30-byte block would take 48: for a large vault
// more than half of its memory. Blocks of up to kMaxPooledBlock bytes come
// instead from slabs of one block size each, in steps of 4 bytes (the same
// block takes 32), and taking or returning one is a pop or push on a free
// list. Larger blocks come from, and go back to, the array allocation
// operators.
//
// Contract: Release gets the size that Take got for the same block (AString
// and KeyValueBlock derive both from the lengths they store). Blocks are 4-byte aligned. When no
// memory is left, Take writes "OUT OF MEMORY\n" to stderr and aborts, as the
// other containers do; it never returns null.
//
// Not thread-safe: the module runs on the host's one thread.
namespace StringBlocks {

const size_t kMaxPooledBlock = 64;

char* Take(size_t bytes);
void Release(char* block, size_t bytes);

// Gives back the slabs that hold no block (a class keeps one such slab while
// it is its only slab with room, so that a take and release at the edge of a
// full slab do not map and unmap each time). For the module's detach.
void ReleaseEmptySlabs();

// What the slabs hold now: for the tests and the memory benchmark.
size_t LiveBlocks();
size_t SlabCount();
size_t SlabBytes();

}  // namespace StringBlocks

#endif
