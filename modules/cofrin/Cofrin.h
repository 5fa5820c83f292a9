#ifndef COFRIN_COFRIN_H
#define COFRIN_COFRIN_H

#include <stddef.h>
#include <time.h>

#include "AString.h"
#include "ChangeObserver.h"
#include "FileStatus.h"
#include "GrowthFrames.h"
#include "IVault.h"
#include "Journal.h"
#include "JournalFlushQueue.h"
#include "JournalSync.h"
#include "KeyList.h"
#include "VaultFile.h"
#include "VaultFormat.h"
#include "VaultLock.h"
#include "VaultMap.h"

// A vault: the entries of one vault file, held in memory while it is open.
//
// Lifecycle: construct for a path (the probe opens the file for reading or
// creates it, empty; isValid() tells whether either worked), Open() once,
// use, Close(), destroy. Destroying an open vault closes it first.
//
// Every change is first written to the journal (when the vault has one) and
// then applied to the map, so that after an abnormal end the next Open can
// replay it over the last saved file. What is on disk at any time:
//   - the vault file: the entries as of the last successful save;
//   - the journal: the records of every change since then.
// A save replaces the vault file atomically and only then deletes the
// journal; a failed save keeps the journal, so nothing that reached a file
// is ever lost.
//
// Between the two steps of a save, a crash leaves the journal beside a vault
// file that already holds its changes, and the next Open replays it once
// more. That is harmless only while the journal describes the entries
// completely. A Touch of an existing entry writes no record, so the vault
// writes the stamps such touches set as insert records of their own (the
// entry's value with its new stamp) before the next record whose effect
// depends on stamps (a prune) and before the journal ends at Close. How much
// sooner depends on the sync mode:
//   - Buffered: no sooner.
//   - Interval: before the next record of any kind, so that no part of the
//     journal replays a change without the touches made before it (the
//     touched keys of one batch come in the set's order); and, when no record
//     comes, by the flush of the server's next frame once the touch has
//     waited 100 ms (JournalFlushQueue.h). A key touched again and again in
//     between is written once.
//   - Write and Fsync, whose promise is that nothing a change returned from
//     is lost: at once.
//
// A vault that has not changed since it was opened (no record journaled,
// nothing replayed, nothing found in its files that a save would set right)
// is not saved at Close: its file already holds what a save would write.
//
// Failures that cost durability (a journal that cannot be begun or written, a
// failed save, a file set aside, a refused open) and a replay after an
// abnormal end are logged once each through VaultLog.h.
//
// Final, so that the natives' calls through a Cofrin* go straight to these
// functions; other modules still reach them through IVault's slots.
class Cofrin final : public IVault, private FlushWaiter, private GrowthWaiter {
public:
    explicit Cofrin(const char* file);
    ~Cofrin() override;
    Cofrin(const Cofrin&) = delete;
    Cofrin& operator=(const Cofrin&) = delete;

    bool GetValue(const char* key, time_t& stamp, char* buffer, size_t len) override;
    void SetValue(const char* key, const char* val) override;
    void SetValue(const char* key, const char* val, time_t stamp) override;
    size_t Prune(time_t start, time_t end) override;
    void Clear() override;
    void Remove(const char* key) override;
    size_t Items() override;
    void Touch(const char* key, time_t stamp) override;

    // The stored value, or "" when the key is absent. The text is the
    // vault's own; it stays valid until the next change.
    const char* GetValue(const char* key);

    // Adds `delta` to the value read as an integer (as cofrin_get reads it;
    // an absent key counts as 0), wrapping at 32 bits as script arithmetic
    // does, stores the sum's decimal text stamped now and returns the sum:
    // one look-up and one insert record.
    long Add(const char* key, long delta);
    // Removes every entry whose key starts with `prefix` (cut as keys are),
    // one remove record each; returns how many.
    size_t RemovePrefix(const char* prefix);
    // Appends to `keys` the key of every entry that starts with `prefix`, in
    // byte order.
    void FindKeys(const char* prefix, KeyList* keys);
    // Appends to `keys` the keys of the `count` entries that start with
    // `prefix` and hold the highest values read as integers (the lowest when
    // `ascending`), best first, ties in byte order of their keys.
    void TopKeys(size_t count, bool ascending, const char* prefix, KeyList* keys);
    // The entry of the key made of `length` bytes at `key`: its value, which
    // stays valid until the next change, and its stamp. False when absent.
    bool GetEntry(const char* key, size_t length, BlockString* value, time_t* stamp);

    // Loads the vault file, replays a journal an abnormal end left behind
    // (saving the result at once, so a second crash cannot lose it) and
    // begins a new journal. False, with nothing done, only when the vault
    // file is there but cannot be opened for reading.
    bool Open();
    // Saves (when something changed) and discards the journal: BeginClose,
    // FinishClose and ReportClose in a row, keeping the lock. False when the
    // vault was not open, or when the save failed: the vault is closed all
    // the same, and a journal that got every change keeps them for the next
    // Open.
    bool Close();

    // A close in three steps, the save apart from the rest, so that it can
    // run on another thread (SaveThread.h):
    //  - BeginClose, on the vault's thread: journals the touched stamps, ends
    //    the journal's writes and closes the vault (false, nothing done, when
    //    it was not open). From then on nothing may change the vault but
    //    FinishClose, until ReportClose has run.
    //  - FinishClose, on any one thread: writes the file (VaultFile.h), and
    //    when that succeeded removes the journal; then, when `releaseLock`,
    //    lets go of the lock, so that the next owner finds the new file
    //    or the old file and the journal, never a mix. It touches this
    //    vault's own memory alone, makes or frees no string, and logs
    //    nothing.
    //  - ReportClose, on the vault's thread: logs what FinishClose found;
    //    true when the save succeeded, or none was needed (unchanged).
    bool BeginClose();
    void FinishClose(bool releaseLock);
    bool ReportClose();
    // After BeginClose: whether a failed save would lose nothing, because
    // the vault did not change or its journal got every change whole (each
    // record's write, the sync its mode asks, and the last flush
    // succeeded), for the next Open to replay. When not, only the save can
    // keep the changes: the close runs it before returning, to say whether
    // it did.
    bool JournalCoversChanges() const { return m_JournalCovers; }
    // The status FinishClose's successful save left the vault file with.
    const FileStatus& SavedFile() const { return m_SavedFile; }

    // Asks FinishClose to keep the entries after a successful save, laid
    // out as a load of the new file would lay them (PlaceAsLoaded), for
    // Reopen. Set before FinishClose.
    void KeepEntries(bool keep) { m_KeepEntries = keep; }
    // Whether the entries were kept, and the memory they hold then.
    bool HasKeptEntries() const { return m_KeptBytes != 0; }
    size_t KeptBytes() const { return m_KeptBytes; }
    // For a closed vault let go a slice at a time: destroys the entries of
    // up to `slots` more slots; true once every slot has been through.
    bool DiscardSomeEntries(uint32_t slots);

    // Whether a closed vault whose entries were kept may be reopened with
    // them: its file is still the one the save left (same device, inode,
    // size and modification time) and no journal lies beside it. Ask while
    // owning the lock, so that nobody changes either until the reopen.
    bool FilesAsSaved() const;
    // Opens a closed vault with the entries it kept, without reading the
    // file, once FilesAsSaved said yes and the vault owns the lock again
    // (KeepLock); it begins a new journal as Open does.
    void Reopen();
    // How far each journal record travels before the change returns
    // (JournalSync.h); kDefaultJournalSync unless set. Set it before Open;
    // on an open vault it applies from the next change on.
    void SetJournalSync(JournalSync sync);
    const char* GetFilename() const { return m_File.chars(); }
    bool isValid() const { return m_Valid; }

    // Makes the vault the owner of its file's lock (VaultLock.h), taken from
    // `lock`: it lets go when it is destroyed, after its last save, so the
    // next owner finds everything saved or journaled.
    void KeepLock(VaultLock& lock) { m_Lock.TakeOver(lock); }

    // Tells `observer` of every change from now on; null stops it. The
    // observer outlives the vault or is unset first.
    void SetObserver(ChangeObserver* observer) {
        m_Observer = observer;
        m_WasShared = m_WasShared || observer != nullptr;
    }
    // Whether the vault was ever shared (SetObserver) since it was made.
    bool WasShared() const { return m_WasShared; }
    ChangeObserver* Observer() const { return m_Observer; }

    // The entries, read-only, for tools and tests.
    const VaultMap& Entries() const { return m_Hash; }

private:
    // Interval mode's steps around every record a change writes: the stamps
    // touched since the last record go first, and afterwards the vault
    // waits in the flush queue while records wait in the stream.
    void _BeforeRecord() {
        if (m_Sync == JournalSync_Interval && m_Touched.elements() != 0) {
            _JournalTouchedStamps();
        }
    }
    void _AfterRecord() {
        if (m_Sync == JournalSync_Interval && m_Journal->HasWaiting() != IsWaiting()) {
            _QueueForFlush();
        }
    }
    void _QueueForFlush();
    // FlushWaiter: the touched stamps, then the stream.
    void FlushWaiting(int64_t now) override;
    // After an addition: the frames take over the map's growth work, if it
    // has some (GrowthFrames.h).
    void _AfterAdd() {
        if (__builtin_expect(m_Hash.hasGrowthWork(), 0) && !IsGrowing()) {
            JoinGrowthList();
        }
    }
    // GrowthWaiter: the map's.
    bool GrowSome(uint32_t units) override { return m_Hash.growAhead(units); }
    // A set of `k`, whose slot the caller has begun to load: journaled, then
    // stored.
    void _Store(const CharsAndLength& k, const char* val, time_t stamp);
    // `anomalies`, when not null, gets what ReadVaultFile found (VaultFile.h).
    VaultError _ReadFromFile(uint32_t* anomalies = nullptr);
    // The permission bits of the journal: the vault file's (FileModes.h).
    uint32_t _FileBits() const;
    bool _SaveToFile();
    // What a save needs beforehand, on the vault's thread: a file that failed
    // to load kept aside, and the save's names made. False when the file
    // could not be kept aside, so it must not be saved over (logged).
    bool _PrepareSave();
    // The end of a failed save's log line: what keeps the changes, if
    // anything does.
    const char* _WhatAFailedSaveLeaves() const;
    // Journals the current value and stamp of every entry in m_Touched.
    void _JournalTouchedStamps();
    // The journal's hook (Journal::SetBeforeWriteOut): the observer's
    // changes reach its file first.
    static void _BeforeJournalWriteOut(void* vault);
    // Notes that the stamp of `entry`, whose key is `key`, differs from what
    // the journal says.
    void _RememberTouched(VaultEntry& entry, const CharsAndLength& key);
    // Whether a touch is journaled when it is made; in the Interval mode it
    // is not, and the vault joins the flush queue instead.
    bool _JournalsTouchNow();

    AString m_File;
    VaultMap m_Hash;
    Journal* m_Journal;
    bool m_Open;
    bool m_Valid;
    // The file failed to load and its bytes could not be kept aside yet: a
    // save must not replace it until they are.
    bool m_PreservePending;
    // Something changed since Open: a change was made (journaled or not),
    // the journal replayed records, or the files held what a save sets
    // right (a load failure or anomaly, a journal that could not be read).
    // Close saves only then.
    bool m_Changed;
    // Keys whose stamp a Touch changed since the journal last described them.
    // An entry marked touched() has its key here. The converse need not
    // hold: a key stays here after its entry was removed, and the entry a
    // later set makes for it is unmarked until it is touched.
    StringHashMap<char> m_Touched;
    JournalSync m_Sync;
    ChangeObserver* m_Observer;
    // An observer was set once: the entries follow other servers' changes
    // only while shared, so they are never kept for a warm reopen.
    bool m_WasShared;
    // Between BeginClose and ReportClose: what FinishClose is to do and what
    // it found.
    enum SaveOutcome {
        Save_None,
        Save_Unchanged,
        Save_Pending,
        Save_Skipped,
        Save_Written,
        Save_Failed
    };
    SaveOutcome m_SaveOutcome;
    // Set by BeginClose: JournalCoversChanges.
    bool m_JournalCovers;
    int m_SaveError;
    FileStatus m_SavedFile;
    SaveTarget* m_SaveTarget;
    bool m_KeepEntries;
    // Non-zero while the entries kept after a save wait for Reopen.
    size_t m_KeptBytes;
    // The slots DiscardSomeEntries has been through.
    uint32_t m_DiscardedSlots;
    // Declared last, so released last: after the destructor's save.
    VaultLock m_Lock;
};

#endif
