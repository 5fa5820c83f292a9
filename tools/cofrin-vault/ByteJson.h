#ifndef COFRIN_VAULT_TOOL_BYTEJSON_H
#define COFRIN_VAULT_TOOL_BYTEJSON_H

#include <string>
#include <string_view>

#include "Json.h"

// Keys and values are byte strings, not necessarily UTF-8. In JSON each one
// is written in one of two forms, so that any bytes survive a dump and an
// import exactly:
//
//   - bytes that are well-formed UTF-8: a plain JSON string. Quote,
//     backslash and the control characters U+0000..U+001F and U+007F are
//     escaped ("\"", "\\", "\n", "\r", "\t", "\u00XX"); every other character
//     is written as its own UTF-8 bytes. Any JSON parser reads back the
//     exact bytes.
//   - any other bytes: an object with the single member "hex", whose value
//     is the bytes in hexadecimal, two lower-case digits per byte, e.g.
//     {"hex": "61ff62"} for the three bytes 61 ff 62.
//
// A string never stands for anything but its own UTF-8 bytes, and an object
// only for its hex bytes, so the two forms cannot be confused (in particular
// "\u00ff" is the character U+00FF, bytes c3 bf, never the byte ff). Import
// takes either form for any bytes (upper-case hex digits too); dump writes
// the object form only where a string cannot carry the bytes.
extern const char kByteJsonScheme[];

// Appends the JSON form of `bytes`.
void AppendJsonBytes(std::string* out, std::string_view bytes);

// The bytes a JSON key or value stands for. False with a message in `error`
// when `v` is neither form, or its hex is malformed.
bool DecodeJsonBytes(const JsonValue& v, std::string* bytes, std::string* error);

#endif
