// Journal replay: one forward pass over the file through the stream's buffer
// (JournalReader decodes it), applying each record to the map as soon as its
// last operand was read.

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "FileStatus.h"
#include "Journal.h"
#include "JournalReader.h"
#include "RegularFiles.h"

namespace {

void ApplyRecord(const JournalRecord& r, VaultMap* pMap) {
    switch (r.code) {
        case Journal_Clear:
            pMap->clear();
            break;
        case Journal_Prune:
            PruneMap(pMap, r.pruneStart, r.pruneEnd);
            break;
        case Journal_Insert:
            // Key and value are the text before their first NUL.
            StoreEntry(pMap, CharsAndLength(r.key, r.keyLength), r.value,
                       strnlen(r.value, r.valueLength), r.stamp);
            break;
        case Journal_Remove:
            pMap->remove(CharsAndLength(r.key, r.keyLength));
            break;
        default:
            break;
    }
}

}  // namespace

int Journal::Replay(VaultMap* pMap) {
    return Replay(pMap, nullptr);
}

int Journal::Replay(VaultMap* pMap, int64_t* validLength) {
    if (validLength) {
        *validLength = 0;
    }
    m_ReplayStop = JournalReplayStop();
    m_ReplayStop.length = -1;
    m_ReplayStop.regularFile = true;  // unless its status says otherwise
    if (m_File.empty()) {
        m_Error = ENOENT;
        return -1;
    }
    m_fp = OpenStreamWithoutWaiting(m_File.chars(), "rb");
    if (!m_fp) {
        Failed();
        return -1;
    }

    FileStatus st;
    if (StatusOfDescriptor(fileno(m_fp), &st)) {
        m_ReplayStop.length = st.size;
        m_ReplayStop.regularFile = S_ISREG(st.mode);
    }
    int ops = 0;
    int64_t complete = 0;
    {
        // The reader holds the record buffers (some 64 KiB, on the host's
        // main thread's stack) for the whole file, so no record allocates.
        JournalReader in(m_fp);
        JournalRecord r;
        while (in.Next(&r)) {
            ApplyRecord(r, pMap);
            ops++;
            complete = r.end;
        }
        // An unknown code counts, and ends the replay; a torn record does
        // neither.
        if (in.Stop() == JournalStop_Unknown) {
            ops++;
        }
        m_ReplayStop.stop = in.Stop();
        m_ReplayStop.at = r.start;
        m_ReplayStop.code = r.code;
        m_ReplayStop.error = in.ReadError();
    }

    fclose(m_fp);
    m_fp = nullptr;
    if (validLength) {
        *validLength = complete;
    }
    return ops;
}
