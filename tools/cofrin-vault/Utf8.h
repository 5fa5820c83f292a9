#ifndef COFRIN_VAULT_TOOL_UTF8_H
#define COFRIN_VAULT_TOOL_UTF8_H

#include <stddef.h>

#include <string_view>

// The length (1 to 4) of the well-formed UTF-8 sequence at the start of
// `bytes`, or 0 when there is none: a stray continuation byte, an overlong
// form, a surrogate (U+D800..U+DFFF), a code point above U+10FFFF, or a
// sequence cut off by the end.
size_t Utf8SequenceLength(std::string_view bytes);

// True when all of `bytes` is well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

#endif
