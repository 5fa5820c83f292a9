// The transfers are inline (Binary.h) so that a value costs one stdio call and
// nothing more. What they rely on about the target is checked here, once.

#include "Binary.h"

#include <limits.h>

// A value's memory is its on-disk form only on a little-endian target with
// 8-bit bytes and two's-complement integers.
static_assert(CHAR_BIT == 8, "files are written in 8-bit bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "files are little-endian");
static_assert(static_cast<uint32_t>(int32_t{-2}) == 0xfffffffeu,
              "signed values are two's complement");
static_assert(sizeof(uint32_t) == 4 && sizeof(uint16_t) == 2 && sizeof(uint8_t) == 1,
              "fixed-width types have their width");
