#ifndef COFRIN_VAULT_TOOL_ENTRYFORMATS_H
#define COFRIN_VAULT_TOOL_ENTRYFORMATS_H

#include <stdint.h>

#include <memory>
#include <ostream>
#include <string>

#include "Args.h"
#include "VaultScan.h"

// The forms a list of entries is written in, by dump and by the lookups
// (get, find, top, prune --dry-run):
//
//   text  a comment line naming the list, a column header, then one line per
//         entry: [offset,] stamp, UTC date, key and value quoted (TextForm.h).
//         For reading only.
//   json  {"version": 512, "entries": [{["offset": O, ]"key": K, "value": V,
//         "stamp": S, "utc": U}, ...]}, one entry per line: the form import
//         reads back exactly (ByteJson.h).
//   csv   header key,value,stamp,utc, then one row per entry (RFC 4180,
//         CRLF); the bytes go through as they are.

// What heads a list.
struct ListingInfo {
    std::string title;         // text: "<path>: 3 entries"
    bool offsets = true;       // whether each entry has its offset in the file
    uint16_t version = 0x200;  // json: the file's format version
};

// Writes the entries one at a time (nothing of the list is held), in
// stretches of some 64 KiB.
class EntryWriter {
public:
    virtual ~EntryWriter() = default;
    virtual void Add(const ScannedRecord& r) = 0;
    // Ends the list; the writer is done after that.
    virtual void End() = 0;
};

// A form: its name on the command line and the writer that makes it. The
// forms are one table (EntryFormats.cpp); a new one is a row there.
struct EntryFormatSpec {
    const char* name;
    std::unique_ptr<EntryWriter> (*make)(const ListingInfo& info, std::ostream& out);
};
typedef const EntryFormatSpec* EntryFormat;

extern const EntryFormat Format_Text;  // the default

// The form --format names (Format_Text when it is not given). Exit_Ok, or
// Exit_Usage after one line on `err` for a name that is none of them;
// `otherNames` ("; or sql") adds to the names the line lists.
int EntryFormatOption(const char* command, const Args& args, EntryFormat* format, std::ostream& err,
                      const char* otherNames = "");

std::unique_ptr<EntryWriter> MakeEntryWriter(EntryFormat format, const ListingInfo& info,
                                             std::ostream& out);

#endif
