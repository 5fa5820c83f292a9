#ifndef ZARVO_HOST_AMXIMAGE_H
#define ZARVO_HOST_AMXIMAGE_H

#include <stdint.h>

#include <string>
#include <vector>

// A compiled script as embryo_cc writes it. The file starts with this header
// (all fields little-endian, offsets from the start of the file):
//
//   0  uint32 size        bytes in the image
//   4  uint16 magic       0xF1E0
//   6  uint8  file_version, uint8 amx_version
//   8  int16  flags, int16 defsize (bytes per table entry)
//  12  int32  cod, dat, hea, stp, cip
//  32  int32  publics, natives, libraries, pubvars, tags, nametable
//
// The abstract machine's memory is one block laid out like the file: header,
// code, then data from `dat` up to the stack top `stp`. Script addresses are
// byte offsets from `dat`, so a script can address [0, stp - dat).
//
// A native table entry is {uint32 address, uint32 name offset} when defsize
// is 8; the address is 0 until a native of that name has been added.
struct AmxImage {
    std::vector<uint8_t> bytes;
    int32_t dat = 0;
    int32_t stp = 0;
    int32_t natives = 0;
    int32_t libraries = 0;
    int16_t defsize = 0;

    // Bytes a script can address: data, heap and stack.
    int32_t DataSize() const { return stp - dat; }
    // Natives the script calls, in table order.
    int NativeCount() const;
    // The name of native i, or "" when it cannot be read.
    std::string NativeName(int i) const;
};

// Fills `image` from a file's bytes; false (with a reason) when the bytes do
// not hold a well-formed header.
bool ParseAmxImage(std::vector<uint8_t> bytes, AmxImage* image, std::string* error);

#endif
