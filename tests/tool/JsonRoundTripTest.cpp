// The JSON form of keys and values: plain strings for UTF-8, {"hex"} for
// anything else, and dump | import giving back the same bytes.

#include <string.h>

#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ByteJson.h"
#include "DumpJsonReader.h"
#include "ToolTestSupport.h"
#include "Utf8.h"

namespace {

using namespace tt;

std::string JsonOf(const std::string& bytes) {
    std::string s;
    AppendJsonBytes(&s, bytes);
    return s;
}

// The entries a document reads as, or the reader's error.
struct ReadResult {
    bool ok;
    std::vector<DumpEntry> entries;
    std::string error;
};

ReadResult Read(const std::string& doc) {
    ReadResult r;
    r.ok = ReadDumpJson(
        doc, [&](DumpEntry& e) { r.entries.push_back(e); }, &r.error);
    return r;
}

// The key bytes that `keyJson` stands for, read as the key of one entry.
ReadResult ReadKey(const std::string& keyJson) {
    return Read("{\"entries\": [{\"key\": " + keyJson + ", \"value\": \"\", \"stamp\": 1}]}");
}

// Bytes >= 0x80 that are not well-formed UTF-8, each next to text.
const char* const kNotUtf8[] = {
    "\xff",                  // never in UTF-8
    "a\x80z",                // stray continuation byte
    "\xc3",                  // lead byte cut off
    "\xc3(",                 // lead byte without its continuation
    "\xc0\xaf",              // overlong "/"
    "\xe0\x80\xaf",          // overlong, three bytes
    "\xed\xa0\x80",          // a surrogate, U+D800
    "\xf4\x90\x80\x80",      // past U+10FFFF
    "\xf8\x88\x80\x80\x80",  // five-byte form
    "caf\xe9",               // Latin-1 text
};

TEST(ByteJson, WellFormedUtf8IsAPlainString) {
    EXPECT_EQ(JsonOf("plain"), "\"plain\"");
    EXPECT_EQ(JsonOf("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"),
              "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"");
    // The dump's own escapes: \b, \f and DEL as \u00XX, as dumps always had.
    EXPECT_EQ(JsonOf("q\"b\\n\nt\tc\x01\x7f\b\f"),
              "\"q\\\"b\\\\n\\nt\\tc\\u0001\\u007f\\u0008\\u000c\"");
    EXPECT_EQ(JsonOf(""), "\"\"");
}

TEST(ByteJson, AnythingElseIsHex) {
    for (const char* bytes : kNotUtf8) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(IsValidUtf8(bytes));
        std::string json = JsonOf(bytes);
        EXPECT_EQ(json.compare(0, 9, "{\"hex\": \""), 0) << json;
    }
    EXPECT_EQ(JsonOf("a\xff"
                     "b"),
              "{\"hex\": \"61ff62\"}");
}

TEST(ByteJson, EveryFormDecodesToItsExactBytes) {
    std::vector<std::string> samples(std::begin(kNotUtf8), std::end(kNotUtf8));
    samples.push_back("caf\xc3\xa9");
    samples.push_back("q\"b\\\n\x01\x7f\b\f");
    samples.push_back("");
    for (const std::string& bytes : samples) {
        SCOPED_TRACE(bytes);
        ReadResult r = ReadKey(JsonOf(bytes));
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.entries.size(), 1u);
        EXPECT_EQ(r.entries[0].key, bytes);
    }
}

TEST(ByteJson, EscapedCodePointsAreCharactersNotBytes) {
    struct Case {
        const char* json;
        std::string bytes;
    } cases[] = {
        {"\"\\u00ff\"", "\xc3\xbf"},
        {"\"\\u00e9\"", "\xc3\xa9"},
        {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},
        {"\"\\/\\b\\f\\r\"", "/\b\f\r"},
        {"{\"hex\": \"C3BF\"}", "\xc3\xbf"},
        {"{\"hex\": \"\"}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ReadResult r = ReadKey(c.json);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.entries.at(0).key, c.bytes);
    }
}

TEST(ByteJson, MalformedFormsAreRefused) {
    const char* const json[] = {
        "{\"hex\": \"abc\"}",              // odd digit count
        "{\"hex\": \"zz\"}",               // not hex
        "{\"hex\": \"00\", \"more\": 1}",  // extra member
        "{\"bytes\": \"00\"}",             // wrong member
        "{}",                              // no member
        "12",                              // not a string
        "{\"hex\": 12}",
        "{\"hex\": {\"hex\": \"00\"}}",
    };
    for (const char* j : json) {
        SCOPED_TRACE(j);
        ReadResult r = ReadKey(j);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("entry 1: key: "), std::string::npos) << r.error;
        EXPECT_EQ(r.error.compare(0, 15, "line 1, column "), 0) << r.error;
        EXPECT_TRUE(r.entries.empty());
    }
}

TEST(DumpJsonReader, RefusesWhatIsNotJson) {
    const char* const docs[] = {
        "",
        "{",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "\"ab",
        "\"\\x41\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "01",
        "1.",
        "-",
        "{\"entries\": [], \"a\":1,\"a\":2}",
        "{\"entries\": []} 2",
        "\"a\tb\"",
        "\"\xff\"",
        "tru",
        "{\"entries\": [], \"x\": /* a comment */ 1}",
    };
    for (const char* d : docs) {
        SCOPED_TRACE(d);
        ReadResult r = Read(d);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.compare(0, 5, "line "), 0) << r.error;
    }
}

TEST(DumpJsonReader, ReportsLineAndColumnOfTheFault) {
    struct Case {
        const char* doc;
        const char* error;  // its start
    } cases[] = {
        {"{\n  \"a\": [1,\n    x]}", "line 3, column 5: syntax error while parsing value"},
        {"{\"entries\": [\n {\"key\": \"a\", \"value\": \"b\", \"stamp\": 1},\n {\"key\": 5}]}",
         "line 3, column 10: entry 2: key: expected a string"},
        {"{\"entries\": [\n {\"key\": \"a\"}]}",
         "line 2, column 2: entry 1: an entry needs \"key\", \"value\" and \"stamp\""},
        // A number that overflows is placed at its first digit.
        {"{\"entries\": [{\"key\": \"a\", \"value\": \"b\", \"stamp\": 1e999}]}",
         "line 1, column 50: entry 1: number overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        ReadResult r = Read(c.doc);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.compare(0, strlen(c.error), c.error), 0) << r.error;
    }
}

TEST(DumpJsonReader, PassesEachEntryInOrderAndIgnoresTheRest) {
    ReadResult r = Read(
        "{\"version\": 512, \"note\": {\"any\": [1, null, true, {\"x\": 1.5}]},\n"
        " \"entries\": [{\"offset\": 10, \"key\": \"b\", \"value\": {\"hex\": \"ff\"}, \"stamp\": "
        "0,"
        " \"utc\": \"permanent\"},\n"
        "  {\"stamp\": -2147483648, \"value\": \"\", \"key\": \"a\"},"
        "  {\"key\": \"b\", \"value\": \"2\", \"stamp\": 2147483647}]}");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(r.entries[0].key, "b");
    EXPECT_EQ(r.entries[0].value, "\xff");
    EXPECT_EQ(r.entries[0].stamp, 0);
    EXPECT_EQ(r.entries[1].key, "a");
    EXPECT_EQ(r.entries[1].stamp, INT32_MIN);
    EXPECT_EQ(r.entries[2].value, "2");
    EXPECT_EQ(r.entries[2].stamp, INT32_MAX);
}

class RoundTripTest : public ToolTest {};

// dump --format json, import into a new file, and compare the records'
// bytes: the same keys, values and stamps, byte for byte.
TEST_F(RoundTripTest, NonUtf8KeysAndValuesComeBackByteForByte) {
    std::vector<std::pair<std::string, std::pair<std::string, int32_t>>> records;
    int32_t stamp = 1;
    for (const char* bytes : kNotUtf8) {
        records.push_back({std::string("k") + bytes, {std::string(bytes) + "v", stamp++}});
        records.push_back({bytes, {"plain", 0}});
    }
    records.push_back({"\xc3\xbf", {"\xff", -7}});  // U+00FF and the byte ff: different keys
    records.push_back({"\\xff", {"\\\\", 9}});      // text that looks like an escape
    WriteFile(vault_, file::Vault(records));
    ToolRun dump = RunArgs({"dump", vault_, "--format", "json"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::string json = Path("dump.json");
    WriteFile(json, dump.out);

    std::string copy = Path("copy.vault");
    ToolRun import = RunArgs({"import", copy, json});
    ASSERT_EQ(import.status, 0) << import.err;
    Entries expected;
    for (const auto& r : records) {
        expected[r.first] = r.second;
    }
    EXPECT_EQ(VaultEntries(copy), expected);

    // And the copy dumps to the same entries again.
    ToolRun again = RunArgs({"dump", copy, "--format", "json"});
    ASSERT_EQ(again.status, 0);
    std::string json2 = Path("again.json");
    WriteFile(json2, again.out);
    std::string third = Path("third.vault");
    ASSERT_EQ(RunArgs({"import", third, json2}).status, 0);
    EXPECT_EQ(VaultEntries(third), expected);
}

TEST_F(RoundTripTest, RandomBytesComeBackByteForByte) {
    std::mt19937 rng(20240601);
    std::vector<std::pair<std::string, std::pair<std::string, int32_t>>> records;
    std::set<std::string> keys;
    while (records.size() < 300) {
        auto randomBytes = [&](size_t maxLen) {
            std::string s(rng() % (maxLen + 1), '\0');
            for (char& c : s) {
                c = static_cast<char>(1 + rng() % 255);  // anything but NUL
            }
            return s;
        };
        std::string key = randomBytes(12);
        if (!keys.insert(key).second) {
            continue;
        }
        records.push_back({key, {randomBytes(40), static_cast<int32_t>(rng())}});
    }
    WriteFile(vault_, file::Vault(records));
    ToolRun dump = RunArgs({"dump", vault_, "--format", "json"});
    ASSERT_EQ(dump.status, 0);
    WriteFile(Path("d.json"), dump.out);
    ASSERT_EQ(RunArgs({"import", Path("copy.vault"), Path("d.json")}).status, 0);
    Entries expected;
    for (const auto& r : records) {
        expected[r.first] = r.second;
    }
    EXPECT_EQ(VaultEntries(Path("copy.vault")), expected);
}

}  // namespace
