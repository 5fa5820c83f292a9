#ifndef COFRIN_VAULT_TOOL_BYTEJSON_H
#define COFRIN_VAULT_TOOL_BYTEJSON_H

#include <string>
#include <string_view>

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

// Appends `utf8` (well-formed UTF-8) as a JSON string: quote, backslash and
// control characters escaped as above, everything else as it is. This is
// the dump's own byte form, which a general JSON writer does not keep (it
// writes \b and \f for the bytes 08 and 0c, and DEL unescaped).
void AppendJsonString(std::string* out, std::string_view utf8);

// The bytes of the "hex" member's digits. False with a message in `error`
// on an odd count or a character that is not a hex digit.
bool DecodeHex(std::string_view hex, std::string* bytes, std::string* error);

#endif
