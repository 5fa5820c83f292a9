/*
 * Writes lists of entries as text, JSON or CSV through one interface. EntryFormatOption looks a
 * name up in kFormats and gives a pointer to its row, and MakeEntryWriter calls that row's
 * function to build the writer. The constructor puts the heading in a buffer, Add appends one
 * entry, and End closes the form and sends what is left. End has to be called even for an empty
 * list, as no destructor flushes the buffer.
 */
#include "EntryFormats.h"

#include <stdio.h>

#include "ByteJson.h"
#include "Command.h"
#include "ExitCodes.h"
#include "TextForm.h"

namespace {

// The text gathered and handed to the stream in stretches.
class BufferedWriter : public EntryWriter {
protected:
    // Keeps a reference to the stream, which must outlive the writer.
    explicit BufferedWriter(std::ostream& out) : m_Out(out) {}
    void Flush(bool always) {
        // Checked after a whole entry is appended, so the buffer can pass 65536 bytes by the
        // length of that entry.
        if (always || buffer_.size() > (1 << 16)) {
            m_Out << buffer_;
            buffer_.clear();
        }
    }
    std::ostream& m_Out;
    std::string buffer_;
};

class TextWriter : public BufferedWriter {
public:
    TextWriter(const ListingInfo& info, std::ostream& out)
        : BufferedWriter(out), m_Offsets(info.offsets) {
        buffer_ = "# " + info.title + "\n";
        buffer_ += m_Offsets ? "# offset  stamp        utc                   key  value\n"
                             : "# stamp        utc                   key  value\n";
    }
    void Add(const ScannedRecord& r) override {
        // 64 bytes are enough: a 64-bit offset takes at most 20 characters and a stamp is padded
        // to 12, which with two spaces and the NUL makes 35.
        char head[64];
        if (m_Offsets) {
            snprintf(head, sizeof(head), "%-9ld %-12d ", r.offset, r.stamp);
        } else {
            snprintf(head, sizeof(head), "%-12d ", r.stamp);
        }
        std::string utc = StampUtc(r.stamp);
        // A date such as 2023-11-14T22:13:20Z has 20 characters. Padding to 21, plus the space
        // added below, puts the key under its column heading.
        utc.resize(21, ' ');
        buffer_ += head;
        buffer_ += utc;
        buffer_ += " ";
        buffer_ += Quoted(r.key);
        buffer_ += "  ";
        buffer_ += Quoted(r.value);
        buffer_ += "\n";
        Flush(false);
    }
    void End() override { Flush(true); }

private:
    bool m_Offsets;
};

class CsvWriter : public BufferedWriter {
public:
    // The listing info is not used: CSV has no offset column, whatever info.offsets says.
    CsvWriter(const ListingInfo&, std::ostream& out) : BufferedWriter(out) {
        buffer_ = "key,value,stamp,utc\r\n";
    }
    void Add(const ScannedRecord& r) override {
        buffer_ += CsvField(r.key);
        buffer_ += ",";
        buffer_ += CsvField(r.value);
        buffer_ += "," + std::to_string(r.stamp) + "," + StampUtc(r.stamp) + "\r\n";
        Flush(false);
    }
    void End() override { Flush(true); }
};

class JsonWriter : public BufferedWriter {
public:
    JsonWriter(const ListingInfo& info, std::ostream& out)
        : BufferedWriter(out), m_Offsets(info.offsets) {
        buffer_ = "{\"version\": " + std::to_string(info.version) + ", \"entries\": [";
    }
    void Add(const ScannedRecord& r) override {
        // The comma goes before each entry but the first, so the writer need not know which entry
        // is the last and leaves no trailing comma, which JSON forbids.
        buffer_ += m_First ? "\n  {" : ",\n  {";
        m_First = false;
        if (m_Offsets) {
            buffer_ += "\"offset\": " + std::to_string(r.offset) + ", ";
        }
        buffer_ += "\"key\": ";
        AppendJsonBytes(&buffer_, r.key);
        buffer_ += ", \"value\": ";
        AppendJsonBytes(&buffer_, r.value);
        buffer_ +=
            ", \"stamp\": " + std::to_string(r.stamp) + ", \"utc\": \"" + StampUtc(r.stamp) + "\"}";
        Flush(false);
    }
    void End() override {
        // With no entries the bracket closes on the same line, giving "entries": []}.
        buffer_ += m_First ? "]}\n" : "\n]}\n";
        Flush(true);
    }

private:
    bool m_Offsets;
    bool m_First = true;
};

// Wraps a writer's constructor in a plain function, as a constructor's address cannot be stored in
// the table.
template <typename Writer>
std::unique_ptr<EntryWriter> Make(const ListingInfo& info, std::ostream& out) {
    return std::make_unique<Writer>(info, out);
}

// Every form, the default first; the order is the order of the names in
// messages.
const EntryFormatSpec kFormats[] = {
    {"text", Make<TextWriter>},
    {"json", Make<JsonWriter>},
    {"csv", Make<CsvWriter>},
};

// "text, json or csv", for messages.
std::string NamesOf() {
    std::string names;
    const size_t n = sizeof(kFormats) / sizeof(kFormats[0]);
    for (size_t i = 0; i < n; i++) {
        // With three forms, i = 0 adds nothing, i = 1 adds ", " and i = 2, the last, adds " or ".
        names += i == 0 ? "" : i + 1 == n ? " or " : ", ";
        names += kFormats[i].name;
    }
    return names;
}

}  // namespace

// Tied to the first row, so putting another row first changes the default.
const EntryFormat Format_Text = &kFormats[0];

int EntryFormatOption(const char* command, const Args& args, EntryFormat* format, std::ostream& err,
                      const char* otherNames) {
    *format = Format_Text;
    const std::string* name = args.Value("format");
    if (!name) {
        return Exit_Ok;
    }
    // Iterates by reference because the address of the row is handed out; the address of a copy
    // would dangle after the loop.
    for (const EntryFormatSpec& f : kFormats) {
        if (*name == f.name) {
            *format = &f;
            return Exit_Ok;
        }
    }
    // The format is still Format_Text here, so the caller has to look at the status to notice the
    // unknown name.
    return Fail(err, command, Exit_Usage,
                "unknown format \"" + *name + "\" (" + NamesOf() + otherNames + ")");
}

std::unique_ptr<EntryWriter> MakeEntryWriter(EntryFormat format, const ListingInfo& info,
                                             std::ostream& out) {
    return format->make(info, out);
}
