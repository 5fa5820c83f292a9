#ifndef COFRIN_VAULT_TOOL_TEXTINPUT_H
#define COFRIN_VAULT_TOOL_TEXTINPUT_H

#include <ostream>
#include <string>
#include <vector>

// Reads the whole file `source` ("-": standard input) into `text` at once.
// Exit_Ok, or after one line for `command` on `err`: Exit_NoFile when it
// cannot be opened or read, Exit_BadInput when it does not fit in memory
// (refused rather than let the allocation end the process).
int ReadInputText(const char* command, const std::string& source, std::string* text,
                  std::ostream& err);

// The keys a list names, in order:
//   - a JSON array of keys, each a string or {"hex": "..."} (ByteJson.h),
//     when the text starts with '[' (after blanks);
//   - the keys of the entries of a dump document (DumpJsonReader.h) when it
//     starts with '{';
//   - otherwise one key per line, its bytes as they are; a line ends at LF,
//     a CR before it is dropped, and empty lines are skipped (the empty key
//     goes through the JSON forms).
// A key must be storable (no NUL byte, at most 255 bytes). False with one
// line in `error` on anything else.
bool ReadKeyList(const std::string& text, std::vector<std::string>* keys, std::string* error);

#endif
