#ifndef COFRIN_VAULT_TOOL_JSON_H
#define COFRIN_VAULT_TOOL_JSON_H

#include <stddef.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A parsed JSON document (RFC 8259), kept as plainly as the import needs it:
// numbers keep their literal text, objects keep their members in order (a
// repeated name is a parse error), strings hold their UTF-8 bytes.
struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Null;
    bool boolean = false;
    std::string text;  // Number: the literal; String: the bytes
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;
    // Where the value starts in the document (see JsonPosition).
    size_t offset = 0;

    const JsonValue* Member(std::string_view name) const;
};

// Parses a whole document. The text must be well-formed UTF-8; "\u" escapes
// must pair surrogates correctly. False with "line L, column C: what" in
// `error`.
bool ParseJson(std::string_view text, JsonValue* out, std::string* error);

// "line L, column C" (1-based) of a byte offset in `text`, for messages.
std::string JsonPosition(std::string_view text, size_t offset);

// Appends `utf8` (well-formed UTF-8) as a JSON string: quote, backslash and
// control characters escaped, everything else as it is.
void AppendJsonString(std::string* out, std::string_view utf8);

#endif
