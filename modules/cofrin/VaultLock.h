#ifndef COFRIN_VAULTLOCK_H
#define COFRIN_VAULTLOCK_H

#include <sys/types.h>

#include "AString.h"

// One owner per vault file, across processes.
//
// Whoever changes a vault's files (the natives between cofrin_open and
// cofrin_close, the operator's tool while it writes) owns the vault first: it
// holds a write lock on the whole lock file "<vault path>.lock" beside the
// vault file ("scores.vault" -> "scores.vault.lock"). The lock file is empty
// and is never written, renamed or replaced; the vault file and the journal
// are, which is why neither can carry the lock. The kernel ends the lock with
// the last descriptor of it, so however its owner ends (close, exit,
// SIGKILL) nobody has to clean anything up.
//
// The lock is an open file description's lock (fcntl F_OFD_SETLK, F_WRLCK)
// on a descriptor opened for reading and writing: it excludes every other
// description, in this process too, and an account that may only read the
// lock file cannot take it, so cannot keep the owner out. The lock file has
// the vault file's permission bits, owner and group (FileModes.h); one left
// behind with more bits is given those once held. On a kernel without such
// locks (before Linux 3.15) it is an exclusive flock(2) instead, which
// anyone who can read the lock file can take.
//
// Taking never waits: a vault someone else owns is refused at once
// (VaultLock_Busy), before any of its files is touched. The owner saves and
// erases its journal before it lets go, so the next owner reads everything
// the last one saved or journaled, and no save can replace a file another
// owner is using.
//
// Release removes the lock file while the lock is still held. A process that
// opened the old file just before that gets a lock on a file that no longer
// has the name: Take checks, after locking, that the name still leads to the
// file it locked, and starts again with the new file when not. After a
// SIGKILL the lock file stays, unlocked, and the next owner takes it over.
//
// A symlink, directory or other non-file planted at the lock's name is never
// followed or opened for writing: Take fails (VaultLock_Failed) and the vault
// stays closed.
//
// Use, in a command that writes a vault:
//
//     VaultLock lock;
//     if (lock.Take(path) != VaultLock_Taken) { refuse; }   // Busy: held elsewhere
//     ... read, change and save the vault ...
//     // the destructor (or Release) lets go, after the last write
//
// A reader that changes nothing takes no lock; VaultIsHeldElsewhere tells it
// whether what it reads may be out of date.
enum VaultLockResult {
    VaultLock_Taken = 0,   // this object owns the vault now
    VaultLock_Busy = 1,    // another process (or another VaultLock) owns it
    VaultLock_Failed = 2,  // the lock file cannot be created or opened (errno)
};

class VaultLock {
public:
    VaultLock() : m_Fd(-1) {}
    ~VaultLock() { Release(); }
    VaultLock(const VaultLock&) = delete;
    VaultLock& operator=(const VaultLock&) = delete;

    // Takes the lock of the vault file `vaultPath`, without waiting. A lock
    // this object holds already is released first.
    VaultLockResult Take(const char* vaultPath);
    // Lets go (removing the lock file); nothing when not held. It makes and
    // frees no string, so a save's thread may call it (Cofrin::FinishClose).
    void Release();
    bool IsTaken() const { return m_Fd >= 0; }
    // Takes over what `other` holds; `other` holds nothing afterwards.
    void TakeOver(VaultLock& other);

private:
    int m_Fd;
    AString m_Path;  // of the lock file; meaningful while m_Fd >= 0
};

// "<vaultPath>.lock".
AString VaultLockPathFor(const char* vaultPath);

// True when some process holds the lock of `vaultPath` right now. It asks
// the kernel (F_OFD_GETLK) and takes no lock itself, so it never makes an
// owner's Take fail. On a kernel without OFD locks it reads the kernel's lock
// table, and where that cannot be read it takes a shared flock for an
// instant, so that an open falling exactly into that instant is refused as
// if the vault were held.
bool VaultIsHeldElsewhere(const char* vaultPath);

// The process id of whoever holds the lock of `vaultPath`. The kernel's lock
// table names no process for an open file description's lock, so the holder
// is looked for among the processes' descriptors, which is slow: for a log
// line, not for every open. Locks of other kinds on the lock file (an flock,
// which keeps nobody out) name nobody. 0 when the vault is not held, or the
// holder cannot be seen (the tables cannot be read, or the holder is out of
// this pid namespace or out of this process's reach, or it is this process).
pid_t VaultLockHolder(const char* vaultPath);

#endif
