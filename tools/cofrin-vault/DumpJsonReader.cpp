#include "DumpJsonReader.h"

#include <stddef.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ByteJson.h"
#include "EntryLimits.h"
#include "TextForm.h"
#include "Utf8.h"
#include "VaultFormat.h"

namespace {

using Json = nlohmann::json;

// Nesting deeper than this is refused; the dump's own form is four deep.
const size_t kMaxDepth = 64;

const char kFormHint[] = "(the form dump --format json writes)";

// The text as the parser reads it, byte by byte, leaving in *at the offset
// of the next byte it will read: the parser tells no position to its
// events, and this costs one store per byte.
class TrackedBytes {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedBytes(const char* p, const char** at) : m_P(p), m_At(at) {}
    reference operator*() const { return *m_P; }
    TrackedBytes& operator++() {
        *m_At = ++m_P;
        return *this;
    }
    TrackedBytes operator++(int) {
        TrackedBytes before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedBytes& o) const { return m_P == o.m_P; }
    bool operator!=(const TrackedBytes& o) const { return m_P != o.m_P; }

private:
    const char* m_P;
    const char** m_At;
};

// The members an entry may have, one bit each.
enum Member : unsigned {
    Member_Key = 1,
    Member_Value = 2,
    Member_Stamp = 4,
    Member_Ignored = 8,  // "offset" and "utc": read and dropped
};

// What an open object or array is.
enum Frame { Frame_Document, Frame_Entries, Frame_Entry, Frame_Hex, Frame_Skipped };

// What the next value stands for.
enum Target {
    Target_Document,
    Target_Entries,
    Target_Entry,
    Target_Key,
    Target_Value,
    Target_Stamp,
    Target_Version,
    Target_HexDigits,
    Target_Skipped,
};

struct Level {
    Frame frame;
    bool object;
    unsigned seen = 0;             // Frame_Entry: the Member bits; Frame_Hex: 1 once "hex" came
    Target bytesFor = Target_Key;  // Frame_Hex: the key or the value
    std::set<std::string> names;   // Frame_Document and skipped objects: for repeated names
};

// The parser's events, checked against the dump's form as they come, so
// that nothing but the current entry is held.
class DumpHandler : public nlohmann::json_sax<Json> {
public:
    DumpHandler(std::string_view text, const char* const* at,
                const std::function<void(DumpEntry&)>& each)
        : m_Text(text), m_At(at), m_Each(each) {}

    const std::string& Error() const { return m_Error; }
    size_t ErrorAt() const { return m_ErrorAt; }

    bool null() override { return Scalar("null"); }
    bool boolean(bool) override { return Scalar("a boolean"); }
    bool number_integer(number_integer_t v) override { return Whole(v); }
    bool number_unsigned(number_unsigned_t v) override { return Whole(v); }
    bool number_float(number_float_t, const string_t& literal) override {
        // A whole number too large for 64 bits comes here too.
        if (literal.find_first_of(".eE") == std::string::npos) {
            Target t = Begin();
            if (t == Target_Stamp) {
                return Fail(TokenStart(), "stamp: " + literal + " is past the 32-bit signed range");
            }
            return Scalar(t, "a number");
        }
        return Scalar("a fraction");
    }
    bool binary(binary_t&) override { return Scalar("binary"); }

    bool string(string_t& s) override {
        Target t = Begin();
        switch (t) {
            case Target_Key:
                std::swap(m_Entry.key, s);  // hands the parser the old buffer back
                return true;
            case Target_Value:
                std::swap(m_Entry.value, s);
                return true;
            case Target_HexDigits: {
                Level& hex = levels_.back();
                std::string* bytes = hex.bytesFor == Target_Key ? &m_Entry.key : &m_Entry.value;
                std::string why;
                if (!DecodeHex(s, bytes, &why)) {
                    return Fail(TokenStart(), MemberName(hex.bytesFor) + ": " + why);
                }
                return true;
            }
            default:
                return Scalar(t, "a string");
        }
    }

    bool start_object(std::size_t) override {
        Target t = Begin();
        if (levels_.size() >= kMaxDepth) {
            return Fail(TokenStart(),
                        "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        switch (t) {
            case Target_Document:
                return Push(Frame_Document, true);
            case Target_Entry:
                m_EntryIndex++;
                m_EntryFrom = m_TokenFrom;
                m_InEntry = true;
                return Push(Frame_Entry, true);
            case Target_Key:
            case Target_Value:
                Push(Frame_Hex, true);
                levels_.back().bytesFor = t;
                m_HexFrom = m_TokenFrom;
                return true;
            case Target_Skipped:
                return Push(Frame_Skipped, true);
            default:
                return Scalar(t, "an object");
        }
    }

    bool start_array(std::size_t) override {
        Target t = Begin();
        if (levels_.size() >= kMaxDepth) {
            return Fail(TokenStart(),
                        "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        switch (t) {
            case Target_Entries:
                m_SawEntries = true;
                return Push(Frame_Entries, false);
            case Target_Skipped:
                return Push(Frame_Skipped, false);
            default:
                return Scalar(t, "an array");
        }
    }

    bool key(string_t& name) override {
        Begin();
        Level& level = levels_.back();
        switch (level.frame) {
            case Frame_Entry:
                return EntryMember(&level, name);
            case Frame_Hex:
                if (name != "hex" || level.seen) {
                    return Fail(StartFrom(m_HexFrom),
                                MemberName(level.bytesFor) + ": " + kBytesExpected);
                }
                level.seen = 1;
                m_Next = Target_HexDigits;
                return true;
            default:
                if (!level.names.insert(name).second) {
                    return Fail(TokenStart(), "the member " + Quoted(name) + " appears twice");
                }
                m_Next = Target_Skipped;
                if (level.frame == Frame_Document) {
                    m_Next = name == "entries"   ? Target_Entries
                             : name == "version" ? Target_Version
                                                 : Target_Skipped;
                }
                return true;
        }
    }

    bool end_object() override {
        Begin();
        Level& level = levels_.back();
        if (level.frame == Frame_Hex && !level.seen) {
            return Fail(StartFrom(m_HexFrom), MemberName(level.bytesFor) + ": " + kBytesExpected);
        }
        if (level.frame == Frame_Entry && !EndEntry(level.seen)) {
            return false;
        }
        if (level.frame == Frame_Document && !m_SawEntries) {
            return Fail(m_Text.size(), std::string("no \"entries\" array ") + kFormHint);
        }
        return Pop();
    }

    bool end_array() override {
        Begin();
        return Pop();
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) override {
        // The parser's position counts the bytes read, the offending one
        // included; a number that overflows is told after its last digit.
        size_t at = position > 0 ? position - 1 : 0;
        if (e.id == 406) {
            at = StartFrom(m_PrevEnd);
        }
        return Fail(at, ParserMessage(e.what()));
    }

private:
    static constexpr const char* kBytesExpected = "expected a string or {\"hex\": \"...\"}";

    // Every event starts here: it notes where the event's token may start
    // (after the previous event's last byte) and returns what the value, if
    // it is one, stands for.
    Target Begin() {
        m_TokenFrom = m_PrevEnd;
        m_PrevEnd = static_cast<size_t>(*m_At - m_Text.data());
        if (levels_.empty()) {
            return Target_Document;
        }
        switch (levels_.back().frame) {
            case Frame_Entries:
                return Target_Entry;
            case Frame_Skipped:
                return Target_Skipped;
            default:
                return m_Next;
        }
    }

    // The offset of the first byte from `from` on that is neither white
    // space nor a separator: the start of the token after it.
    size_t StartFrom(size_t from) const {
        while (from < m_Text.size()) {
            char c = m_Text[from];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != ':') {
                break;
            }
            from++;
        }
        return from;
    }
    size_t TokenStart() const { return StartFrom(m_TokenFrom); }

    bool Push(Frame frame, bool object) {
        levels_.emplace_back();
        levels_.back().frame = frame;
        levels_.back().object = object;
        return true;
    }

    bool Pop() {
        levels_.pop_back();
        if (!levels_.empty() && levels_.back().frame == Frame_Entry) {
            m_Next = Target_Skipped;
        }
        return true;
    }

    bool Fail(size_t at, const std::string& what) {
        m_ErrorAt = at;
        m_Error = m_InEntry ? "entry " + std::to_string(m_EntryIndex) + ": " + what : what;
        return false;
    }

    static std::string MemberName(Target t) {
        switch (t) {
            case Target_Key:
                return "key";
            case Target_Value:
                return "value";
            default:
                return "stamp";
        }
    }

    // A value that is not an object, array or string: fine where it is
    // skipped, refused anywhere else.
    bool Scalar(const char* what) { return Scalar(Begin(), what); }
    bool Scalar(Target t, const char* what) {
        switch (t) {
            case Target_Skipped:
                return true;
            case Target_Document:
                return Fail(TokenStart(), std::string("the document is ") + what +
                                              ", not an object with an \"entries\" array " +
                                              kFormHint);
            case Target_Entries:
                return Fail(TokenStart(),
                            std::string("\"entries\" is ") + what + ", not an array " + kFormHint);
            case Target_Entry:
                m_EntryIndex++;
                m_InEntry = true;
                return Fail(TokenStart(), std::string("an entry must be an object, not ") + what);
            case Target_Stamp:
                return Fail(TokenStart(), std::string("stamp: ") + what + " " + kStampExpected);
            case Target_Version:
                return Fail(TokenStart(),
                            std::string("\"version\" is ") + what + "; " + kVersionExpected);
            case Target_HexDigits:
                return Fail(TokenStart(),
                            MemberName(levels_.back().bytesFor) + ": " + kBytesExpected);
            default:
                return Fail(TokenStart(), MemberName(t) + ": " + kBytesExpected);
        }
    }

    // A document of a later form may mean what this one means otherwise:
    // one that says so is refused rather than read as if it were this one.
    static constexpr const char* kVersionExpected =
        "this import reads version 512, the form dump --format json writes";

    static constexpr const char* kStampExpected =
        "where a whole number of seconds in the 32-bit signed range belongs";

    template <class Number>
    bool Whole(Number v) {
        Target t = Begin();
        if (t == Target_Version) {
            if (v == static_cast<Number>(VAULT_VERSION)) {
                return true;
            }
            return Fail(TokenStart(),
                        "\"version\" is " + std::to_string(v) + "; " + kVersionExpected);
        }
        if (t != Target_Stamp) {
            return Scalar(t, "a number");
        }
        bool inRange = v <= static_cast<Number>(INT32_MAX) &&
                       (std::is_unsigned<Number>::value || static_cast<int64_t>(v) >= INT32_MIN);
        if (!inRange) {
            return Fail(TokenStart(), std::string("stamp: ") + std::to_string(v) +
                                          " is past the 32-bit signed range");
        }
        m_Entry.stamp = static_cast<int32_t>(v);
        return true;
    }

    bool EntryMember(Level* entry, const std::string& name) {
        unsigned bit;
        if (name == "key") {
            bit = Member_Key;
            m_Next = Target_Key;
            m_KeyFrom = m_PrevEnd;
        } else if (name == "value") {
            bit = Member_Value;
            m_Next = Target_Value;
            m_ValueFrom = m_PrevEnd;
        } else if (name == "stamp") {
            bit = Member_Stamp;
            m_Next = Target_Stamp;
        } else if (name == "offset" || name == "utc") {
            bit = name == "offset" ? Member_Ignored : Member_Ignored << 1;
            m_Next = Target_Skipped;
        } else {
            return Fail(TokenStart(), "unknown member " + Quoted(name));
        }
        if (entry->seen & bit) {
            return Fail(TokenStart(), "the member " + Quoted(name) + " appears twice");
        }
        entry->seen |= bit;
        return true;
    }

    // The entry's last member was read: check it can be stored and pass it on.
    bool EndEntry(unsigned seen) {
        const unsigned needed = Member_Key | Member_Value | Member_Stamp;
        size_t from = StartFrom(m_EntryFrom);
        if ((seen & needed) != needed) {
            return Fail(from, "an entry needs \"key\", \"value\" and \"stamp\"");
        }
        if (m_Entry.key.find('\0') != std::string::npos) {
            return Fail(StartFrom(m_KeyFrom), "key: a key cannot hold a NUL byte");
        }
        if (m_Entry.value.find('\0') != std::string::npos) {
            return Fail(StartFrom(m_ValueFrom), "value: a value cannot hold a NUL byte");
        }
        if (m_Entry.key.size() > kMaxKeyLength) {
            return Fail(StartFrom(m_KeyFrom), "key: " + std::to_string(m_Entry.key.size()) +
                                                  " bytes; a key holds at most 255 bytes");
        }
        if (m_Entry.value.size() > kMaxValueLength) {
            return Fail(StartFrom(m_ValueFrom), "value: " + std::to_string(m_Entry.value.size()) +
                                                    " bytes; a value holds at most 65535 bytes");
        }
        m_Each(m_Entry);
        m_InEntry = false;
        return true;
    }

    // The parser's message without its own prefix and position
    // ("[json.exception.parse_error.101] parse error at line 1, column 4: "),
    // bytes that are not UTF-8 shown as \xHH.
    static std::string ParserMessage(std::string_view what) {
        size_t bracket = what.find("] ");
        if (bracket != std::string_view::npos) {
            what.remove_prefix(bracket + 2);
        }
        if (what.compare(0, 11, "parse error") == 0) {
            size_t colon = what.find(": ");
            if (colon != std::string_view::npos) {
                what.remove_prefix(colon + 2);
            }
        }
        std::string clean;
        while (!what.empty()) {
            size_t n = Utf8SequenceLength(what);
            if (n == 0) {
                clean += "\\x";
                AppendHex(&clean, what.substr(0, 1));
                n = 1;
            } else {
                clean.append(what.substr(0, n));
            }
            what.remove_prefix(n);
        }
        return clean;
    }

    std::string_view m_Text;
    const char* const* m_At;
    const std::function<void(DumpEntry&)>& m_Each;
    std::vector<Level> levels_;
    Target m_Next = Target_Skipped;
    bool m_SawEntries = false;

    DumpEntry m_Entry;
    size_t m_EntryIndex = 0;
    bool m_InEntry = false;
    // Offsets after which a token starts (see StartFrom), kept for messages.
    size_t m_EntryFrom = 0, m_KeyFrom = 0, m_ValueFrom = 0, m_HexFrom = 0;
    size_t m_TokenFrom = 0, m_PrevEnd = 0;

    std::string m_Error;
    size_t m_ErrorAt = 0;
};

}  // namespace

std::string TextPosition(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < offset; i++) {
        if (text[i] == '\n') {
            line++;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

bool ReadDumpJson(std::string_view text, const std::function<void(DumpEntry&)>& each,
                  std::string* error) {
    const char* at = text.data();
    DumpHandler handler(text, &at, each);
    bool ok;
    try {
        ok = Json::sax_parse(TrackedBytes(text.data(), &at),
                             TrackedBytes(text.data() + text.size(), &at), &handler);
    } catch (const std::exception& e) {
        // The parser reports through parse_error; what is left is running
        // out of memory.
        *error = std::string("cannot read the document: ") + e.what();
        return false;
    }
    if (!ok) {
        *error = TextPosition(text, handler.ErrorAt()) + ": " +
                 (handler.Error().empty() ? std::string("malformed JSON") : handler.Error());
    }
    return ok;
}
