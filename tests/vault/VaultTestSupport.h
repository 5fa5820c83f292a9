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
#include "VaultMap.h"

namespace vt {

// A fresh directory per test, removed afterwards. `vault_` is the usual vault
// path inside it, `journal_` the journal that belongs to it.
class VaultDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/cofrin-vault-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        vault_ = Path("scores.vault");
        journal_ = Path("scores.journal");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // The names in the directory, sorted.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
    std::string vault_;
    std::string journal_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() !=
           std::filesystem::file_type::not_found;
}

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

// Space-separated hex, so that a mismatch shows which byte differs.
inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        if (!s.empty()) {
            s.push_back(' ');
        }
        s.push_back(kDigits[c >> 4]);
        s.push_back(kDigits[c & 15]);
    }
    return s;
}

inline std::string Le32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return Bytes({static_cast<int>(u & 0xff), static_cast<int>((u >> 8) & 0xff),
                  static_cast<int>((u >> 16) & 0xff), static_cast<int>(u >> 24)});
}
inline std::string Le16(uint16_t v) {
    return Bytes({v & 0xff, v >> 8});
}

// Vault files built byte by byte, independently of the vault's writer.
namespace file {
inline std::string Magic() {
    return Bytes({0x52, 0x46, 0x4f, 0x63});
}
inline std::string Header(int32_t count) {
    return Magic() + Bytes({0x00, 0x02}) + Le32(count);
}
inline std::string Record(const std::string& key, const std::string& value, int32_t stamp) {
    return Le32(stamp) + std::string(1, static_cast<char>(key.size())) +
           Le16(static_cast<uint16_t>(value.size())) + key + value;
}
}  // namespace file

// Journal records built byte by byte, independently of the journal's writer.
namespace rec {
inline std::string Clear() {
    return Bytes({1});
}
inline std::string Prune(int32_t start, int32_t end) {
    return Bytes({2}) + Le32(start) + Le32(end);
}
inline std::string Insert(const std::string& key, const std::string& value, int32_t stamp) {
    return Bytes({3}) + Le32(stamp) + std::string(1, static_cast<char>(key.size())) + key +
           Le16(static_cast<uint16_t>(value.size())) + value;
}
inline std::string Remove(const std::string& key) {
    return Bytes({4}) + std::string(1, static_cast<char>(key.size())) + key;
}
}  // namespace rec

// A vault's contents, comparable and printable: key -> (value, stamp).
typedef std::map<std::string, std::pair<std::string, time_t>> Entries;

// Reads the live slots through the map's read-only layout view.
inline Entries Snapshot(const VaultMap& map) {
    Entries e;
    const VaultMap::Table& t = map.table();
    for (uint32_t i = 0; i < t.capacity(); i++) {
        if (const VaultMap::Entry* p = t.slotPayload(i)) {
            e[std::string(p->key.chars(), p->key.length())] = {
                std::string(p->value.value.chars(), p->value.value.length()), p->value.stamp};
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
