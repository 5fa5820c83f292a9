#include "Cofrin.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "CoarseClock.h"
#include "EntryLimits.h"
#include "FileModes.h"
#include "FileRescue.h"
#include "RegularFiles.h"
#include "SafeSprintf.h"
#include "StoppedJournal.h"
#include "VaultFile.h"
#include "VaultLog.h"

namespace {

// Keys are cut to what the length fields of the journal and the file can
// describe, the same way in every operation, so a long key that was set can
// be read back under the same long key.
inline __attribute__((always_inline)) CharsAndLength BoundedKey(const char* key) {
    return CharsAndLength(key, kMaxKeyLength);
}

size_t BoundedValueLength(const char* val) {
    return val ? strnlen(val, kMaxValueLength) : 0;
}

const char* LoadFailure(VaultError e) {
    switch (e) {
        case Vault_BadFile:
            return "it is not a vault file";
        case Vault_OldFile:
            return "it has another format version";
        case Vault_Read:
            return "it ends inside a record";
        default:
            return "it cannot be read";
    }
}

// What a load that read the whole file took otherwise than it stands, the
// first of the VaultAnomaly bits (VaultFile.h) that is set.
const char* LoadAnomaly(uint32_t anomalies) {
    if (anomalies & VaultAnomaly_NegativeCount) {
        return "its entry count is negative, so no record loads";
    }
    if (anomalies & VaultAnomaly_BytesAfter) {
        return "it holds bytes after its last counted record";
    }
    if (anomalies & VaultAnomaly_KeysMerge) {
        return "two of its records load as one entry";
    }
    return "a value holds a NUL byte and loads cut there";
}

void LogJournalNotBegun(const char* path, const char* verb, int error) {
    VaultLog(
        "journal %s could not be %s (%s); the vault's changes live in memory only until it "
        "is saved\n",
        path, verb, ErrorText(error));
}

}  // namespace

Cofrin::Cofrin(const char* file)
    : m_File(file),
      m_Journal(nullptr),
      m_Open(false),
      m_Valid(false),
      m_PreservePending(false),
      m_Changed(false),
      m_Sync(kDefaultJournalSync),
      m_Observer(nullptr),
      m_WasShared(false),
      m_SaveOutcome(Save_None),
      m_JournalCovers(false),
      m_SaveError(0),
      m_SavedFile(),
      m_SaveTarget(nullptr),
      m_KeepEntries(false),
      m_KeptBytes(0),
      m_DiscardedSlots(0) {
    if (m_File.empty()) {
        return;
    }
    // Usable means readable, or creatable; "ab" creates a missing file and
    // never empties an existing one. Anything but a regular file is neither.
    FILE* fp = OpenStreamWithoutWaiting(m_File.chars(), "rb");
    if (!fp && errno != EINVAL) {
        bool missing = errno == ENOENT;
        fp = OpenStreamWithoutWaiting(m_File.chars(), "ab");
        if (fp && missing) {
            GiveNewVaultFileItsBits(fileno(fp), m_File.chars());
        }
    }
    if (fp) {
        fclose(fp);
        m_Valid = true;
    }
}

Cofrin::~Cofrin() {
    Close();
    delete m_SaveTarget;
    delete m_Journal;
}

bool Cofrin::GetValue(const char* key, time_t& stamp, char* buffer, size_t len) {
    VaultMap::Result r = m_Hash.find(BoundedKey(key));
    if (!r.found()) {
        if (len >= 1) {
            buffer[0] = '\0';
        }
        return false;
    }
    stamp = r->stamp;
    if (len >= 1) {
        SafeSprintf(buffer, len, "%s", r->value().chars());
    }
    return true;
}

const char* Cofrin::GetValue(const char* key) {
    VaultMap::Result r = m_Hash.find(BoundedKey(key));
    return r.found() ? r->value().chars() : "";
}

void Cofrin::SetValue(const char* key, const char* val) {
    CharsAndLength k = BoundedKey(key);
    m_Hash.prefetch(k);
    // One reading for the record and the entry: a replay must bring back the
    // stamp the vault held. Read after the prefetch, so the clock's time
    // overlaps the slot's load.
    _Store(k, val, time(nullptr));
}

void Cofrin::SetValue(const char* key, const char* val, time_t stamp) {
    CharsAndLength k = BoundedKey(key);
    m_Hash.prefetch(k);
    _Store(k, val, stamp);
}

void Cofrin::_Store(const CharsAndLength& k, const char* val, time_t stamp) {
    const char* v = val ? val : "";
    size_t vlen = BoundedValueLength(v);
    m_Changed = true;
    if (m_Observer) {
        m_Observer->OnSet(k.str(), k.length(), v, vlen, stamp);
    }
    if (m_Journal) {
        _BeforeRecord();
        m_Journal->Write_Insert(k.str(), k.length(), v, vlen, stamp);
        _AfterRecord();
    }
    StoreEntryInlined(&m_Hash, k, v, vlen, stamp);
    _AfterAdd();
}

size_t Cofrin::Prune(time_t start, time_t end) {
    m_Changed = true;
    if (m_Observer) {
        for (VaultMap::iterator it = m_Hash.iter(); !it.empty(); it.next()) {
            if (PruneSelects(it->stamp, start, end)) {
                m_Observer->OnPruneRemove(it->key().chars(), it->key().length(), start, end);
            }
        }
    }
    if (m_Journal) {
        // Replay must prune the stamps this prune sees.
        _JournalTouchedStamps();
        m_Journal->Write_Prune(start, end);
        _AfterRecord();
    }
    return PruneMap(&m_Hash, start, end);
}

void Cofrin::Clear() {
    m_Changed = true;
    if (m_Observer) {
        for (VaultMap::iterator it = m_Hash.iter(); !it.empty(); it.next()) {
            m_Observer->OnRemove(it->key().chars(), it->key().length());
        }
    }
    if (m_Journal) {
        _BeforeRecord();
        m_Journal->Write_Clear();
        _AfterRecord();
    }
    m_Hash.clear();
}

void Cofrin::Remove(const char* key) {
    CharsAndLength k = BoundedKey(key);
    m_Hash.prefetch(k);
    m_Changed = true;
    if (m_Observer) {
        m_Observer->OnRemove(k.str(), k.length());
    }
    if (m_Journal) {
        _BeforeRecord();
        m_Journal->Write_Remove(k.str(), k.length());
        _AfterRecord();
    }
    m_Hash.remove(k);
}

size_t Cofrin::Items() {
    return m_Hash.elements();
}

void Cofrin::Touch(const char* key, time_t stamp) {
    CharsAndLength k = BoundedKey(key);
    VaultMap::Insert i = m_Hash.findForAdd(k);
    if (!i.found()) {
        // A new entry: journaled (and stored) with the stamp it ends with.
        SetValue(key, "", stamp);
        return;
    }
    m_Changed = true;
    if (m_Observer) {
        m_Observer->OnTouch(k.str(), k.length(), stamp);
    }
    if (i->touched()) {
        // Its key waits in m_Touched already, to be journaled with the stamp
        // it has then.
        i->stamp = stamp;
        return;
    }
    if (_JournalsTouchNow()) {
        m_Journal->Write_Insert(k.str(), k.length(), i->value().chars(), i->value().length(),
                                stamp);
        i->stamp = stamp;
        _AfterRecord();
        return;
    }
    // Not journaled now: the new stamp reaches the journal as the sync mode
    // says (see the class comment), and the file with the next save.
    i->stamp = stamp;
    _RememberTouched(*i, k);
}

bool Cofrin::_JournalsTouchNow() {
    if (!m_Journal) {
        return false;
    }
    if (m_Sync == JournalSync_Interval) {
        // The stamp waits for the next record or flush, whichever comes
        // first, and the vault for its flush.
        if (!IsWaiting()) {
            JoinFlushQueue(CoarseMonotonicNow());
        }
        return false;
    }
    return m_Sync == JournalSync_Write || m_Sync == JournalSync_Fsync;
}

void Cofrin::_QueueForFlush() {
    if (m_Journal->HasWaiting()) {
        JoinFlushQueue(m_Journal->WaitingSince());
    } else if (m_Touched.elements() == 0) {
        // The record flushed the stream, and with it all that waited.
        LeaveFlushQueue();
    }
}

void Cofrin::FlushWaiting(int64_t /*now*/) {
    if (m_Journal) {
        _JournalTouchedStamps();
        m_Journal->Flush();
    }
}

void Cofrin::SetJournalSync(JournalSync sync) {
    if (!m_Journal) {
        m_Sync = sync;
        return;
    }
    // What waits for an Interval flush goes out before the rule changes.
    if (IsWaiting() && sync != JournalSync_Interval) {
        LeaveFlushQueue();
        FlushWaiting(CoarseMonotonicNow());
    }
    m_Sync = sync;
    m_Journal->SetSync(sync);
    if (m_Touched.elements() == 0) {
        return;
    }
    // Stamps touched under the old rule follow the new one.
    if (sync == JournalSync_Write || sync == JournalSync_Fsync) {
        _JournalTouchedStamps();
    } else if (sync == JournalSync_Interval) {
        JoinFlushQueue(CoarseMonotonicNow());
    }
}

void Cofrin::_RememberTouched(VaultEntry& entry, const CharsAndLength& key) {
    // A marked entry's key is in m_Touched already: a key touched again and
    // again costs no look-up in the second map.
    if (!m_Journal || entry.touched()) {
        return;
    }
    StringHashMap<char>::Insert t = m_Touched.findForAdd(key);
    if (!t.found() && !m_Touched.add(t, key)) {
        return;
    }
    entry.setTouched(true);
}

bool Cofrin::Open() {
    if (m_Open) {
        return true;
    }
    m_Changed = false;
    errno = 0;
    uint32_t anomalies = VaultAnomaly_None;
    VaultError loaded = _ReadFromFile(&anomalies);
    int loadError = errno;
    if (loaded == Vault_NoFile && access(m_File.chars(), F_OK) == 0) {
        // The file is there but could not be opened just now (no descriptor
        // left, an I/O error): opening without its entries would show the
        // script an empty vault. Fail instead, touching nothing, so that the
        // caller can try again.
        VaultLog("vault %s exists but cannot be read just now (%s); the open is refused\n",
                 m_File.chars(), ErrorText(loadError));
        return false;
    }
    if (loaded != Vault_Ok || anomalies != VaultAnomaly_None) {
        // The next save would replace bytes we could not read, or read
        // otherwise than they stand; keep them. A missing or empty file
        // leaves nothing to keep, and the save makes it a vault file.
        m_Changed = true;
        const char* why = loaded != Vault_Ok ? LoadFailure(loaded) : LoadAnomaly(anomalies);
        AString copy;
        m_PreservePending = !PreserveUnreadableFile(m_File.chars(), &copy);
        if (m_PreservePending) {
            VaultLog(
                "vault %s: %s, and its bytes could not be copied aside (%s); it is not "
                "saved over until they are\n",
                m_File.chars(), why, ErrorText(errno));
        } else if (!copy.empty()) {
            VaultLog("vault %s: %s; its bytes were copied to %s\n", m_File.chars(), why,
                     copy.chars());
        }
    }

    AString journalPath = JournalPathFor(m_File.chars());
    delete m_Journal;
    m_Journal = new Journal(journalPath.chars());
    m_Journal->SetSync(m_Sync);
    m_Journal->SetFileBits(_FileBits());
    m_Journal->SetBeforeWriteOut(&Cofrin::_BeforeJournalWriteOut, this);
    int64_t replayedLength = 0;
    int replayed = m_Journal->Replay(&m_Hash, &replayedLength);
    if (replayed >= 0 &&
        !KeepStoppedJournal(journalPath.chars(), m_File.chars(), m_Journal->ReplayStop())) {
        // The save below would erase, or the resume cut, journal bytes that
        // were never applied and have no copy: refuse, touching nothing, so
        // that the open can be tried again once there is room for the copy.
        delete m_Journal;
        m_Journal = nullptr;
        m_Hash.clear();
        m_Changed = false;
        return false;
    }
    m_Changed = m_Changed || replayed > 0;
    if (replayed >= 0) {
        VaultLog(
            "vault %s: %d journal records replayed from %s, left by a run that did not "
            "save the vault\n",
            m_File.chars(), replayed, journalPath.chars());
    }

    bool begun;
    bool told = false;
    bool oldJournalKept = replayed > 0 && !_SaveToFile();
    if (replayed < 0 && access(journalPath.chars(), F_OK) == 0) {
        // A journal is there but could not be read (permissions, no
        // descriptor left): its records may be the only copy of changes, so
        // move it aside rather than empty it; if even that fails, leave it
        // alone and run without a journal.
        int readError = m_Journal->Error();
        m_Changed = true;
        AString aside;
        if (SetAsideUnreadableFile(journalPath.chars(), &aside)) {
            VaultLog("journal %s cannot be read (%s); it was moved to %s\n", journalPath.chars(),
                     ErrorText(readError), aside.chars());
            begun = m_Journal->Begin();
        } else {
            VaultLog(
                "journal %s cannot be read (%s) nor moved aside (%s); it is left as it is, "
                "and the vault's changes live in memory only until it is saved\n",
                journalPath.chars(), ErrorText(readError), ErrorText(errno));
            begun = false;
            told = true;
        }
    } else if (oldJournalKept) {
        // The old journal is the only durable copy of what it replayed: keep
        // it, minus any torn tail, and append this run's records to it.
        begun = m_Journal->Resume(replayedLength);
    } else {
        m_Journal->Erase();
        begun = m_Journal->Begin();
    }
    // A journal that could not be begun or resumed writes nothing. It stays
    // when its file may still hold replayed records (kept above, or not
    // erased): the next good save makes them out of date, and Close must
    // erase the file then, or a later open would replay stale records over
    // newer entries.
    if (!begun && !told) {
        LogJournalNotBegun(journalPath.chars(), oldJournalKept ? "resumed" : "begun",
                           m_Journal->Error());
    }
    if (!begun && replayed <= 0) {
        delete m_Journal;
        m_Journal = nullptr;
    }
    m_Open = true;
    return true;
}

bool Cofrin::Close() {
    if (!BeginClose()) {
        return false;
    }
    FinishClose(false);
    return ReportClose();
}

bool Cofrin::BeginClose() {
    if (!m_Open) {
        return false;
    }
    // End first: closing the stream writes its buffered records out, so a
    // crash during the save, which may take a while, finds every change in
    // the journal. The map is the save's from now on: no frame grows it.
    LeaveFlushQueue();
    LeaveGrowthList();
    bool journaled = false;
    if (m_Journal) {
        _JournalTouchedStamps();
        // A record journaled is a change, whichever operation wrote it.
        m_Changed = m_Changed || m_Journal->WroteRecords();
        // A journal without a stream took none of the changes since Open.
        bool begun = m_Journal->IsBegun();
        m_Journal->End();
        journaled = begun && !m_Journal->LostRecords();
    }
    m_Open = false;
    // Unchanged, the vault file holds what a save would write, and the
    // journal holds no record.
    if (!m_Changed) {
        m_SaveOutcome = Save_Unchanged;
    } else {
        m_SaveOutcome = _PrepareSave() ? Save_Pending : Save_Skipped;
    }
    m_JournalCovers = !m_Changed || journaled;
    return true;
}

void Cofrin::FinishClose(bool releaseLock) {
    if (m_SaveOutcome == Save_Unchanged) {
        if (m_Journal) {
            m_Journal->Erase();
        }
        // Loaded from this file and not changed since: laid out as a load
        // lays it out already.
        if (m_KeepEntries && StatusOfPath(m_File.chars(), &m_SavedFile)) {
            m_KeptBytes = MapBytes(m_Hash);
        }
    } else if (m_SaveOutcome == Save_Pending) {
        errno = 0;
        if (WriteVaultFile(*m_SaveTarget, m_Hash, Save_Durable, &m_SavedFile)) {
            m_SaveOutcome = Save_Written;
            if (m_Journal) {
                m_Journal->Erase();
            }
            if (m_KeepEntries) {
                m_KeptBytes = PlaceAsLoaded(&m_Hash);
            }
        } else {
            m_SaveOutcome = Save_Failed;
            m_SaveError = errno;
        }
    }
    // After a failed save the journal still holds every change since the
    // last good one; the next owner replays it.
    if (releaseLock) {
        m_Lock.Release();
    }
}

bool Cofrin::ReportClose() {
    SaveOutcome outcome = m_SaveOutcome;
    m_SaveOutcome = Save_None;
    if (outcome == Save_Failed) {
        VaultLog("vault %s could not be saved (%s)%s\n", m_File.chars(), ErrorText(m_SaveError),
                 _WhatAFailedSaveLeaves());
    }
    return outcome == Save_Written || outcome == Save_Unchanged;
}

const char* Cofrin::_WhatAFailedSaveLeaves() const {
    if (!m_Journal) {
        return "; it has no journal, so its changes since it was opened are lost";
    }
    return m_JournalCovers ? "; the journal is kept"
                           : "; the journal is kept, with the changes made before its writes "
                             "failed, and the rest are lost";
}

bool Cofrin::DiscardSomeEntries(uint32_t slots) {
    uint32_t capacity = m_Hash.table().capacity();
    uint32_t to = capacity - m_DiscardedSlots > slots ? m_DiscardedSlots + slots : capacity;
    m_Hash.removeRange(m_DiscardedSlots, to);
    m_DiscardedSlots = to;
    m_KeptBytes = 0;
    if (to < capacity) {
        return false;
    }
    // Without this the destructor would walk every slot twice more.
    m_Hash.releaseEmpty();
    return true;
}

bool Cofrin::FilesAsSaved() const {
    if (m_Open || m_KeptBytes == 0 || m_SaveOutcome != Save_None) {
        return false;
    }
    FileStatus now, journal;
    if (!StatusOfPath(m_File.chars(), &now) || !SameFileUnchanged(now, m_SavedFile)) {
        return false;
    }
    return !StatusOfLink(JournalPathFor(m_File.chars()).chars(), &journal) && errno == ENOENT;
}

void Cofrin::_BeforeJournalWriteOut(void* vault) {
    ChangeObserver* observer = static_cast<Cofrin*>(vault)->m_Observer;
    if (observer) {
        observer->BeforeJournalWriteOut();
    }
}

void Cofrin::Reopen() {
    if (!m_Journal) {
        m_Journal = new Journal(JournalPathFor(m_File.chars()).chars());
    }
    m_Journal->SetSync(m_Sync);
    m_Journal->SetFileBits(_FileBits());
    m_Journal->SetBeforeWriteOut(&Cofrin::_BeforeJournalWriteOut, this);
    if (!m_Journal->Begin()) {
        LogJournalNotBegun(m_Journal->GetFilename(), "begun", m_Journal->Error());
        delete m_Journal;
        m_Journal = nullptr;
    }
    m_KeptBytes = 0;
    m_Changed = false;
    m_Open = true;
    _AfterAdd();
}

uint32_t Cofrin::_FileBits() const {
    FileStatus vault;
    bool exists;
    return VaultFileBits(m_File.chars(), &vault, &exists);
}

void Cofrin::_JournalTouchedStamps() {
    for (StringHashMap<char>::iterator it = m_Touched.iter(); !it.empty(); it.next()) {
        VaultMap::Result r = m_Hash.find(CharsAndLength(it->key.chars(), it->key.length()));
        if (r.found()) {
            r->setTouched(false);
            m_Journal->Write_Insert(r->key().chars(), r->key().length(), r->value().chars(),
                                    r->value().length(), r->stamp);
        }
    }
    m_Touched.clear();
}

VaultError Cofrin::_ReadFromFile(uint32_t* anomalies) {
    return ReadVaultFile(m_File.chars(), &m_Hash, anomalies);
}

bool Cofrin::_PrepareSave() {
    if (m_PreservePending) {
        AString copy;
        if (!PreserveUnreadableFile(m_File.chars(), &copy)) {
            VaultLog(
                "vault %s could not be saved: the unreadable file it would replace could "
                "not be copied aside (%s)%s\n",
                m_File.chars(), ErrorText(errno), m_Journal ? "; the journal is kept" : "");
            return false;
        }
        if (!copy.empty()) {
            VaultLog("vault %s: the unreadable file was copied to %s\n", m_File.chars(),
                     copy.chars());
        }
        m_PreservePending = false;
    }
    if (!m_SaveTarget) {
        m_SaveTarget = new SaveTarget(m_File.chars());
    }
    return true;
}

bool Cofrin::_SaveToFile() {
    if (!_PrepareSave()) {
        return false;
    }
    errno = 0;
    if (!WriteVaultFile(*m_SaveTarget, m_Hash, Save_Durable, nullptr)) {
        VaultLog("vault %s could not be saved (%s)%s\n", m_File.chars(), ErrorText(errno),
                 m_Journal ? "; the journal is kept" : "");
        return false;
    }
    return true;
}
