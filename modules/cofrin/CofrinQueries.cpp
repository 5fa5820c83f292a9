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

// A prefix as keys are cut (Cofrin.cpp's BoundedKey), so a prefix as long as
// a cut key still matches it.
BlockString BoundedPrefix(const char* prefix) {
    return BlockString(prefix, strnlen(prefix, kMaxKeyLength));
}

bool StartsWith(const BlockString& key, const BlockString& prefix) {
    return key.length() >= prefix.length() &&
           memcmp(key.chars(), prefix.chars(), prefix.length()) == 0;
}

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
class TopHeap {
public:
    TopHeap(size_t count, bool ascending) : count_(count), ascending_(ascending) {}

    void offer(const Ranked& r) {
        if (heap_.length() < count_) {
            heap_.append(r);
            siftUp(heap_.length() - 1);
        } else if (RanksBefore(r, heap_[0], ascending_)) {
            heap_[0] = r;
            siftDown(0);
        }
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
};

}  // namespace

long Cofrin::Add(const char* key, long delta) {
    CharsAndLength k(key, kMaxKeyLength);
    VaultMap::Insert i = m_Hash.findForAdd(k);
    long before = i.found() ? TextToInteger(i->value().chars()) : 0;
    long sum =
        static_cast<long>(static_cast<unsigned long>(before) + static_cast<unsigned long>(delta));
    // Larger than the text needs: the compiler cannot see that the block's
    // short copies read only `length` bytes, and checks their widest reach.
    char text[32];
    size_t length = IntegerToText(sum, text);
    time_t now = time(nullptr);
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
    BlockString p = BoundedPrefix(prefix);
    m_Hash.forEachBlock([&](const char* block) {
        BlockString k = KeyValueBlock::KeyIn(block);
        if (StartsWith(k, p)) {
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
    BlockString p = BoundedPrefix(prefix);
    TopHeap top(count, ascending);
    m_Hash.forEachBlock([&](const char* block) {
        if (p.length() > 0 && !StartsWith(KeyValueBlock::KeyIn(block), p)) {
            return;
        }
        top.offer(Ranked{TextToInteger(KeyValueBlock::ValueIn(block).chars()), block});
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
