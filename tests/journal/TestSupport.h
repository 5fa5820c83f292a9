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

#include "FileBytes.h"
#include "TempDirTest.h"
#include "VaultMap.h"

using fb::Bytes;
using fb::Hex;
using fb::ReadFile;
using fb::WriteFile;
namespace rec = fb::rec;

inline bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

// A map's contents, comparable and printable: key -> (value, stamp).
typedef std::map<std::string, std::pair<std::string, time_t>> Entries;

inline Entries Snapshot(VaultMap& map) {
    Entries e;
    for (VaultMap::iterator it = map.iter(); !it.empty(); it.next()) {
        e[std::string(it->key().chars(), it->key().length())] = {
            std::string(it->value().chars(), it->value().length()), it->stamp};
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
