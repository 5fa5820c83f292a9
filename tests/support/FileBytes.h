#ifndef COFRIN_TESTS_SUPPORT_FILEBYTES_H
#define COFRIN_TESTS_SUPPORT_FILEBYTES_H

// Files and their bytes, for tests: reading and writing whole files, and
// vault files and journal records built byte by byte, independently of the
// module's writers, so that any bytes (NULs, lengths the writers never
// produce) can be had.

#include <stdint.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace fb {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Whether anything is at `path`: a file, a directory, or a symlink, even one
// that leads nowhere.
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

// Vault files: header, then records of stamp, K, V, key, value.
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

// Journal records: a code, then its operands.
namespace rec {
inline std::string Key(const std::string& k) {
    return std::string(1, static_cast<char>(k.size())) + k;
}
inline std::string Value(const std::string& v) {
    return Le16(static_cast<uint16_t>(v.size())) + v;
}
inline std::string Clear() {
    return Bytes({1});
}
inline std::string Prune(int32_t start, int32_t end) {
    return Bytes({2}) + Le32(start) + Le32(end);
}
inline std::string Insert(const std::string& key, const std::string& value, int32_t stamp) {
    return Bytes({3}) + Le32(stamp) + Key(key) + Value(value);
}
inline std::string Remove(const std::string& key) {
    return Bytes({4}) + Key(key);
}
}  // namespace rec

}  // namespace fb

#endif
