#ifndef COFRIN_VAULT_TOOL_DUMPJSONREADER_H
#define COFRIN_VAULT_TOOL_DUMPJSONREADER_H

#include <stdint.h>

#include <functional>
#include <string>
#include <string_view>

// One entry of a dump document, decoded to the bytes it stands for.
struct DumpEntry {
    std::string key;
    std::string value;
    int32_t stamp = 0;
};

// Reads a document of the form dump --format json writes,
//
//     {"version": 512, "entries": [{"key": K, "value": V, "stamp": S}, ...]}
//
// in one pass, calling `each` for every entry in order as soon as it is read
// and checked. K and V are a string or {"hex": "..."} (ByteJson.h); S a whole
// number in the stamp's 32-bit signed range; an entry may also hold "offset"
// and "utc", which are ignored, and nothing else. "version" may be left out;
// when given it must be 512, the only form there is so far. Members of the
// document other than "entries" and "version" are ignored. A key or value must be storable as it
// is: no NUL byte, a key at most 255 bytes, a value at most 65535.
//
// False, with one line in `error`, on anything else: malformed JSON, a
// document of another form, a member named twice in one object, nesting
// deeper than 64, a number past the stamp's range. The line starts with
// "line L, column C: " and names the entry ("entry N: ") when inside one;
// the line and column are worked out from the byte offset only then. On
// false, `each` may have seen the entries before the fault: a caller that
// must write all or nothing collects them first.
bool ReadDumpJson(std::string_view text, const std::function<void(DumpEntry&)>& each,
                  std::string* error);

// "line L, column C" (1-based; the column counts bytes) of a byte offset.
std::string TextPosition(std::string_view text, size_t offset);

#endif
