#include "KeyValueArena.h"

#include <stdlib.h>
#include <string.h>

#include "AllocPolicy.h"

namespace {

size_t g_AllLiveBlocks;
size_t g_AllSlabBytes;

const size_t kLinkOffset = 4;  // a free block's link, after its mark

}  // namespace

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
    if (!s->freeList_ && s->fresh + s->blockBytes > kAlignedSlabBytes) {
        unlink(s);
    }
    return block;
}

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
    if (!s->listed) {
        a->link(s);
    }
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
    s->allPrev_ = nullptr;
    s->allNext_ = slabs_;
    if (slabs_) {
        slabs_->allPrev_ = s;
    }
    slabs_ = s;
    bytesHeld_ += kAlignedSlabBytes;
    g_AllSlabBytes += kAlignedSlabBytes;
    link(s);
    return s;
}

__attribute__((noinline)) void KeyValueArena::freeSlab(Slab* s) {
    unlink(s);
    if (s->allPrev_) {
        s->allPrev_->allNext_ = s->allNext_;
    } else {
        slabs_ = s->allNext_;
    }
    if (s->allNext_) {
        s->allNext_->allPrev_ = s->allPrev_;
    }
    UnmapAlignedSlab(s);
    bytesHeld_ -= kAlignedSlabBytes;
    g_AllSlabBytes -= kAlignedSlabBytes;
}

__attribute__((noinline)) void KeyValueArena::link(Slab* s) {
    Slab*& head = lists_[s->sizeClass];
    s->prev_ = nullptr;
    s->next_ = head;
    if (head) {
        head->prev_ = s;
    }
    head = s;
    s->listed = true;
}

__attribute__((noinline)) void KeyValueArena::unlink(Slab* s) {
    if (s->prev_) {
        s->prev_->next_ = s->next_;
    } else {
        lists_[s->sizeClass] = s->next_;
    }
    if (s->next_) {
        s->next_->prev_ = s->prev_;
    }
    s->prev_ = s->next_ = nullptr;
    s->listed = false;
}

__attribute__((noinline)) char* KeyValueArena::takeLarge(size_t bytes) {
    Large* l = static_cast<Large*>(malloc(sizeof(Large) + bytes));
    if (!l) {
        SystemAllocatorPolicy::reportOutOfMemory();
    }
    l->arena = this;
    l->bytes = static_cast<uint32_t>(sizeof(Large) + bytes);
    l->prev_ = nullptr;
    l->next_ = large_;
    if (large_) {
        large_->prev_ = l;
    }
    large_ = l;
    live_++;
    g_AllLiveBlocks++;
    bytesHeld_ += l->bytes;
    return reinterpret_cast<char*>(l + 1);
}

__attribute__((noinline)) void KeyValueArena::ReleaseLarge(char* block) {
    Large* l = reinterpret_cast<Large*>(block) - 1;
    KeyValueArena* a = l->arena;
    if (l->prev_) {
        l->prev_->next_ = l->next_;
    } else {
        a->large_ = l->next_;
    }
    if (l->next_) {
        l->next_->prev_ = l->prev_;
    }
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
