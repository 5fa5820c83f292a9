/*
 * Gets a command's text input into memory and, for key lists, splits it into keys. ReadKeyList
 * looks at the first character that is not blank to choose between a JSON array, a dump document
 * and plain lines. The array and line forms check each key with StorableKey before adding it, so
 * after a failure `keys` may still hold the ones before the bad key.
 */
#include "TextInput.h"

#include <errno.h>
#include <string.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "ByteJson.h"
#include "Command.h"
#include "DumpJsonReader.h"
#include "EntryLimits.h"
#include "ExitCodes.h"

int ReadInputText(const char* command, const std::string& source, std::string* text,
                  std::ostream& err) {
    try {
        if (source == "-") {
            text->assign(std::istreambuf_iterator<char>(std::cin),
                         std::istreambuf_iterator<char>());
            return Exit_Ok;
        }
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            return Fail(err, command, Exit_NoFile, source + ": cannot open: " + strerror(errno));
        }
        // The size is taken first so that the buffer is allocated in one go. A source that cannot
        // seek reports -1, skips the sized read and is taken whole by the append further down,
        // whose iterators read the stream buffer directly.
        in.seekg(0, std::ios::end);
        std::streamoff size = in.tellg();
        in.seekg(0, std::ios::beg);
        if (size > 0) {
            text->resize(static_cast<size_t>(size));
            in.read(&(*text)[0], size);
            // Trims to what was really read: if the file shrank from 100 bytes to 80, no 20 zero
            // bytes stay at the end.
            text->resize(static_cast<size_t>(in.gcount()));
        }
        // Whatever a file that grew meanwhile holds past the size it had.
        text->append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            return Fail(err, command, Exit_NoFile, source + ": cannot read it all");
        }
    } catch (const std::exception&) {
        return Fail(err, command, Exit_BadInput,
                    source + ": too large to hold in memory; nothing written");
    }
    return Exit_Ok;
}

namespace {

// Lengths are in bytes, not characters, and the empty key passes. `where` opens the message, so
// the user can find the key.
bool StorableKey(const std::string& key, const std::string& where, std::string* error) {
    if (key.find('\0') != std::string::npos) {
        *error = where + ": a key cannot hold a NUL byte";
        return false;
    }
    if (key.size() > kMaxKeyLength) {
        *error = where + ": a key holds at most 255 bytes";
        return false;
    }
    return true;
}

bool ReadJsonKeys(const std::string& text, std::vector<std::string>* keys, std::string* error) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // test refuses.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) {
        *error = "not a JSON array of keys";
        return false;
    }
    for (size_t i = 0; i < doc.size(); i++) {
        const nlohmann::json& k = doc[i];
        std::string where = "key " + std::to_string(i + 1), key;
        if (k.is_string()) {
            key = k.get<std::string>();
        } else if (k.is_object() && k.size() == 1 && k.contains("hex") && k["hex"].is_string()) {
            std::string why;
            if (!DecodeHex(k["hex"].get<std::string>(), &key, &why)) {
                *error = where + ": " + why;
                return false;
            }
        } else {
            *error = where + ": a key is a string or {\"hex\": \"...\"}";
            return false;
        }
        // Checked after decoding, so {"hex": "00"} is refused for its NUL byte just as a string
        // would be.
        if (!StorableKey(key, where, error)) {
            return false;
        }
        keys->push_back(key);
    }
    return true;
}

}  // namespace

bool ReadKeyList(const std::string& text, std::vector<std::string>* keys, std::string* error) {
    keys->clear();
    size_t first = text.find_first_not_of(" \t\r\n");
    // The first character alone decides, so a plain list cannot start with a key that begins with
    // '[' or '{'.
    if (first != std::string::npos && text[first] == '[') {
        return ReadJsonKeys(text, keys, error);
    }
    if (first != std::string::npos && text[first] == '{') {
        return ReadDumpJson(
            text, [keys](DumpEntry& e) { keys->push_back(e.key); }, error);
    }
    size_t start = 0, line = 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string key = text.substr(start, end - start);
        // Drops one CR at most; spaces and tabs belong to the key.
        if (!key.empty() && key.back() == '\r') {
            key.pop_back();
        }
        if (!key.empty()) {
            if (!StorableKey(key, "line " + std::to_string(line), error)) {
                return false;
            }
            keys->push_back(key);
        }
        // For a last line without LF, `end` is the text's size, so this steps past it and ends the
        // loop. Empty lines are counted too, which keeps the line numbers in messages true to the
        // input.
        start = end + 1;
        line++;
    }
    return true;
}
