#ifndef COFRIN_TESTS_TOOL_TOOLTESTSUPPORT_H
#define COFRIN_TESTS_TOOL_TOOLTESTSUPPORT_H

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Command.h"
#include "FileBytes.h"
#include "TempDirTest.h"

namespace tt {

using fb::Bytes;
using fb::Le16;
using fb::Le32;
using fb::ReadFile;
using fb::WriteFile;
namespace rec = fb::rec;

inline bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() !=
           std::filesystem::file_type::not_found;
}

namespace file {
using namespace fb::file;
// A whole file holding these records, in this order.
inline std::string Vault(
    const std::vector<std::pair<std::string, std::pair<std::string, int32_t>>>& records) {
    std::string s = Header(static_cast<int32_t>(records.size()));
    for (const auto& r : records) {
        s += Record(r.first, r.second.first, r.second.second);
    }
    return s;
}
}  // namespace file

// key -> (value, stamp), as a vault file's records decode (later records
// win), decoded here without the module's reader. `ok` tells whether the
// bytes are a complete, well-formed file with nothing after its records.
typedef std::map<std::string, std::pair<std::string, int32_t>> Entries;

inline Entries DecodeVault(const std::string& bytes, bool* ok) {
    Entries e;
    *ok = false;
    auto u8 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]));
    };
    auto i32 = [&](size_t at) {
        return static_cast<int32_t>(u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16 | u8(at + 3) << 24);
    };
    if (bytes.size() < 10 || bytes.compare(0, 6, file::Header(0), 0, 6) != 0) {
        return e;
    }
    int32_t count = i32(6);
    size_t at = 10;
    for (int32_t n = 0; n < count; n++) {
        if (at + 7 > bytes.size()) {
            return e;
        }
        size_t k = u8(at + 4), v = u8(at + 5) | u8(at + 6) << 8;
        if (at + 7 + k + v > bytes.size()) {
            return e;
        }
        e[bytes.substr(at + 7, k)] = {bytes.substr(at + 7 + k, v), i32(at)};
        at += 7 + k + v;
    }
    *ok = at == bytes.size();
    return e;
}

// What one run of the tool gave.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

inline ToolRun RunArgs(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = RunTool(args, out, err);
    return ToolRun{status, out.str(), err.str()};
}

// The names and bytes of every file in a directory, to show that a command
// that failed wrote nothing.
typedef std::map<std::string, std::string> DirContents;

// A fresh directory per test, removed afterwards; `vault_` and `journal_`
// are the usual pair inside it.
class ToolTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        vault_ = Path("scores.vault");
        journal_ = Path("scores.journal");
    }

    DirContents Contents() const {
        DirContents c;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            std::string name = e.path().filename().string();
            c[name] = e.is_directory() ? std::string("<dir>") : ReadFile(e.path().string());
        }
        return c;
    }

    Entries VaultEntries(const std::string& path) const {
        bool ok;
        Entries e = DecodeVault(ReadFile(path), &ok);
        EXPECT_TRUE(ok) << path << " is not a complete vault file";
        return e;
    }

    std::string vault_;
    std::string journal_;
};

}  // namespace tt

#endif
