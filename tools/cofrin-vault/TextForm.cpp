/*
 * Turns raw bytes, stamps and counts into text for output. Quoted walks its input one UTF-8
 * sequence at a time and hands bytes it cannot show to AppendHex, while CsvField changes nothing
 * but quoting.
 */
#include "TextForm.h"

#include <stdio.h>
#include <time.h>

#include "Utf8.h"

void AppendHex(std::string* out, std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    for (char ch : bytes) {
        // Without the cast a signed char such as 0xE9 would be negative and index before the
        // table; with it the digits are "e9".
        unsigned char c = static_cast<unsigned char>(ch);
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    }
}

std::string Quoted(std::string_view bytes) {
    std::string out = "\"";
    while (!bytes.empty()) {
        unsigned char c = static_cast<unsigned char>(bytes[0]);
        size_t n = Utf8SequenceLength(bytes);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (c == '\t') {
            out.append("\\t");
        } else if (n == 0 || c < 0x20 || c == 0x7f) {
            out.append("\\x");
            AppendHex(&out, bytes.substr(0, 1));
            // Escapes a single byte and resumes at the next one, so text after a bad byte is still
            // decoded: a, 0xFF, b gives "a\xffb".
            n = 1;
        } else {
            out.append(bytes.substr(0, n));
        }
        bytes.remove_prefix(n == 0 ? 1 : n);
    }
    out.push_back('"');
    return out;
}

std::string CsvField(std::string_view bytes) {
    // A field without these characters needs no quotes; one like a"b becomes "a""b".
    if (bytes.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(bytes);
    }
    std::string out = "\"";
    for (char c : bytes) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string StampUtc(int32_t stamp) {
    if (stamp == 0) {
        return "permanent";
    }
    time_t t = stamp;
    struct tm tm;
    if (!gmtime_r(&t, &tm)) {
        return "?";
    }
    char buf[32];
    strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string Counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}
