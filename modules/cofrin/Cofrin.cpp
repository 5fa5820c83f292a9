#include "Cofrin.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "EntryLimits.h"
#include "FileRescue.h"
#include "SafeSprintf.h"
#include "VaultFile.h"

namespace {

// Keys are cut to what the length fields of the journal and the file can
// describe, the same way in every operation, so a long key that was set can
// be read back under the same long key.
CharsAndLength BoundedKey(const char* key) {
    return CharsAndLength(key, kMaxKeyLength);
}

size_t BoundedValueLength(const char* val) {
    return val ? strnlen(val, kMaxValueLength) : 0;
}

}  // namespace

Cofrin::Cofrin(const char* file)
    : m_File(file), m_Journal(nullptr), m_Open(false), m_Valid(false), m_PreservePending(false) {
    if (m_File.empty()) {
        return;
    }
    // Usable means readable, or creatable; "ab" creates a missing file and
    // never empties an existing one.
    FILE* fp = fopen(m_File.chars(), "rb");
    if (!fp) {
        fp = fopen(m_File.chars(), "ab");
    }
    if (fp) {
        fclose(fp);
        m_Valid = true;
    }
}

Cofrin::~Cofrin() {
    Close();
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
    stamp = r->value.stamp;
    if (len >= 1) {
        SafeSprintf(buffer, len, "%s", r->value.value.chars());
    }
    return true;
}

const char* Cofrin::GetValue(const char* key) {
    VaultMap::Result r = m_Hash.find(BoundedKey(key));
    return r.found() ? r->value.value.chars() : "";
}

void Cofrin::SetValue(const char* key, const char* val) {
    CharsAndLength k = BoundedKey(key);
    // The entry's slot is fetched while the record is written.
    m_Hash.prefetch(k);
    const char* v = val ? val : "";
    size_t vlen = BoundedValueLength(v);
    if (m_Journal) {
        m_Journal->Write_Insert(k.str(), k.length(), v, vlen, time(nullptr));
    }
    StoreEntry(&m_Hash, k, v, vlen, time(nullptr));
}

void Cofrin::SetValue(const char* key, const char* val, time_t stamp) {
    CharsAndLength k = BoundedKey(key);
    m_Hash.prefetch(k);
    const char* v = val ? val : "";
    size_t vlen = BoundedValueLength(v);
    if (m_Journal) {
        m_Journal->Write_Insert(k.str(), k.length(), v, vlen, stamp);
    }
    StoreEntry(&m_Hash, k, v, vlen, stamp);
}

size_t Cofrin::Prune(time_t start, time_t end) {
    if (m_Journal) {
        // Replay must prune the stamps this prune sees.
        _JournalTouchedStamps();
        m_Journal->Write_Prune(start, end);
    }
    return PruneMap(&m_Hash, start, end);
}

void Cofrin::Clear() {
    if (m_Journal) {
        m_Journal->Write_Clear();
    }
    m_Hash.clear();
}

void Cofrin::Remove(const char* key) {
    CharsAndLength k = BoundedKey(key);
    m_Hash.prefetch(k);
    if (m_Journal) {
        m_Journal->Write_Remove(k.str(), k.length());
    }
    m_Hash.remove(k);
}

size_t Cofrin::Items() {
    return m_Hash.elements();
}

void Cofrin::Touch(const char* key, time_t stamp) {
    CharsAndLength k = BoundedKey(key);
    VaultMap::Insert i = m_Hash.findForAdd(k);
    if (i.found()) {
        // Not journaled now: the new stamp reaches the journal before the
        // next prune or at Close, and the file with the next save.
        i->value.stamp = stamp;
        _RememberTouched(k);
        return;
    }
    if (!m_Hash.add(i, k)) {
        return;
    }
    // Journals (and stores) the new entry stamped with the time of the call;
    // the entry stays in the slot `i` names, which then gets the stamp asked
    // for. That stamp is journaled later, like any touched one.
    time_t now = time(nullptr);
    SetValue(key, "", now);
    i->value.stamp = stamp;
    if (stamp != now) {
        _RememberTouched(k);
    }
}

void Cofrin::_RememberTouched(const CharsAndLength& key) {
    if (!m_Journal) {
        return;
    }
    StringHashMap<char>::Insert t = m_Touched.findForAdd(key);
    if (!t.found()) {
        m_Touched.add(t, key);
    }
}

bool Cofrin::Open() {
    if (m_Open) {
        return true;
    }
    VaultError loaded = _ReadFromFile();
    if (loaded == Vault_NoFile && access(m_File.chars(), F_OK) == 0) {
        // The file is there but could not be opened just now (no descriptor
        // left, an I/O error): opening without its entries would show the
        // script an empty vault. Fail instead, touching nothing, so that the
        // caller can try again.
        return false;
    }
    if (loaded != Vault_Ok) {
        // The next save would replace bytes we could not read; keep them. A
        // missing or empty file leaves nothing to keep.
        m_PreservePending = !PreserveUnreadableFile(m_File.chars());
    }

    AString journalPath = JournalPathFor(m_File.chars());
    delete m_Journal;
    m_Journal = new Journal(journalPath.chars());
    int64_t replayedLength = 0;
    int replayed = m_Journal->Replay(&m_Hash, &replayedLength);

    bool begun;
    bool oldJournalKept = replayed > 0 && !_SaveToFile();
    if (replayed < 0 && access(journalPath.chars(), F_OK) == 0) {
        // A journal is there but could not be read (permissions, no
        // descriptor left): its records may be the only copy of changes, so
        // move it aside rather than empty it; if even that fails, leave it
        // alone and run without a journal.
        begun = SetAsideUnreadableFile(journalPath.chars()) && m_Journal->Begin();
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
    if (!begun && replayed <= 0) {
        delete m_Journal;
        m_Journal = nullptr;
    }
    m_Open = true;
    return true;
}

bool Cofrin::Close() {
    if (!m_Open) {
        return false;
    }
    // End first: closing the stream writes its buffered records out, so a
    // crash during the save, which may take a while, finds every change in
    // the journal.
    if (m_Journal) {
        _JournalTouchedStamps();
        m_Journal->End();
    }
    // After a failed save the journal still holds every change since the last
    // good one; the next Open replays it.
    if (_SaveToFile() && m_Journal) {
        m_Journal->Erase();
    }
    m_Open = false;
    return true;
}

void Cofrin::_JournalTouchedStamps() {
    for (StringHashMap<char>::iterator it = m_Touched.iter(); !it.empty(); it.next()) {
        VaultMap::Result r = m_Hash.find(CharsAndLength(it->key.chars(), it->key.length()));
        if (r.found()) {
            m_Journal->Write_Insert(r->key.chars(), r->key.length(), r->value.value.chars(),
                                    r->value.value.length(), r->value.stamp);
        }
    }
    m_Touched.clear();
}

VaultError Cofrin::_ReadFromFile() {
    return ReadVaultFile(m_File.chars(), &m_Hash);
}

bool Cofrin::_SaveToFile() {
    if (m_PreservePending) {
        if (!PreserveUnreadableFile(m_File.chars())) {
            return false;
        }
        m_PreservePending = false;
    }
    return WriteVaultFile(m_File.chars(), m_Hash);
}
