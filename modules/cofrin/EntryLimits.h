#ifndef COFRIN_ENTRYLIMITS_H
#define COFRIN_ENTRYLIMITS_H

#include <stddef.h>

// The longest key and value an entry can have. The vault file and the
// journal store a key's length in 8 bits and a value's in 16, so these are
// the longest strings they can describe; every vault operation cuts longer
// ones to these lengths, so the map, the journal and the file always agree.
const size_t kMaxKeyLength = 255;
const size_t kMaxValueLength = 65535;

#endif
