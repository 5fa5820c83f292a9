/*
 * Replaces a vault file with the contents of a map, after keeping a copy of bytes that a load
 * would not show. RewriteVaultFile calls KeepWhatWouldBeLost first and writes only when that
 * returns Exit_Ok, so a copy that cannot be kept stops the write.
 */
#include "VaultRewrite.h"

#include <errno.h>
#include <string.h>

#include "Command.h"
#include "ExitCodes.h"
#include "FileRescue.h"

namespace {

int KeepWhatWouldBeLost(const char* command, const std::string& path,
                        const uint32_t* loadedWithAnomalies, std::ostream& err) {
    // With a null pointer the caller has no result to pass on and the file is read below; a
    // pointer to anything but VaultAnomaly_None goes straight to the copy.
    if (loadedWithAnomalies && *loadedWithAnomalies == VaultAnomaly_None) {
        return Exit_Ok;
    }
    if (!loadedWithAnomalies) {
        VaultMap loaded;
        uint32_t anomalies = VaultAnomaly_None;
        VaultError read = ReadVaultFile(path.c_str(), &loaded, &anomalies);
        // Only a file that does not exist passes as having nothing to lose. One that is there and
        // cannot be opened goes on to the copy.
        if ((read == Vault_Ok && anomalies == VaultAnomaly_None) ||
            (read == Vault_NoFile && errno == ENOENT)) {
            return Exit_Ok;
        }
    }
    // A missing or empty file leaves nothing to keep: no copy, no note.
    AString copy;
    if (!PreserveUnreadableFile(path.c_str(), &copy)) {
        std::string why = strerror(errno);
        return Fail(err, command, Exit_WriteFailed,
                    path +
                        " does not load as it stands (see check), and a copy of it could "
                        "not be kept (" +
                        why + "); nothing written");
    }
    if (!copy.empty()) {
        Fail(err, command, 0,
             "note: " + path + " does not load as it stands (see check); its bytes were kept in " +
                 copy.chars());
    }
    return Exit_Ok;
}

}  // namespace

int RewriteVaultFile(const char* command, const std::string& path, VaultMap& map, std::ostream& err,
                     const uint32_t* loadedWithAnomalies) {
    int kept = KeepWhatWouldBeLost(command, path, loadedWithAnomalies, err);
    if (kept != Exit_Ok) {
        return kept;
    }
    if (!WriteVaultFile(path.c_str(), map)) {
        return Fail(
            err, command, Exit_WriteFailed,
            path + ": cannot write the vault file (or its .tmp beside it); nothing written");
    }
    return Exit_Ok;
}
