#ifndef COFRIN_TESTS_VAULT_VAULTTESTSUPPORT_H
#define COFRIN_TESTS_VAULT_VAULTTESTSUPPORT_H

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Cofrin.h"
#include "Entries.h"
#include "FileBytes.h"
#include "FileDecode.h"
#include "MapEntries.h"
#include "LogCapture.h"
#include "TempDirTest.h"
#include "VaultMap.h"

namespace vt {

// A fresh directory per test, removed afterwards. `vault_` is the usual vault
// path inside it, `journal_` the journal that belongs to it.
class VaultDirTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        vault_ = Path("scores.vault");
        journal_ = Path("scores.journal");
    }

    // The names in the directory, sorted.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string vault_;
    std::string journal_;
};

using fb::Bytes;
using fb::Hex;
using fb::Le16;
using fb::Le32;
using fb::ReadFile;
using fb::WriteFile;
namespace file = fb::file;
namespace rec = fb::rec;

using fb::ApplyJournal;
using fb::DecodeVaultFile;
using fb::Entries;
using fb::Exists;
using fb::Snapshot;

inline Entries Snapshot(const Cofrin& vault) {
    return Snapshot(vault.Entries());
}

// Opens the vault at `path`, takes its contents and closes it again.
inline Entries Reopened(const std::string& path) {
    Cofrin v(path.c_str());
    v.Open();
    Entries e = Snapshot(v);
    v.Close();
    return e;
}

// Pushes every stdio buffer of this process to its file: what a journal has
// been handed so far then "has reached the file".
inline void FlushStreams() {
    fflush(nullptr);
}

// Runs `body` in a child process that then dies by SIGKILL, as an abnormal
// end of the host would: no destructor, no stdio flush. True when the child
// died that way (a child that crashed some other way, or exited, is a test
// failure).
inline bool RunAndKill(const std::function<void()>& body) {
    FlushStreams();  // so the child does not write the parent's pending output
    pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        body();
        kill(getpid(), SIGKILL);
        _exit(99);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The exit status of RunUnprivileged's child when it could not take the
// unprivileged ids (the caller skips: not root, say).
const int kCannotDropPrivileges = 2;

// Runs `body` in a child process under the unprivileged user and group
// 65534, which cannot read or create what only root may. Returns the
// child's exit status: what `body` returned, kCannotDropPrivileges, or -1
// when the child did not exit.
inline int RunUnprivileged(const std::function<int()>& body) {
    FlushStreams();  // so the child does not write the parent's pending output
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(kCannotDropPrivileges);
        }
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_Old(umask(mask)) {}
    ~ScopedUmask() { umask(m_Old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_Old;
};

// The permission bits of the file `path` names, or -1 when there is none.
inline int PermissionBits(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace vt

#endif
