// The vault's questions and its arithmetic: the operations behind the
// natives that count, walk, rank, remove by prefix and add. Each walk reads
// the entries' blocks as they lie in memory (VaultMap::forEachBlock), once.

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Cofrin.h"
#include "EntryLimits.h"
#include "IntegerText.h"
#include "Vector.h"

namespace {

// A prefix the walk compares every key with, cut as keys are (Cofrin.cpp's
// BoundedKey), so that a prefix as long as a cut key still matches it. A
// prefix of four bytes or more is compared a word first, which tells most
// keys apart without a call.
class KeyPrefix {
public:
    explicit KeyPrefix(const char* prefix)
        : chars_(prefix), length_(strnlen(prefix, kMaxKeyLength)), head_(0) {
        if (length_ >= 4) {
            memcpy(&head_, chars_, 4);
        }
    }
    bool empty() const { return length_ == 0; }

    bool begins(const BlockString& key) const {
        if (key.length() < length_) {
            return false;
        }
        const char* k = key.chars();
        if (length_ < 4) {
            for (size_t i = 0; i < length_; i++) {
                if (k[i] != chars_[i]) {
                    return false;
                }
            }
            return true;
        }
        // The key holds at least the prefix's length, so four bytes.
        uint32_t head;
        memcpy(&head, k, 4);
        return head == head_ && memcmp(k + 4, chars_ + 4, length_ - 4) == 0;
    }

private:
    const char* chars_;
    size_t length_;
    uint32_t head_;
};

// An entry in the running of a top: its value and its block.
struct Ranked {
    long value;
    const char* block;
};

// Whether `a` ranks before `b`.
bool RanksBefore(const Ranked& a, const Ranked& b, bool ascending) {
    if (a.value != b.value) {
        return ascending ? a.value < b.value : a.value > b.value;
    }
    return CompareKeys(KeyValueBlock::KeyIn(a.block), KeyValueBlock::KeyIn(b.block)) < 0;
}

int CompareRanked(const void* a, const void* b, void* ascending) {
    const Ranked& x = *static_cast<const Ranked*>(a);
    const Ranked& y = *static_cast<const Ranked*>(b);
    bool up = *static_cast<const bool*>(ascending);
    return RanksBefore(x, y, up) ? -1 : RanksBefore(y, x, up) ? 1 : 0;
}

// The best `count` entries seen so far, in a heap whose root is the one that
// ranks last, so a newcomer is compared with it once and most are refused
// there, with no key compared unless their values tie.
//
// A descending top refuses most texts before reading them whole: a value
// text of L bytes (2 <= L <= 9) that begins with two digits p, the first not
// 0, reads as less than (p + 1) * 10^(L-2), whatever follows them (a byte
// that is not a digit only ends the number sooner). So while the heap is
// full and its worst value is W, such a text ranks below W when p <
// W / 10^(L-2), which below_[L] holds for each L.
class TopHeap {
public:
    TopHeap(size_t count, bool ascending) : count_(count), ascending_(ascending) {
        memset(below_, 0, sizeof(below_));
    }

    // Once the heap is full, most entries of a large vault rank below the
    // worst it keeps: a descending top refuses most of them by their first
    // two digits (ReadsBelow), and the others by their value, with no call.
    void offer(const BlockString& text, const char* block) {
        size_t length = text.length();
        if (length - 2 <= 7) {
            const char* t = text.chars();
            uint32_t d0 = static_cast<uint32_t>(static_cast<unsigned char>(t[0])) - '1';
            uint32_t d1 = static_cast<uint32_t>(static_cast<unsigned char>(t[1])) - '0';
            if (d0 <= 8 && d1 <= 9 && (d0 + 1) * 10 + d1 < below_[length]) {
                return;
            }
        }
        offer(TextToIntegerOfLength(text.chars(), length), block);
    }
    void offer(long value, const char* block) {
        if (heap_.length() == count_) {
            long worst = heap_[0].value;
            if (ascending_ ? value > worst : value < worst) {
                return;
            }
        }
        offerRanked(Ranked{value, block});
    }

    // Best first.
    void sortInto(KeyList* keys) {
        // An empty heap may have no array at all, which qsort_r may not be given.
        if (heap_.length() > 1) {
            qsort_r(heap_.data(), heap_.length(), sizeof(Ranked), CompareRanked, &ascending_);
        }
        for (size_t n = 0; n < heap_.length(); n++) {
            BlockString k = KeyValueBlock::KeyIn(heap_[n].block);
            keys->append(k.chars(), k.length());
        }
    }

private:
    __attribute__((noinline)) void offerRanked(const Ranked& r) {
        if (heap_.length() < count_) {
            heap_.append(r);
            siftUp(heap_.length() - 1);
        } else if (RanksBefore(r, heap_[0], ascending_)) {
            heap_[0] = r;
            siftDown(0);
        } else {
            return;
        }
        if (!ascending_ && heap_.length() == count_ && heap_[0].value > 0) {
            uint32_t worst = static_cast<uint32_t>(heap_[0].value);
            uint32_t power = 1;
            for (size_t length = 2; length <= 9; length++, power *= 10) {
                uint32_t q = worst / power;
                below_[length] = static_cast<uint8_t>(q < 100 ? q : 100);
            }
        }
    }
    // Whether slot `a` should lie above slot `b`: it ranks after it.
    bool above(size_t a, size_t b) const { return RanksBefore(heap_[b], heap_[a], ascending_); }
    void swap(size_t a, size_t b) {
        Ranked t = heap_[a];
        heap_[a] = heap_[b];
        heap_[b] = t;
    }
    void siftUp(size_t n) {
        while (n > 0 && above(n, (n - 1) / 2)) {
            swap(n, (n - 1) / 2);
            n = (n - 1) / 2;
        }
    }
    void siftDown(size_t n) {
        for (;;) {
            size_t worst = n, l = 2 * n + 1, r = l + 1;
            if (l < heap_.length() && above(l, worst)) {
                worst = l;
            }
            if (r < heap_.length() && above(r, worst)) {
                worst = r;
            }
            if (worst == n) {
                return;
            }
            swap(n, worst);
            n = worst;
        }
    }

    Vector<Ranked> heap_;
    size_t count_;
    bool ascending_;
    uint8_t below_[10];  // 0 where nothing is refused unread
};

}  // namespace

long Cofrin::Add(const char* key, long delta) {
    CharsAndLength k(key, kMaxKeyLength);
    // As a set does: the clock is read while the slot's line loads.
    m_Hash.prefetch(k);
    time_t now = time(nullptr);
    VaultMap::Insert i = m_Hash.findForAdd(k);
    long before = i.found() ? TextToInteger(i->value().chars()) : 0;
    long sum =
        static_cast<long>(static_cast<unsigned long>(before) + static_cast<unsigned long>(delta));
    // Larger than the text needs: the compiler cannot see that the block's
    // short copies read only `length` bytes, and checks their widest reach.
    char text[32];
    size_t length = IntegerToText(sum, text);
    // Told as an increment, so that increments made elsewhere meanwhile add
    // up instead of one overwriting the other.
    if (m_Observer) {
        m_Observer->OnAdd(k.str(), k.length(), delta, text, length, now);
    }
    m_Changed = true;
    if (m_Journal) {
        _BeforeRecord();
        m_Journal->Write_Insert(k.str(), k.length(), text, length, now);
        _AfterRecord();
    }
    KeyValueBlock block(m_Hash.arena(), k.str(), k.length(), text, length);
    StoreAt(&m_Hash, i, k, static_cast<KeyValueBlock&&>(block), now);
    _AfterAdd();
    return sum;
}

size_t Cofrin::RemovePrefix(const char* prefix) {
    // The keys first: a removal releases blocks, which the walk may not see
    // go.
    KeyList keys;
    FindKeys(prefix, &keys);
    for (size_t n = 0; n < keys.size(); n++) {
        BlockString k = keys.at(n);
        CharsAndLength key(k.chars(), k.length());
        if (m_Observer) {
            m_Observer->OnRemove(k.chars(), k.length());
        }
        m_Changed = true;
        if (m_Journal) {
            _BeforeRecord();
            m_Journal->Write_Remove(k.chars(), k.length());
            _AfterRecord();
        }
        m_Hash.remove(key);
    }
    return keys.size();
}

void Cofrin::FindKeys(const char* prefix, KeyList* keys) {
    KeyPrefix p(prefix);
    // Inlined into the walk: a call per entry would cost more than its work.
    m_Hash.forEachBlock([&](const char* block) __attribute__((always_inline)) {
        BlockString k = KeyValueBlock::KeyIn(block);
        if (p.begins(k)) {
            keys->append(k.chars(), k.length());
        }
    });
    keys->sortBytewise();
}

void Cofrin::TopKeys(size_t count, bool ascending, const char* prefix, KeyList* keys) {
    if (count == 0) {
        return;
    }
    if (count > Items()) {
        count = Items();
    }
    KeyPrefix p(prefix);
    TopHeap top(count, ascending);
    m_Hash.forEachBlock([&](const char* block) __attribute__((always_inline)) {
        if (!p.empty() && !p.begins(KeyValueBlock::KeyIn(block))) {
            return;
        }
        top.offer(KeyValueBlock::ValueIn(block), block);
    });
    top.sortInto(keys);
}

bool Cofrin::GetEntry(const char* key, size_t length, BlockString* value, time_t* stamp) {
    VaultMap::Result r = m_Hash.find(CharsAndLength(key, length));
    if (!r.found()) {
        return false;
    }
    *value = r->value();
    *stamp = r->stamp;
    return true;
}
