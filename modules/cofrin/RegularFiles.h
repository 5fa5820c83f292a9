#ifndef COFRIN_REGULARFILES_H
#define COFRIN_REGULARFILES_H

#include <stdint.h>
#include <stdio.h>

#include "AString.h"

// A vault's files are regular files, and opening what else may sit at their
// names never waits.
//
// Opening a FIFO for reading, or for writing alone, waits for the other end:
// a FIFO planted at "<name>.vault" or "<name>.journal" would stall the server
// for ever. cofrin_open refuses a vault with anything but a regular file at
// one of its files' names (FindIrregularVaultFile); a device may act on being
// opened, and a directory or a socket is no vault. Below that, the opens that
// need no stream use O_NONBLOCK, which cannot wait, and refuse anything but a
// regular file. A stream is fopen's, which cannot take that flag: its open
// looks at the name first and refuses a FIFO or a socket (errno EINVAL); a
// device or a directory opens as it always did (a test journals into
// /dev/full), and fails at its first read or write if it must. A FIFO put in
// place between the look and the open, by someone who may write the
// directory, could still stall it; such a someone may as well remove the
// vault's files.

// The stream of fopen(path, mode), or null (errno set): the name leads to a
// FIFO or a socket, or fopen failed.
FILE* OpenStreamWithoutWaiting(const char* path, const char* mode);

// open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, bits), refusing
// anything but a regular file; O_NONBLOCK is cleared again on the descriptor
// returned. -1 (errno set: EISDIR for a directory, EINVAL for anything else
// that is not a regular file) on failure.
int OpenRegularDescriptor(const char* path, int flags, uint32_t bits = 0);

// How a file of `mode` is named in a refusal: "a FIFO", "a directory",
// "a socket", "a character device", "a block device"; null for a regular
// file (or a symlink, for one looked at without following it).
const char* IrregularKind(uint32_t mode);

// The first of the files of the vault `vaultPath` that is there and is not a
// regular file: its file and journal (through a symlink, as they are
// opened), its temporary file and its lock file (not through one: a symlink
// there is replaced, or refused, on its own). False when there is none;
// otherwise *path names it and *kind says what it is (IrregularKind).
bool FindIrregularVaultFile(const char* vaultPath, AString* path, const char** kind);

#endif
