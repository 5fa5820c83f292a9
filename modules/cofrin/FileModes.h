#ifndef COFRIN_FILEMODES_H
#define COFRIN_FILEMODES_H

#include <stdint.h>
#include <stdio.h>

#include "FileStatus.h"

// The permission bits of a vault's files.
//
// The journal holds every change, the temporary file of a save every entry,
// and whoever can write the lock file can hold the vault (VaultLock.h): none
// of them may be open to more accounts than the vault file is. Each is made
// with exactly the vault file's permission bits (mode & 0777), set with
// fchmod past the umask, and with its owner and group where this process may
// give them (root may; an owner may give a group it is in).
//
// A vault file that does not exist yet is made 0600: the server's account
// alone. In a directory its group may write and others may not (a directory
// a group of accounts shares, say the server's and the operator's) it is made
// 0660 instead. Either is narrowed by the umask, and the vault's other files
// then take the bits the vault file got.

// The bits a new vault file in `directory` is made with, before the umask.
uint32_t NewVaultFileBits(const char* directory);

// The bits the files of the vault `vaultPath` are made with: its file's,
// when it is a regular file (*vault then describes it and the result is
// exact), or NewVaultFileBits of its directory (*vault is then unset).
uint32_t VaultFileBits(const char* vaultPath, FileStatus* vault, bool* exists);

// Narrows the bits of the vault file `vaultPath`, just made empty at `fd` by
// a call that could not choose them (fopen's 0666 less the umask), to
// NewVaultFileBits. No entry is ever written into that file: a save replaces
// it by a file made with its bits.
void GiveNewVaultFileItsBits(int fd, const char* vaultPath);

// Gives the file open at `fd` the owner and group of `like` where this
// process may, then the bits `bits` (fchmod). The owner goes first, since
// changing it clears set-id bits. Failures are not reported: a file that
// keeps its maker's owner is what a new file would be, and a chmod refused is
// one on a file someone else owns.
void TakeOwnerAndBits(int fd, const FileStatus& like, uint32_t bits);

// Makes the file `path` for writing, as fopen(path, "wb") or, with
// `exclusive`, "wbx" would, but never more open than `bits`: a new file is
// made with `bits` (less the umask), and then given exactly `bits` when
// `exact`, and `owner`'s owner and group too when it is set. The stream is
// then opened by name with `streamMode` ("r+b" or "r+be"), which never waits
// on a FIFO; a FIFO at the name is refused (EINVAL), a device is written as
// it is, and a name that no longer leads to the file made fails (EAGAIN).
// Null, errno set, when it fails; a file this call made is removed then.
FILE* CreateStreamWithBits(const char* path, bool exclusive, uint32_t bits, bool exact,
                           const FileStatus* owner, const char* streamMode);

#endif
