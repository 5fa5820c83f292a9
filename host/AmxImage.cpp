/*
 * Turns the raw bytes of a compiled script into an AmxImage whose table offsets have been checked
 * against the file, which NativeCount and NativeName then rely on to walk the natives table.
 */
#include "AmxImage.h"

#include <string.h>

namespace {

const size_t kHeaderSize = 56;
const uint16_t kMagic = 0xF1E0;
const int16_t kNamedEntrySize = 8;

int32_t ReadInt32(const std::vector<uint8_t>& b, size_t at) {
    // Each byte is widened to unsigned first, because a promoted signed int could overflow at <<
    // 24; the caller must make sure that at + 3 lies inside b.
    uint32_t v = uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                 uint32_t(b[at + 3]) << 24;
    return int32_t(v);
}

int16_t ReadInt16(const std::vector<uint8_t>& b, size_t at) {
    return int16_t(uint16_t(b[at]) | uint16_t(b[at + 1]) << 8);
}

}  // namespace

bool ParseAmxImage(std::vector<uint8_t> bytes, AmxImage* image, std::string* error) {
    if (bytes.size() < kHeaderSize) {
        *error = "too short for a compiled script";
        return false;
    }
    if (uint16_t(ReadInt16(bytes, 4)) != kMagic) {
        *error = "not a compiled script (bad magic)";
        return false;
    }
    image->defsize = ReadInt16(bytes, 10);
    image->dat = ReadInt32(bytes, 16);
    image->stp = ReadInt32(bytes, 24);
    image->natives = ReadInt32(bytes, 36);
    image->libraries = ReadInt32(bytes, 40);
    int64_t size = int64_t(bytes.size());
    if (image->dat <= 0 || image->dat > size || image->stp <= image->dat || image->natives < 0 ||
        image->libraries < image->natives || image->libraries > size) {
        *error = "malformed script header";
        return false;
    }
    image->bytes = std::move(bytes);
    return true;
}

int AmxImage::NativeCount() const {
    if (defsize != kNamedEntrySize) {
        return 0;
    }
    // The natives table ends where the libraries table begins: offsets 100 and 124 give 24 / 8 = 3
    // natives.
    return (libraries - natives) / defsize;
}

std::string AmxImage::NativeName(int i) const {
    size_t entry = size_t(natives) + size_t(i) * size_t(defsize);
    if (defsize != kNamedEntrySize || entry + 8 > bytes.size()) {
        return "";
    }
    int32_t at = ReadInt32(bytes, entry + 4);
    if (at < 0 || size_t(at) >= bytes.size()) {
        return "";
    }
    const char* name = reinterpret_cast<const char*>(&bytes[size_t(at)]);
    // A name with no terminating 0 is cut at the end of the file instead of being read past it.
    return std::string(name, strnlen(name, bytes.size() - size_t(at)));
}
