#ifndef COFRIN_VAULT_TOOL_TEXTFORM_H
#define COFRIN_VAULT_TOOL_TEXTFORM_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

// Forms of keys, values and stamps for people to read.

// `bytes` in double quotes, C-style: \" \\ \n \r \t, \xHH for other control
// bytes, DEL and every byte that is not part of well-formed UTF-8; valid
// UTF-8 text as it is. Unambiguous, but meant for reading, not parsing.
std::string Quoted(std::string_view bytes);

// One CSV field (RFC 4180): quoted when it holds a comma, quote, CR or LF,
// with quotes doubled. The bytes go through as they are.
std::string CsvField(std::string_view bytes);

// The stamp as a UTC date, "2023-11-14T22:13:20Z"; "permanent" for 0.
std::string StampUtc(int32_t stamp);

// Appends the bytes as lower-case hex, two digits per byte.
void AppendHex(std::string* out, std::string_view bytes);

// "1 entry", "3 entries": a count and the noun in its number.
std::string Counted(size_t n, const char* one, const char* many);

#endif
