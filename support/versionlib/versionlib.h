#ifndef COFRIN_VERSIONLIB_H
#define COFRIN_VERSIONLIB_H

// The build's version string, shown to the host in the module record.
const char* versionlib_get_version();

#endif
