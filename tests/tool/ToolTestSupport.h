#ifndef COFRIN_TESTS_TOOL_TOOLTESTSUPPORT_H
#define COFRIN_TESTS_TOOL_TOOLTESTSUPPORT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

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

#include "Cofrin.h"
#include "Command.h"
#include "Entries.h"
#include "FileBytes.h"
#include "FileDecode.h"
#include "TempDirTest.h"

namespace tt {

using fb::Bytes;
using fb::Le16;
using fb::Le32;
using fb::ReadFile;
using fb::WriteFile;
namespace rec = fb::rec;

using fb::Entries;
using fb::Exists;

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

// Output and exit status (-1 when it did not exit) of a shell command.
struct Shell {
    int status;
    std::string out;
};

// Runs `command` through the shell and keeps its standard output.
inline Shell RunShell(const std::string& command) {
    Shell r{-1, ""};
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        return r;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        r.out.append(buf, n);
    }
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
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

    // The names of this directory's files that start with `prefix`, sorted.
    std::vector<std::string> Named(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& entry : Contents()) {
            if (entry.first.compare(0, prefix.size(), prefix) == 0) {
                names.push_back(entry.first);
            }
        }
        return names;
    }

    Entries VaultEntries(const std::string& path) const {
        bool ok;
        Entries e = fb::DecodeVaultFile(ReadFile(path), &ok);
        EXPECT_TRUE(ok) << path << " is not a complete vault file";
        return e;
    }

    // What the vault's next open holds when these two files are its vault
    // file and its journal (a missing one is absent): the vault, opened on
    // copies of them in a scratch directory, and saved.
    Entries OpenedFrom(const std::string& vaultFile, const std::string& journalFile) {
        std::string dir = Path("opened");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        if (Exists(vaultFile)) {
            WriteFile(dir + "/o.vault", ReadFile(vaultFile));
        }
        if (Exists(journalFile)) {
            WriteFile(dir + "/o.journal", ReadFile(journalFile));
        }
        {
            Cofrin v((dir + "/o.vault").c_str());
            v.Open();
            v.Close();
        }
        Entries e = VaultEntries(dir + "/o.vault");
        std::filesystem::remove_all(dir);
        return e;
    }

    std::string vault_;
    std::string journal_;
};

}  // namespace tt

#endif
