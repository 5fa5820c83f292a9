#ifndef COFRIN_VAULTLOG_H
#define COFRIN_VAULTLOG_H

// Where the vault store reports the failures that cost durability: a journal
// that cannot be written or begun, a failed save, a file set aside, an open
// refused, a replay after an abnormal end. Each is reported once, when it
// happens, as one line naming the file and the system's error text; callers
// still see only their usual results.
//
// The store does not know who listens. The module hands it the host's log at
// attach; the tool may hand it its own, or none, and then reports go nowhere.

// Receives one formatted line, ending with "\n".
typedef void (*VaultLogHook)(const char* line);

void SetVaultLogHook(VaultLogHook hook);

// Formats a line (at most some 1 KiB is kept) and hands it to the hook.
void VaultLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// strerror's text for `err`; "no error code" for 0, which the C library would
// render as "Success".
const char* ErrorText(int err);

#endif
