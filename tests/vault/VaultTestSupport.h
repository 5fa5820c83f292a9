#ifndef COFRIN_TESTS_VAULT_VAULTTESTSUPPORT_H
#define COFRIN_TESTS_VAULT_VAULTTESTSUPPORT_H

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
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
#include "FileBytes.h"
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

inline bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() !=
           std::filesystem::file_type::not_found;
}

// A vault's contents, comparable and printable: key -> (value, stamp).
typedef std::map<std::string, std::pair<std::string, time_t>> Entries;

// Reads the live slots through the map's read-only layout view.
inline Entries Snapshot(const VaultMap& map) {
    Entries e;
    const VaultMap::Table& t = map.table();
    for (uint32_t i = 0; i < t.capacity(); i++) {
        if (const VaultMap::Entry* p = t.slotPayload(i)) {
            e[std::string(p->key().chars(), p->key().length())] = {
                std::string(p->value().chars(), p->value().length()), p->stamp};
        }
    }
    return e;
}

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

// The entries a vault file describes, decoded here without the vault's
// reader; `ok` is false when the file is not a complete, well-formed one.
inline Entries DecodeVaultFile(const std::string& bytes, bool* ok) {
    Entries e;
    *ok = false;
    auto u8 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]));
    };
    if (bytes.size() < 10 || bytes.compare(0, 6, file::Header(0), 0, 6) != 0) {
        return e;
    }
    int32_t count = static_cast<int32_t>(u8(6) | u8(7) << 8 | u8(8) << 16 | u8(9) << 24);
    size_t at = 10;
    for (int32_t n = 0; n < count; n++) {
        if (at + 7 > bytes.size()) {
            return e;
        }
        int32_t stamp =
            static_cast<int32_t>(u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16 | u8(at + 3) << 24);
        size_t k = u8(at + 4), v = u8(at + 5) | u8(at + 6) << 8;
        if (at + 7 + k + v > bytes.size()) {
            return e;
        }
        e[bytes.substr(at + 7, k)] = {bytes.substr(at + 7 + k, v), stamp};
        at += 7 + k + v;
    }
    *ok = at == bytes.size();
    return e;
}

// Applies the complete records at the front of a journal's bytes to `e`, the
// way a replay must; returns how many there were.
inline int ApplyJournal(const std::string& bytes, Entries* e) {
    auto u8 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]));
    };
    auto i32 = [&](size_t at) {
        return static_cast<int32_t>(u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16 | u8(at + 3) << 24);
    };
    int applied = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        uint32_t code = u8(at);
        if (code == 1) {
            e->clear();
            at += 1;
        } else if (code == 2) {
            if (at + 9 > bytes.size()) {
                break;
            }
            int32_t start = i32(at + 1), end = i32(at + 5);
            for (auto it = e->begin(); it != e->end();) {
                time_t s = it->second.second;
                bool gone = s != 0 && (start == 0 || s > start) && (end == 0 || s < end);
                it = gone ? e->erase(it) : std::next(it);
            }
            at += 9;
        } else if (code == 3) {
            if (at + 6 > bytes.size()) {
                break;
            }
            size_t k = u8(at + 5);
            if (at + 6 + k + 2 > bytes.size()) {
                break;
            }
            size_t v = u8(at + 6 + k) | u8(at + 7 + k) << 8;
            if (at + 8 + k + v > bytes.size()) {
                break;
            }
            (*e)[bytes.substr(at + 6, k)] = {bytes.substr(at + 8 + k, v), i32(at + 1)};
            at += 8 + k + v;
        } else if (code == 4) {
            if (at + 2 > bytes.size() || at + 2 + u8(at + 1) > bytes.size()) {
                break;
            }
            e->erase(bytes.substr(at + 2, u8(at + 1)));
            at += 2 + u8(at + 1);
        } else {
            break;
        }
        applied++;
    }
    return applied;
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

}  // namespace vt

#endif
