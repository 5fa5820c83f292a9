#ifndef COFRIN_TESTS_SUPPORT_ENTRIES_H
#define COFRIN_TESTS_SUPPORT_ENTRIES_H

// A vault's contents as plain values, comparable and printable: key ->
// (value, stamp). What the tests compare maps, files and journals by.

#include <stdint.h>

#include <map>
#include <string>
#include <utility>

namespace fb {

typedef std::map<std::string, std::pair<std::string, int32_t>> Entries;

}  // namespace fb

#endif
