#ifndef COFRIN_FUZZ_FUZZSUPPORT_H
#define COFRIN_FUZZ_FUZZSUPPORT_H

// What the fuzz targets share: a scratch directory, file helpers, a reader
// of the fuzzer's bytes, and the way a target reports a wrong result (as a
// crash, so the fuzzer keeps the input).

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace fuzz {

// A directory of this process's own, created on first use (in /dev/shm when
// there is one) and removed, with what it holds, when the process exits.
const std::string& ScratchDir();

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size);

// Prints the message and aborts: a wrong result is a finding like a crash.
[[noreturn]] void Fail(const char* what, const std::string& detail);

// Reads typed values off the input; past its end every value reads as 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : p_(data), left_(size) {}

    bool empty() const { return left_ == 0; }
    uint8_t U8() { return left_ ? (left_--, *p_++) : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    int32_t I32() {
        uint32_t v = U16();
        return static_cast<int32_t>(v | static_cast<uint32_t>(U16()) << 16);
    }
    // Up to `n` raw bytes.
    std::string Take(size_t n) {
        n = n < left_ ? n : left_;
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        left_ -= n;
        return s;
    }

private:
    const uint8_t* p_;
    size_t left_;
};

}  // namespace fuzz

#endif
