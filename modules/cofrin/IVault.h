#ifndef COFRIN_IVAULT_H
#define COFRIN_IVAULT_H

// The vault interfaces that other modules of the same host use. This header
// is all a module needs (C++ only, nothing to link against): it declares the
// two interfaces whose virtual slots Cofrin fills.
//
// How to get a vault from another module:
//
//     typedef IVaultMngr* (*GetVaultMngr_t)();
//     GetVaultMngr_t get = (GetVaultMngr_t)requestFunction("GetVaultMngr");
//     IVault* vault = get ? get()->CreateVault("/path/to/file.vault") : 0;
//     ...
//     delete vault;
//
// requestFunction is the lookup callback the host passed to your
// ZARVO_Attach. Cofrin registers "GetVaultMngr" during its own attach, so ask
// for it in ZARVO_PluginsLoaded (or later), when every module has attached;
// at your attach it is there only if Cofrin was loaded before you.
// GetVaultMngr() returns the same manager at every call; it lives as long as
// Cofrin is loaded.
//
// Modules call these operations by their position in the virtual table, so
// the order of the declarations below is a binary contract: never reorder,
// insert or remove a virtual function. Build with a compiler that follows the
// Itanium C++ ABI (GCC, clang) for 32-bit x86, where time_t and size_t are 32
// bits wide (not with _TIME_BITS=64: the static_asserts below refuse it).
//
// A vault from CreateVault is constructed but not opened: it starts empty,
// even when its file holds entries, keeps its entries in memory only and
// never writes its file or a journal; the only trace it leaves on disk is the
// empty file CreateVault creates when none exists. It is not shared with the
// vault a script opens on the same file through cofrin_open. The caller owns
// it and destroys it with delete, before Cofrin is unloaded (at the latest in
// ZARVO_PluginsUnloaded or ZARVO_Detach).
//
// Call everything on the host's main thread; nothing here takes a lock.
//
// Keys and values are NUL-terminated byte strings; keys are never null. Keys
// longer than 255 bytes and values longer than 65535 bytes are cut to that
// length by every operation. A stamp is seconds since the Unix epoch; 0 marks
// a permanent entry, which Prune never removes.

#include <stddef.h>
#include <time.h>

static_assert(sizeof(time_t) == 4, "IVault's stamps are 32-bit time_t, as on 32-bit x86");
static_assert(sizeof(size_t) == 4, "IVault's counts are 32-bit size_t, as on 32-bit x86");

class IVault {
public:
    // Slots 1 and 2: the complete and the deleting destructor.
    virtual ~IVault() {}

    // Slot 3. Found: stores the entry's stamp, copies at most len - 1 bytes of
    // the value and a NUL into buffer (nothing when len is 0), returns true.
    // Absent: buffer becomes "" (when len >= 1), stamp is untouched, false.
    virtual bool GetValue(const char* key, time_t& stamp, char* buffer, size_t len) = 0;

    // Slot 4. Sets the value, stamped with the current time (time()). A null
    // val is "".
    virtual void SetValue(const char* key, const char* val) = 0;

    // Slot 5. Sets the value with the given stamp (0: permanent).
    virtual void SetValue(const char* key, const char* val, time_t stamp) = 0;

    // Slot 6. Removes every entry with a non-zero stamp strictly between start
    // and end, a zero bound leaving that side open; returns how many.
    virtual size_t Prune(time_t start, time_t end) = 0;

    // Slot 7. Removes every entry.
    virtual void Clear() = 0;

    // Slot 8. Removes the key's entry, if there is one; an absent key is no
    // error.
    virtual void Remove(const char* key) = 0;

    // Slot 9. The number of entries.
    virtual size_t Items() = 0;

    // Slot 10. Sets the entry's stamp, keeping its value; an absent key gets
    // an entry with an empty value and this stamp.
    virtual void Touch(const char* key, time_t stamp) = 0;
};

class IVaultMngr {
public:
    // Slots 1 and 2. The manager lives as long as the module: never delete it.
    virtual ~IVaultMngr() {}

    // Slot 3. A new vault for the file at `file`, or null when that file can
    // neither be opened for reading nor created. A missing file is created,
    // empty.
    virtual IVault* CreateVault(const char* file) = 0;
};

#endif
