#include "VaultShelf.h"

#include <string.h>

#include "Cofrin.h"
#include "SaveThread.h"
#include "VaultFile.h"
#include "VaultLock.h"

struct VaultShelf::Item {
    Cofrin* vault;
    SaveThread thread;
    // Set by the save's thread, last, when it has done with the vault, and
    // read by the game thread: the release and the acquire make everything
    // the thread wrote visible before the game thread reads the vault.
    int saveEnded;
    // Reaped: the vault is kept, open to Reopen.
    bool kept;
    uint64_t lastUse;
};

void VaultShelf::_Save(void* p) {
    Item* item = static_cast<Item*>(p);
    item->vault->FinishClose(true);
    __atomic_store_n(&item->saveEnded, 1, __ATOMIC_RELEASE);
}

bool VaultShelf::HandOver(Cofrin* vault) {
    Reap(false);
    Item* item = new Item;
    item->vault = vault;
    item->saveEnded = 0;
    item->kept = false;
    item->lastUse = 0;
    // A shared vault follows other servers only while open: kept, it would
    // miss their changes. A vault that cannot fit the budget is not laid
    // out for keeping at all: that takes time on the save's thread and, for
    // a while, a second table.
    vault->KeepEntries(m_Budget > 0 && !vault->WasShared() &&
                       LeastLoadedBytes(vault->Entries()) <= m_Budget);
    m_Items.append(item);
    bool covered = vault->JournalCoversChanges();
    if (covered && item->thread.Start(_Save, item)) {
        return true;
    }
    _Save(item);
    bool saved = _Reap(m_Items.length() - 1);
    _FitBudget();
    return saved || covered;
}

void VaultShelf::Reap(bool wait) {
    for (size_t n = m_Items.length(); n-- > 0;) {
        Item* item = m_Items[n];
        if (!item->kept && (wait || __atomic_load_n(&item->saveEnded, __ATOMIC_ACQUIRE))) {
            _Reap(n);
        }
    }
    _FitBudget();
}

bool VaultShelf::_Reap(size_t index) {
    Item* item = m_Items[index];
    item->thread.Join();
    bool saved = item->vault->ReportClose();
    if (!saved || !item->vault->HasKeptEntries() || item->vault->KeptBytes() > m_Budget) {
        _Free(index);
        return saved;
    }
    item->kept = true;
    item->lastUse = ++m_Uses;
    m_KeptBytes += item->vault->KeptBytes();
    return saved;
}

void VaultShelf::_Free(size_t index) {
    Item* item = m_Items[index];
    item->thread.Join();
    if (item->kept) {
        m_KeptBytes -= item->vault->KeptBytes();
    }
    m_Discarding.append(item->vault);
    delete item;
    m_Items[index] = m_Items[m_Items.length() - 1];
    m_Items.shrinkTo(m_Items.length() - 1);
}

void VaultShelf::_FitBudget() {
    while (m_KeptBytes > m_Budget) {
        size_t oldest = m_Items.length();
        for (size_t n = 0; n < m_Items.length(); n++) {
            if (m_Items[n]->kept &&
                (oldest == m_Items.length() || m_Items[n]->lastUse < m_Items[oldest]->lastUse)) {
                oldest = n;
            }
        }
        _Free(oldest);
    }
}

size_t VaultShelf::_Find(const char* path) const {
    for (size_t n = 0; n < m_Items.length(); n++) {
        if (strcmp(m_Items[n]->vault->GetFilename(), path) == 0) {
            return n;
        }
    }
    return m_Items.length();
}

void VaultShelf::WaitFor(const char* path) {
    size_t n = _Find(path);
    if (n < m_Items.length() && !m_Items[n]->kept) {
        _Reap(n);
        _FitBudget();
    }
}

Cofrin* VaultShelf::Reopen(const char* path, VaultLock& lock) {
    WaitFor(path);
    size_t n = _Find(path);
    if (n == m_Items.length()) {
        return nullptr;
    }
    Cofrin* vault = m_Items[n]->vault;
    if (!vault->FilesAsSaved()) {
        _Free(n);
        return nullptr;
    }
    m_KeptBytes -= vault->KeptBytes();
    vault->KeepLock(lock);
    vault->Reopen();
    delete m_Items[n];
    m_Items[n] = m_Items[m_Items.length() - 1];
    m_Items.shrinkTo(m_Items.length() - 1);
    return vault;
}

void VaultShelf::Forget(const char* path) {
    size_t n = _Find(path);
    if (n < m_Items.length() && m_Items[n]->kept) {
        _Free(n);
    }
}

void VaultShelf::FreeAll() {
    Reap(true);
    while (m_Items.length() > 0) {
        _Free(m_Items.length() - 1);
    }
    for (size_t n = 0; n < m_Discarding.length(); n++) {
        delete m_Discarding[n];
    }
    m_Discarding.shrinkTo(0);
}

void VaultShelf::FreeSome() {
    if (m_Discarding.length() == 0) {
        return;
    }
    Cofrin* vault = m_Discarding[0];
    if (!vault->DiscardSomeEntries(kSlotsPerSlice)) {
        return;
    }
    delete vault;
    for (size_t n = 1; n < m_Discarding.length(); n++) {
        m_Discarding[n - 1] = m_Discarding[n];
    }
    m_Discarding.shrinkTo(m_Discarding.length() - 1);
}

size_t VaultShelf::Saving() const {
    size_t n = 0;
    for (size_t i = 0; i < m_Items.length(); i++) {
        n += m_Items[i]->kept ? 0 : 1;
    }
    return n;
}

size_t VaultShelf::Kept() const {
    return m_Items.length() - Saving();
}
