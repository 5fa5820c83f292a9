#ifndef COFRIN_VAULTSHELF_H
#define COFRIN_VAULTSHELF_H

#include <stddef.h>
#include <stdint.h>

#include "Vector.h"

class Cofrin;
class VaultLock;

// The vaults the natives have closed but not yet let go of: those whose save
// runs on a thread of its own, and those kept in memory after their save for
// a warm reopen. Used on the game thread alone; only the save threads run
// elsewhere.
//
// A vault comes here right after Cofrin::BeginClose, and from then on the
// game thread reads or changes nothing of it until its save thread has
// ended: that thread has the vault to itself (Cofrin::FinishClose). A save
// that ended is reaped at the shelf's next call: a failure is logged (the
// journal stays for the next open to replay) and the vault freed; a vault
// saved whole is kept, within the memory budget, and otherwise freed.
//
// Only a vault whose journal holds every change goes to a thread: should its
// save fail, nothing is lost, so the close can say so before the save ends.
// A vault whose journal lost records (a full disk) is saved before HandOver
// returns, on the game thread, so that the close reports what the save did.
//
// A kept vault is reopened by the next open of its file when the file and the
// journal are as the save left them (Cofrin::Reopen); anything else frees it
// and the open loads the file as usual. When the kept vaults hold more than
// the budget, the ones kept longest unused are freed first.
class VaultShelf {
public:
    VaultShelf() : m_Budget(0), m_KeptBytes(0), m_Uses(0) {}
    ~VaultShelf() { FreeAll(); }
    VaultShelf(const VaultShelf&) = delete;
    VaultShelf& operator=(const VaultShelf&) = delete;

    // The memory the kept vaults may hold; 0 keeps none. Applies from the
    // next hand-over or reap on.
    void SetBudget(size_t bytes) { m_Budget = bytes; }

    // Takes a vault that BeginClose has closed, and saves it: on a thread of
    // its own where one can be had and the journal holds every change
    // (Cofrin::JournalCoversChanges), at once otherwise. False when the
    // changes reached no file: the journal lost some and the save, done
    // here, failed (logged). Either way the vault is closed, its lock let
    // go and whatever journal it has kept for the next open.
    bool HandOver(Cofrin* vault);
    // Reaps the saves that have ended, or, with `wait`, all of them.
    void Reap(bool wait);
    // For an open of `path`: waits until a save of it has ended. Call before
    // taking the file's lock: a running save holds it.
    void WaitFor(const char* path);
    // For an open of `path` that owns its lock (`lock`): the kept vault of
    // `path`, open again and owning the lock, when Cofrin::Reopen accepts its
    // files; otherwise null, `lock` untouched and any kept vault of `path`
    // freed.
    Cofrin* Reopen(const char* path, VaultLock& lock);
    // Frees the kept vault of `path`, if any: its files may change under
    // another owner.
    void Forget(const char* path);
    // Waits for every save, then frees every vault.
    void FreeAll();
    // Frees a slice of the vaults let go (Discarding): a large map's entries
    // take some 30 ms a million to free, too long for one frame.
    void FreeSome();

    // For tests: vaults whose save runs or waits to be reaped, and kept ones.
    size_t Saving() const;
    size_t Kept() const;
    size_t KeptBytes() const { return m_KeptBytes; }
    // Vaults let go whose entries FreeSome has yet to free.
    size_t Discarding() const { return m_Discarding.length(); }
    // The slots FreeSome goes through at a call.
    static const uint32_t kSlotsPerSlice = 32768;

private:
    struct Item;

    // A save thread's work: the vault's save, then the mark that it ended.
    static void _Save(void* item);
    // The item of `path`, or the length of m_Items.
    size_t _Find(const char* path) const;
    // Joins the item's thread and logs its outcome; it is kept or freed.
    // True when the save succeeded or none was needed.
    bool _Reap(size_t index);
    // Drops the item and lets its vault go, to be freed a slice at a time.
    void _Free(size_t index);
    // Frees kept vaults, least recently kept first, until the budget holds.
    void _FitBudget();

    Vector<Item*> m_Items;
    Vector<Cofrin*> m_Discarding;
    size_t m_Budget;
    size_t m_KeptBytes;
    uint64_t m_Uses;
};

#endif
