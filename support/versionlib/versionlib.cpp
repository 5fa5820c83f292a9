/*
 * Hands out a fixed string, "0.0.0" unless the build defines COFRIN_VERSION.
 */
#include "versionlib.h"

#ifndef COFRIN_VERSION
#define COFRIN_VERSION "0.0.0"
#endif

const char* versionlib_get_version() {
    return COFRIN_VERSION;
}
