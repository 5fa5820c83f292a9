// import's JSON reader on any bytes: it never crashes, a refusal always says
// where ("line L, column C: ..."), and what it accepts comes back unchanged
// through the dump's own JSON form: every entry, in order, byte for byte.

#include <string.h>

#include <string>
#include <vector>

#include "ByteJson.h"
#include "DumpJsonReader.h"
#include "EntryLimits.h"
#include "FuzzSupport.h"

namespace {

// Collects the entries in the order the reader hands them over. The caller must look at ok before
// using them, since a refusal does not clear what was already collected.
std::vector<DumpEntry> Read(const std::string& text, bool* ok, std::string* error) {
    std::vector<DumpEntry> entries;
    *ok = ReadDumpJson(
        text, [&](DumpEntry& e) { entries.push_back(e); }, error);
    return entries;
}

// Writes the entries as dump text with a fixed version. The separator goes before each entry but
// the first, so an empty list still gives a closed, empty array.
std::string DumpForm(const std::vector<DumpEntry>& entries) {
    std::string s = "{\"version\": 512, \"entries\": [";
    for (size_t i = 0; i < entries.size(); i++) {
        s += i ? ",\n  {\"key\": " : "\n  {\"key\": ";
        AppendJsonBytes(&s, entries[i].key);
        s += ", \"value\": ";
        AppendJsonBytes(&s, entries[i].value);
        s += ", \"stamp\": " + std::to_string(entries[i].stamp) + "}";
    }
    return s + "\n]}\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    bool ok;
    std::string error;
    std::vector<DumpEntry> entries = Read(text, &ok, &error);
    if (!ok) {
        // An empty or short message fails this test too, because compare looks at no more
        // characters than there are.
        if (error.compare(0, 5, "line ") != 0 || error.find(", column ") == std::string::npos) {
            fuzz::Fail("a refusal without its place", error);
        }
        return 0;
    }
    for (const DumpEntry& e : entries) {
        // The strings carry their own length, so a zero byte inside one has to be searched for.
        if (e.key.size() > kMaxKeyLength || e.value.size() > kMaxValueLength ||
            memchr(e.key.data(), 0, e.key.size()) || memchr(e.value.data(), 0, e.value.size())) {
            fuzz::Fail("an entry that cannot be stored was accepted", e.key);
        }
    }
    std::string again = DumpForm(entries);
    std::vector<DumpEntry> back = Read(again, &ok, &error);
    if (!ok) {
        fuzz::Fail("the dump form of accepted entries is refused", error);
    }
    // Equal counts have to be settled first: the loop below indexes both lists with the same i.
    if (back.size() != entries.size()) {
        fuzz::Fail("the round trip changed the entry count", again);
    }
    for (size_t i = 0; i < back.size(); i++) {
        if (back[i].key != entries[i].key || back[i].value != entries[i].value ||
            back[i].stamp != entries[i].stamp) {
            fuzz::Fail("the round trip changed an entry", again);
        }
    }
    return 0;
}
