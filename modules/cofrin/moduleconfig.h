#ifndef COFRIN_MODULECONFIG_H
#define COFRIN_MODULECONFIG_H

// The module record's constant values; the version comes from versionlib.

#define MODULE_NAME "Cofrin"
#define MODULE_AUTHOR "Zarvo Dev Team"
#define MODULE_RELOAD 0
#define MODULE_LOGTAG "Cofrin"
#define MODULE_LIBRARY "cofrin"
// An empty text, not a null pointer: the host reads it.
#define MODULE_LIBCLASS ""

#endif
