#include "StoppedJournal.h"

#include <errno.h>
#include <stdio.h>

#include "FileRescue.h"
#include "FileStatus.h"
#include "VaultLog.h"

namespace {

// "at offset 40 of 700 bytes, at an unknown record code 0x07": where the
// replay stopped and why, for the log.
void DescribeStop(const JournalReplayStop& stop, char* text, size_t size) {
    char where[64];
    if (stop.length >= 0) {
        snprintf(where, sizeof(where), "at offset %lld of %lld bytes",
                 static_cast<long long>(stop.at), static_cast<long long>(stop.length));
    } else {
        snprintf(where, sizeof(where), "at offset %lld", static_cast<long long>(stop.at));
    }
    if (stop.stop == JournalStop_ReadFailed) {
        snprintf(text, size, "%s, where a read failed (%s)", where, ErrorText(stop.error));
    } else {
        snprintf(text, size, "%s, at an unknown record code 0x%02x", where, stop.code);
    }
}

}  // namespace

bool KeepStoppedJournal(const char* path, const char* vaultPath, const JournalReplayStop& stop) {
    // Something else than a file at the journal's path holds no records to
    // keep.
    if (stop.stop == JournalStop_None || JournalReadToTheEnd(stop.stop) || !stop.regularFile) {
        return true;
    }
    char why[192];
    DescribeStop(stop, why, sizeof(why));
    // Every change is in it: a journal left more open than its vault file
    // (by an older version, say) does not make the copy so.
    FileStatus vault;
    uint32_t allowed = StatusOfPath(vaultPath, &vault) ? (vault.mode & 0777) : 0777;
    AString copy;
    if (!PreserveUnreadableFile(path, &copy, allowed)) {
        VaultLog(
            "journal %s: replay stopped %s, and the journal could not be copied aside (%s); "
            "the open is refused and the journal left as it is\n",
            path, why, ErrorText(errno));
        return false;
    }
    if (!copy.empty()) {
        VaultLog(
            "journal %s: replay stopped %s; the records before it are in use, and the whole "
            "journal was copied to %s\n",
            path, why, copy.chars());
    }
    return true;
}
