/*
 * Hands out small blocks from aligned slabs, one size class to a slab, and larger ones from malloc
 * behind a header of their own. A slab or large header records its arena, so a block is released
 * from its address and size alone. Each class list holds the slabs that still have room: a slab
 * leaves it when its last block is taken and returns at the next release. Slabs and large blocks
 * are also chained per arena, which lets the destructor free them all.
 */
#include "KeyValueArena.h"

#include <stdlib.h>
#include <string.h>

#include "AllocPolicy.h"
#include "LinkedList.h"

namespace {

// Totals over all arenas. Large blocks count as live blocks but not in the slab bytes.
size_t g_AllLiveBlocks;
size_t g_AllSlabBytes;

const size_t kLinkOffset = 4;  // a free block's link, after its mark

}  // namespace

// Rounds up in steps of 4 bytes to 64, then of 16: 13 bytes give class 4 (16 bytes), 65 give class
// 17 (80 bytes). Sizes 0 to 8 share class 2.
size_t KeyValueArena::ClassOf(size_t bytes) {
    if (bytes <= 64) {
        return bytes <= 8 ? 2 : (bytes + 3) / 4;
    }
    return 16 + (bytes - 64 + 15) / 16;
}

uint32_t KeyValueArena::ClassBytes(size_t sizeClass) {
    return static_cast<uint32_t>(sizeClass <= 16 ? sizeClass * 4 : 64 + (sizeClass - 16) * 16);
}

KeyValueArena::KeyValueArena() : slabs_(nullptr), large_(nullptr), live_(0), bytesHeld_(0) {
    memset(lists_, 0, sizeof(lists_));
}

KeyValueArena::~KeyValueArena() {
    while (slabs_) {
        Slab* s = slabs_;
        slabs_ = s->allNext_;
        UnmapAlignedSlab(s);
        g_AllSlabBytes -= kAlignedSlabBytes;
    }
    while (large_) {
        Large* l = large_;
        large_ = l->next_;
        free(l);
    }
    // Blocks still out go with their slabs, so their count leaves the total here.
    g_AllLiveBlocks -= live_;
}

char* KeyValueArena::take(size_t bytes) {
    if (bytes > kMaxSlabBlock) {
        return takeLarge(bytes);
    }
    size_t c = ClassOf(bytes);
    Slab* s = lists_[c];
    if (!s) {
        s = newSlab(c);
    }
    char* block = s->freeList_;
    if (block) {
        memcpy(&s->freeList_, block + kLinkOffset, sizeof(char*));
    } else {
        block = reinterpret_cast<char*>(s) + s->fresh;
        s->fresh = SlabBlockAt(s->fresh + s->blockBytes, s->blockBytes, s->keepsToLines);
    }
    s->live++;
    live_++;
    g_AllLiveBlocks++;
    // Neither a released block nor a fresh one is left, so the slab goes off its list; take()
    // relies on a listed head having room.
    if (!s->freeList_ && s->fresh + s->blockBytes > kAlignedSlabBytes) {
        unlink(s);
    }
    return block;
}

// `bytes` must fall on the same side of kMaxSlabBlock as the size passed to take(), since it
// decides which header is looked for.
void KeyValueArena::Release(char* block, size_t bytes) {
    if (bytes > kMaxSlabBlock) {
        ReleaseLarge(block);
        return;
    }
    Slab* s = AlignedSlabOf<Slab>(block);
    KeyValueArena* a = s->arena;
    block[kMarkByte] = 0;
    memcpy(block + kLinkOffset, &s->freeList_, sizeof(char*));
    s->freeList_ = block;
    s->live--;
    a->live_--;
    g_AllLiveBlocks--;
    // Relisted before the check below, which reads the list's links, and before freeSlab(), which
    // unlinks.
    if (!s->listed) {
        a->link(s);
    }
    // An empty slab is unmapped only if its class lists another, so a block taken and released
    // repeatedly doesn't map a slab each time.
    if (s->live == 0 && (s->prev_ || s->next_)) {
        a->freeSlab(s);
    }
}

KeyValueArena* KeyValueArena::Of(const char* block, size_t bytes) {
    if (bytes > kMaxSlabBlock) {
        return (reinterpret_cast<const Large*>(block) - 1)->arena;
    }
    return AlignedSlabOf<Slab>(block)->arena;
}

// The rare steps stay out of line, as in StringBlocks.
__attribute__((noinline)) KeyValueArena::Slab* KeyValueArena::newSlab(size_t sizeClass) {
    Slab* s = static_cast<Slab*>(MapAlignedSlab());
    if (!s) {
        SystemAllocatorPolicy::reportOutOfMemory();
    }
    s->arena = this;
    s->freeList_ = nullptr;
    s->live = 0;
    s->blockBytes = ClassBytes(sizeClass);
    s->sizeClass = static_cast<uint16_t>(sizeClass);
    s->keepsToLines = BlocksKeepToLines(s->blockBytes);
    s->fresh = SlabBlockAt(kFirstBlock, s->blockBytes, s->keepsToLines);
    ListPushFront<Slab, &Slab::allPrev_, &Slab::allNext_>(slabs_, s);
    bytesHeld_ += kAlignedSlabBytes;
    g_AllSlabBytes += kAlignedSlabBytes;
    link(s);
    return s;
}

__attribute__((noinline)) void KeyValueArena::freeSlab(Slab* s) {
    unlink(s);
    ListRemove<Slab, &Slab::allPrev_, &Slab::allNext_>(slabs_, s);
    UnmapAlignedSlab(s);
    bytesHeld_ -= kAlignedSlabBytes;
    g_AllSlabBytes -= kAlignedSlabBytes;
}

__attribute__((noinline)) void KeyValueArena::link(Slab* s) {
    ListPushFront(lists_[s->sizeClass], s);
    s->listed = true;
}

__attribute__((noinline)) void KeyValueArena::unlink(Slab* s) {
    ListRemove(lists_[s->sizeClass], s);
    s->listed = false;
}

__attribute__((noinline)) char* KeyValueArena::takeLarge(size_t bytes) {
    Large* l = static_cast<Large*>(malloc(sizeof(Large) + bytes));
    if (!l) {
        SystemAllocatorPolicy::reportOutOfMemory();
    }
    l->arena = this;
    // Includes the header, so that ReleaseLarge() takes off bytesHeld_ what was added.
    l->bytes = static_cast<uint32_t>(sizeof(Large) + bytes);
    ListPushFront(large_, l);
    live_++;
    g_AllLiveBlocks++;
    bytesHeld_ += l->bytes;
    return reinterpret_cast<char*>(l + 1);
}

__attribute__((noinline)) void KeyValueArena::ReleaseLarge(char* block) {
    Large* l = reinterpret_cast<Large*>(block) - 1;
    KeyValueArena* a = l->arena;
    ListRemove(a->large_, l);
    a->live_--;
    g_AllLiveBlocks--;
    a->bytesHeld_ -= l->bytes;
    free(l);
}

size_t KeyValueArena::AllLiveBlocks() {
    return g_AllLiveBlocks;
}

size_t KeyValueArena::AllSlabBytes() {
    return g_AllSlabBytes;
}
