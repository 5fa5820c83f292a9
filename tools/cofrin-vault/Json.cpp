/*
 * Parses JSON text into a JsonValue tree by recursive descent, and writes strings back out in JSON
 * form. ParseJson runs a Parser over the whole text; its methods share one cursor, pos_, and each
 * leaves it just past what it consumed. An error at any depth is thrown as a JsonError carrying
 * the cursor's line and column, and ParseJson turns it into a false return with a message. The
 * text is checked as UTF-8 before parsing starts, so the string code can copy bytes without
 * looking at them again.
 */
#include "Json.h"

#include <stdint.h>

#include <stdexcept>

#include "Utf8.h"

namespace {

// Thrown by Parser::Fail and caught in ParseJson. Other exceptions, such as running out of memory,
// pass through to the caller.
struct JsonError : std::runtime_error {
    explicit JsonError(const std::string& what) : std::runtime_error(what) {}
};

// Nesting deeper than this is refused rather than recursed into.
const int kMaxDepth = 64;

// Holds only a view, so the text must outlive the parser. The cursor is not rewound to the start,
// so one Parser serves one document.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    void Document(JsonValue* out) {
        if (!IsValidUtf8(text_)) {
            Fail("the document is not valid UTF-8");
        }
        Skip();
        Value(out, 0);
        Skip();
        if (pos_ != text_.size()) {
            Fail("unexpected text after the document");
        }
    }

private:
    // The position reported is wherever pos_ stands, so a caller that wants to point at an earlier
    // place must move pos_ back first.
    [[noreturn]] void Fail(const std::string& what) const {
        throw JsonError(JsonPosition(text_, pos_) + ": " + what);
    }

    bool AtEnd() const { return pos_ >= text_.size(); }
    // At the end this gives a zero byte, which a real zero byte in the text also gives. Code that
    // has to tell the two apart asks AtEnd as well.
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

    void Skip() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
            pos_++;
        }
    }

    void Expect(char c) {
        if (Peek() != c || AtEnd()) {
            Fail(std::string("expected '") + c + "'");
        }
        pos_++;
    }

    // Checks only the word itself. In "truex" the word is accepted, and the x is then refused by
    // whoever expected a comma, a closing bracket or the end.
    void Literal(const char* word) {
        std::string_view w(word);
        if (text_.substr(pos_, w.size()) != w) {
            Fail("unexpected character");
        }
        pos_ += w.size();
    }

    // Expects blanks to be skipped already and `v` to be freshly constructed, because fields that
    // keep their defaults are not written.
    void Value(JsonValue* v, int depth) {
        // The outermost value has depth 0, so 65 arrays inside one another still parse, the
        // innermost at depth 64; one more value inside that is refused. This bounds the recursion,
        // and so the stack used by hostile or broken input.
        if (depth > kMaxDepth) {
            Fail("nested too deeply");
        }
        if (AtEnd()) {
            Fail("unexpected end of the document");
        }
        v->offset = pos_;
        char c = Peek();
        if (c == '{') {
            ObjectValue(v, depth);
        } else if (c == '[') {
            ArrayValue(v, depth);
        } else if (c == '"') {
            v->kind = JsonValue::String;
            StringValue(&v->text);
        } else if (c == 't') {
            Literal("true");
            v->kind = JsonValue::Bool;
            v->boolean = true;
        } else if (c == 'f') {
            Literal("false");
            // `boolean` is left at its default of false.
            v->kind = JsonValue::Bool;
        } else if (c == 'n') {
            Literal("null");
            v->kind = JsonValue::Null;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            NumberValue(v);
        } else {
            Fail("unexpected character");
        }
    }

    void ObjectValue(JsonValue* v, int depth) {
        v->kind = JsonValue::Object;
        Expect('{');
        Skip();
        // The empty object is handled here, ahead of the loop, because the loop insists on a name.
        // That is also why a trailing comma, as in {"a":1,}, fails with "expected a member name".
        if (Peek() == '}') {
            pos_++;
            return;
        }
        for (;;) {
            Skip();
            if (Peek() != '"') {
                Fail("expected a member name");
            }
            size_t nameAt = pos_;
            std::string name;
            StringValue(&name);
            for (const auto& m : v->members) {
                if (m.first == name) {
                    // Moves the cursor back so that the message points at the repeated name, not
                    // at the text after it.
                    pos_ = nameAt;
                    Fail("member \"" + name + "\" appears twice");
                }
            }
            Skip();
            Expect(':');
            Skip();
            // The member is added first and then parsed in place. The pointer stays valid during
            // the call because nested values grow their own vectors, not this one.
            v->members.emplace_back(name, JsonValue());
            Value(&v->members.back().second, depth + 1);
            Skip();
            if (Peek() == ',') {
                pos_++;
                continue;
            }
            Expect('}');
            return;
        }
    }

    void ArrayValue(JsonValue* v, int depth) {
        v->kind = JsonValue::Array;
        Expect('[');
        Skip();
        // Only an array with nothing in it may close here. After a comma the loop calls Value,
        // which refuses the bracket in [1,] as an unexpected character.
        if (Peek() == ']') {
            pos_++;
            return;
        }
        for (;;) {
            Skip();
            v->items.emplace_back();
            Value(&v->items.back(), depth + 1);
            Skip();
            if (Peek() == ',') {
                pos_++;
                continue;
            }
            Expect(']');
            return;
        }
    }

    // Checks the grammar and keeps the literal without converting it, so no precision or range is
    // lost: -12.5e3 is stored as exactly those characters.
    void NumberValue(JsonValue* v) {
        v->kind = JsonValue::Number;
        size_t start = pos_;
        auto digits = [&] {
            size_t from = pos_;
            while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
                pos_++;
            }
            if (pos_ == from) {
                Fail("expected a digit");
            }
        };
        if (Peek() == '-') {
            pos_++;
        }
        // A leading zero stands alone. In 01 the number ends after the 0, and the 1 is refused by
        // the caller as unexpected text.
        if (Peek() == '0') {
            pos_++;
        } else {
            digits();
        }
        if (Peek() == '.') {
            pos_++;
            digits();
        }
        if (Peek() == 'e' || Peek() == 'E') {
            pos_++;
            if (Peek() == '+' || Peek() == '-') {
                pos_++;
            }
            digits();
        }
        v->text = std::string(text_.substr(start, pos_ - start));
    }

    // Reads exactly four digits, most significant first: 00e9 gives 0, 0, 14 and then 14 * 16 + 9
    // = 233. At the end of the text Peek's zero byte is no hex digit either, so a short escape
    // fails in the same way.
    uint32_t Hex4() {
        uint32_t u = 0;
        for (int i = 0; i < 4; i++) {
            char c = Peek();
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (AtEnd() || d < 0) {
                Fail("expected four hex digits after \\u");
            }
            u = u * 16 + static_cast<uint32_t>(d);
            pos_++;
        }
        return u;
    }

    // Appends to `out` without clearing it, so callers pass an empty string.
    void StringValue(std::string* out) {
        Expect('"');
        for (;;) {
            if (AtEnd()) {
                Fail("unterminated string");
            }
            // Has to be unsigned: where char is signed, the bytes of a non-ASCII character would
            // be negative and fail the control character test below.
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                pos_++;
                return;
            }
            if (c < 0x20) {
                Fail("control character inside a string (escape it)");
            }
            if (c != '\\') {
                out->push_back(static_cast<char>(c));
                pos_++;
                continue;
            }
            pos_++;
            char e = Peek();
            if (AtEnd()) {
                Fail("unterminated string");
            }
            pos_++;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out->push_back(e);
                    break;
                case 'b':
                    out->push_back('\b');
                    break;
                case 'f':
                    out->push_back('\f');
                    break;
                case 'n':
                    out->push_back('\n');
                    break;
                case 'r':
                    out->push_back('\r');
                    break;
                case 't':
                    out->push_back('\t');
                    break;
                case 'u': {
                    uint32_t u = Hex4();
                    // A low half is valid only straight after a high one, and that case is
                    // consumed further down, so one met here stands alone.
                    if (u >= 0xdc00 && u <= 0xdfff) {
                        Fail("\\u escape of a lone low surrogate");
                    }
                    if (u >= 0xd800 && u <= 0xdbff) {
                        if (text_.substr(pos_, 2) != "\\u") {
                            Fail("\\u escape of a high surrogate without its low half");
                        }
                        pos_ += 2;
                        uint32_t low = Hex4();
                        if (low < 0xdc00 || low > 0xdfff) {
                            Fail("\\u escape of a high surrogate without its low half");
                        }
                        u = 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
                    }
                    AppendUtf8(out, u);
                    break;
                }
                default:
                    // Steps back so that the reported position is that of the unknown character.
                    pos_--;
                    Fail(std::string("unknown escape \\") + e);
            }
        }
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

// Gives nullptr for an absent name, and also for a value that is not an object, since its members
// are empty. The pointer refers into this value and lasts only while `members` is left unchanged.
const JsonValue* JsonValue::Member(std::string_view name) const {
    for (const auto& m : members) {
        if (m.first == name) {
            return &m.second;
        }
    }
    return nullptr;
}

std::string JsonPosition(std::string_view text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); i++) {
        if (text[i] == '\n') {
            line++;
            column = 1;
        } else {
            column++;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// `out` is reset first, so a reused value carries nothing over. After a failure it may hold the
// part parsed up to the error.
bool ParseJson(std::string_view text, JsonValue* out, std::string* error) {
    try {
        *out = JsonValue();
        Parser(text).Document(out);
        return true;
    } catch (const JsonError& e) {
        *error = e.what();
        return false;
    }
}

void AppendJsonString(std::string* out, std::string_view utf8) {
    static const char kHex[] = "0123456789abcdef";
    out->push_back('"');
    for (char ch : utf8) {
        // Unsigned, so that the shift and the table index below cannot go negative.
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
                    out->push_back(kHex[c >> 4]);
                    out->push_back(kHex[c & 15]);
                } else {
                    out->push_back(ch);
                }
        }
    }
    out->push_back('"');
}
