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

#include "Entries.h"
#include "FileBytes.h"
#include "MapEntries.h"
#include "TempDirTest.h"
#include "VaultMap.h"

using fb::Bytes;
using fb::Hex;
using fb::ReadFile;
using fb::WriteFile;
namespace rec = fb::rec;

using fb::Entries;
using fb::Exists;
using fb::Fill;
using fb::Snapshot;

#endif
