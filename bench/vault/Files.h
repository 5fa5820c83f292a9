#ifndef COFRIN_BENCH_VAULT_FILES_H
#define COFRIN_BENCH_VAULT_FILES_H

#include <string>

namespace bench {

// Copies the file at `from` over `to`; false on any failure.
bool CopyFile(const std::string& from, const std::string& to);
// The file's size in bytes, or -1.
long long FileSize(const std::string& path);
// Makes the file's data and its directory entry durable, as the atomic save
// of a vault does; false when either sync failed.
bool SyncFileAndDirectory(const std::string& path);

}  // namespace bench

#endif
