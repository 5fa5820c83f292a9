#include "EntryFormats.h"

#include <stdio.h>

#include "ByteJson.h"
#include "TextForm.h"

const char kEntryFormatNames[] = "text, json or csv";

bool ParseEntryFormat(const std::string& name, EntryFormat* format) {
    if (name == "text") {
        *format = Format_Text;
    } else if (name == "json") {
        *format = Format_Json;
    } else if (name == "csv") {
        *format = Format_Csv;
    } else {
        return false;
    }
    return true;
}

namespace {

// The text gathered and handed to the stream in stretches.
class BufferedWriter : public EntryWriter {
protected:
    explicit BufferedWriter(std::ostream& out) : m_Out(out) {}
    void Flush(bool always) {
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
        char head[64];
        if (m_Offsets) {
            snprintf(head, sizeof(head), "%-9ld %-12d ", r.offset, r.stamp);
        } else {
            snprintf(head, sizeof(head), "%-12d ", r.stamp);
        }
        std::string utc = StampUtc(r.stamp);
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
    explicit CsvWriter(std::ostream& out) : BufferedWriter(out) {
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
        buffer_ += m_First ? "]}\n" : "\n]}\n";
        Flush(true);
    }

private:
    bool m_Offsets;
    bool m_First = true;
};

}  // namespace

std::unique_ptr<EntryWriter> MakeEntryWriter(EntryFormat format, const ListingInfo& info,
                                             std::ostream& out) {
    switch (format) {
        case Format_Json:
            return std::make_unique<JsonWriter>(info, out);
        case Format_Csv:
            return std::make_unique<CsvWriter>(out);
        default:
            return std::make_unique<TextWriter>(info, out);
    }
}
