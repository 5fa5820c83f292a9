#ifndef COFRIN_VAULT_TOOL_FILESAFETY_H
#define COFRIN_VAULT_TOOL_FILESAFETY_H

#include <stdio.h>

#include <string>

// The steps of replacing a file atomically, for the tool's own outputs
// (SQLite databases, backup copies): a new file is written beside the
// target, synced, and only then moved into place, after which the directory
// is synced so that the rename itself survives a crash.

// The directory part of `path` ("." when it has none).
std::string DirectoryOf(const std::string& path);

// The last part of `path`.
std::string BaseNameOf(const std::string& path);

// True when something (a file, a link, a directory) is at `path`.
bool PathExists(const std::string& path);

// What is at `path` (through a symlink), when it is there and is not a
// regular file: "a FIFO", "a directory", "a socket", "a character device",
// "a block device"; "" otherwise. Opening a FIFO would wait for its other end.
std::string IrregularFileAt(const std::string& path);

// `path` opened for reading without ever waiting: anything but a regular
// file there is refused (errno EISDIR for a directory, EINVAL for the rest).
// Null, errno set, on failure.
FILE* OpenRegularForReading(const std::string& path);

// Why `path` could not be opened, to follow "PATH: " in a message: "a FIFO,
// not a regular file: refused" when it is one, "cannot open: <error>"
// otherwise.
std::string OpenFailure(const std::string& path, int error);

// fsync of the file, or of the directory, at `path`.
bool SyncPath(const std::string& path);

// Creates a new, empty file "<target>.tmp-XXXXXX" beside `target` with the
// mode a new file gets (0666 less the umask), or `target`'s own mode, owner
// and group (as far as this process may give them) when it exists. Its
// path, or "" when it cannot be created.
std::string CreateTemporaryBeside(const std::string& target);

// Syncs `temporary`, renames it over `target` and syncs the directory.
// On failure `temporary` is removed and `target` is as it was.
bool ReplaceWith(const std::string& temporary, const std::string& target);

// Copies the bytes of the open descriptor `fd` (from where it stands) into
// the file `to` that CreateTemporaryBeside made, with `fd`'s mode. It does
// not sync: ReplaceWith, or the caller, does once the copy is to be kept.
// On failure `to` is removed.
bool CopyInto(int fd, const std::string& to);

#endif
