#ifndef COFRIN_TESTS_JOURNAL_TESTSUPPORT_H
#define COFRIN_TESTS_JOURNAL_TESTSUPPORT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "VaultMap.h"

// A fresh directory per test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/cofrin-journal-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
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

// Journal records built byte by byte, independently of the writer: any key
// and value bytes (NULs, lengths the writer would never produce) can be had.
namespace rec {
inline std::string Int32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return Bytes({static_cast<int>(u & 0xff), static_cast<int>((u >> 8) & 0xff),
                  static_cast<int>((u >> 16) & 0xff), static_cast<int>(u >> 24)});
}
inline std::string Key(const std::string& k) {
    return std::string(1, static_cast<char>(k.size())) + k;
}
inline std::string Value(const std::string& v) {
    return Bytes({static_cast<int>(v.size() & 0xff), static_cast<int>(v.size() >> 8)}) + v;
}
inline std::string Clear() {
    return Bytes({1});
}
inline std::string Prune(int32_t start, int32_t end) {
    return Bytes({2}) + Int32(start) + Int32(end);
}
inline std::string Insert(const std::string& key, const std::string& value, int32_t stamp) {
    return Bytes({3}) + Int32(stamp) + Key(key) + Value(value);
}
inline std::string Remove(const std::string& key) {
    return Bytes({4}) + Key(key);
}
}  // namespace rec

// A map's contents, comparable and printable: key -> (value, stamp).
typedef std::map<std::string, std::pair<std::string, time_t>> Entries;

inline Entries Snapshot(VaultMap& map) {
    Entries e;
    for (VaultMap::iterator it = map.iter(); !it.empty(); it.next()) {
        e[std::string(it->key.chars(), it->key.length())] = {
            std::string(it->value.value.chars(), it->value.value.length()), it->value.stamp};
    }
    return e;
}

inline void Fill(VaultMap& map, const Entries& entries) {
    for (const auto& e : entries) {
        ArrayInfo info;
        info.value = AString(e.second.first.data(), e.second.first.size());
        info.stamp = e.second.second;
        map.replace(CharsAndLength(e.first.data(), e.first.size()), info);
    }
}

#endif
