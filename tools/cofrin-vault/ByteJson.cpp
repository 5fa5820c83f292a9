/*
 * Writes byte strings as JSON text that reads back to the same bytes, and turns hex digits back
 * into bytes. AppendJsonBytes chooses the form by IsValidUtf8: a string through AppendJsonString,
 * or a hex object. Both append to `out` and leave what it already holds, so a caller can build a
 * document piece by piece, while DecodeHex replaces its output.
 */
#include "ByteJson.h"

#include "TextForm.h"
#include "Utf8.h"

const char kByteJsonScheme[] =
    "Keys and values are bytes. In JSON, bytes that are valid UTF-8 are a plain\n"
    "JSON string (\", \\ and control characters escaped as usual); any other bytes\n"
    "are an object {\"hex\": \"...\"} holding every byte as two hex digits, e.g.\n"
    "{\"hex\": \"61ff62\"} for 61 ff 62. A string always means its own UTF-8 bytes\n"
    "(\"\\u00ff\" is U+00FF, bytes c3 bf), so dump | import round-trips byte for byte.\n";

void AppendJsonBytes(std::string* out, std::string_view bytes) {
    if (IsValidUtf8(bytes)) {
        AppendJsonString(out, bytes);
        return;
    }
    out->append("{\"hex\": \"");
    AppendHex(out, bytes);
    out->append("\"}");
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// An odd count fails before `bytes` is touched, but a bad digit fails midway: "61fg" leaves the
// byte 61 behind. Use `bytes` only after a true result.
bool DecodeHex(std::string_view h, std::string* bytes, std::string* error) {
    if (h.size() % 2 != 0) {
        *error = "hex has an odd number of digits";
        return false;
    }
    bytes->clear();
    for (size_t i = 0; i < h.size(); i += 2) {
        int hi = HexDigit(h[i]), lo = HexDigit(h[i + 1]);
        if (hi < 0 || lo < 0) {
            *error = "hex holds a character that is not a hex digit";
            return false;
        }
        // "61" gives 6 * 16 + 1 = 97, the letter a; "ff" gives 255, the highest value a pair can
        // reach.
        bytes->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

void AppendJsonString(std::string* out, std::string_view utf8) {
    out->push_back('"');
    for (char ch : utf8) {
        // Where char is signed, a UTF-8 byte such as c3 is negative and would pass the c < 0x20
        // test below, coming out as an escape. The unsigned copy prevents that.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out->append("\\\"");
                break;
            case '\\':
                out->append("\\\\");
                break;
            case '\n':
                out->append("\\n");
                break;
            case '\r':
                out->append("\\r");
                break;
            case '\t':
                out->append("\\t");
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out->append("\\u00");
                    AppendHex(out, std::string_view(&ch, 1));
                } else {
                    out->push_back(ch);
                }
        }
    }
    out->push_back('"');
}
