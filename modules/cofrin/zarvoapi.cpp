// The script interface: the registry of open vaults, the nine natives
// scripts call (the others are QueryNatives.cpp's), and the hooks the module
// frame runs.
//
// Scripts address vaults by small integer ids, indexes into g_Vaults. An id
// is valid when, taken as unsigned, it is below the length of g_Vaults and its
// slot is not null. Closing a vault nulls its slot and queues the id in
// g_OldVaults; the oldest freed id is handed out first. Several scripts share
// the one registry, and opening a path that is already open returns its id.
//
// A closed vault goes to g_Shelf (VaultShelf.h), which saves it off the game
// thread and may keep its entries for the next open of the same file.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <utility>

#include "Cofrin.h"
#include "CursorRegistry.h"
#include "Deque.h"
#include "IntegerText.h"
#include "FilePaths.h"
#include "GrowthFrames.h"
#include "JournalFlushQueue.h"
#include "JournalSync.h"
#include "NativeArguments.h"
#include "OpenRefusals.h"
#include "QueryNatives.h"
#include "RegularFiles.h"
#include "ServerFrame.h"
#include "SharedHooks.h"
#include "Vector.h"
#include "VaultLog.h"
#include "VaultMngr.h"
#include "VaultNames.h"
#include "VaultShelf.h"
#include "zarvomodule.h"

namespace {

Vector<Cofrin*> g_Vaults;
Deque<int> g_OldVaults;
VaultShelf g_Shelf;
bool g_SyncNameReported;
// The host calls RunServerFrame once per frame; when it does not, every
// native runs the frame's work itself.
bool g_HostRunsFrames;

const char* const kDataDirKey = "zarvo_datadir";
const char* const kDefaultDataDir = "addons/zarvo/data";
const char* const kSyncKey = "cofrin_sync";
const char* const kKeepKey = "cofrin_keep_mb";
// Enough for the vaults of a busy server to survive a map change in memory.
const long kDefaultKeepMegabytes = 256;

// Both path buffers of cofrin_open hold 255 bytes with the terminator.
const size_t kPathBufferSize = 255;

// At attach, with the host of that attach: a host that offers only one of
// the two functions gets neither used.
void StartServerFrames() {
    g_HostRunsFrames = g_fn_RegModuleFrameFunc && g_fn_UnregModuleFrameFunc;
    if (g_HostRunsFrames) {
        g_fn_RegModuleFrameFunc(RunServerFrame);
    }
}

void StopServerFrames() {
    if (g_HostRunsFrames) {
        g_fn_UnregModuleFrameFunc(RunServerFrame);
        g_HostRunsFrames = false;
    }
}

// The host's data directory, looked up anew each time it is needed.
const char* DataDirectory() {
    return g_fn_GetLocalInfo(kDataDirKey, kDefaultDataDir);
}

// `text` for a log line: control bytes (a name comes from a script, maybe
// from a player) become '?', so that no line can be made to look like two;
// cut with "..." past 200 bytes.
const char* Loggable(const char* text, char (&out)[208]) {
    size_t n = 0;
    for (; text[n] && n < 200; n++) {
        unsigned char c = static_cast<unsigned char>(text[n]);
        out[n] = c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    }
    strcpy(out + n, text[n] ? "..." : "");
    return out;
}

// The vault file path for a script's vault name, in the host's vault
// directory; false, logged, when the name may not be used or the path does
// not fit.
bool ScriptVaultPath(const char* name, char (&path)[kPathBufferSize]) {
    char shown[208];
    // The host is asked for nothing on a name that may not be used.
    if (!NameIsUsable(name)) {
        LogOpenRefusal(name, OpenRefusal_Name,
                       "cofrin_open(\"%s\") returns -1: a vault name names one file inside the "
                       "vault directory, with no empty, \".\" or \"..\" part between its slashes\n",
                       Loggable(name, shown));
        return false;
    }
    char directory[kPathBufferSize];
    directory[0] = '\0';
    g_fn_BuildPathnameR(directory, sizeof(directory), "%s/vault", DataDirectory());
    // A directory the host had to cut makes the whole path too long.
    if (!VaultPathFor(directory, name, path, sizeof(path))) {
        LogOpenRefusal(name, OpenRefusal_Name,
                       "cofrin_open(\"%s\") returns -1: its file's path would be longer than "
                       "%u bytes\n",
                       Loggable(name, shown), static_cast<unsigned>(kPathBufferSize - 1));
        return false;
    }
    return true;
}

// The vault's lock could not be taken: why, logged once.
void LogLockRefusal(const char* name, const char* path, VaultLockResult result) {
    char shown[208], where[208];
    if (result == VaultLock_Busy) {
        // Finding the holder reads the kernel's tables: only for a line that
        // is to be told.
        if (OpenRefusalTold(name, OpenRefusal_Held)) {
            return;
        }
        pid_t holder = VaultLockHolder(path);
        char who[48] = "its process id is not known";
        if (holder > 0) {
            snprintf(who, sizeof(who), "process %d", static_cast<int>(holder));
        }
        LogOpenRefusal(name, OpenRefusal_Held,
                       "cofrin_open(\"%s\") returns -1: %s is held by another process (%s); it "
                       "opens once that one lets go\n",
                       Loggable(name, shown), Loggable(path, where), who);
        return;
    }
    LogOpenRefusal(name, OpenRefusal_Lock,
                   "cofrin_open(\"%s\") returns -1: the lock file of %s cannot be made or "
                   "opened (%s)\n",
                   Loggable(name, shown), Loggable(path, where), ErrorText(errno));
}

// How the journal of a vault opened now reaches the disk, looked up anew at
// every open like the data directory. A value that names no mode gets the
// default, and is reported once.
JournalSync SyncSetting() {
    const char* name = g_fn_GetLocalInfo(kSyncKey, "");
    bool known = false;
    JournalSync sync = JournalSyncNamed(name, &known);
    if (name && *name && !known && !g_SyncNameReported) {
        g_SyncNameReported = true;
        MF_Log("%s \"%s\" names no mode (buffered, interval, write, fsync); using %s\n", kSyncKey,
               name, JournalSyncName(sync));
    }
    return sync;
}

// The memory closed vaults may keep for a warm reopen (VaultShelf.h), looked
// up anew at every close. A value that is not a whole number of megabytes
// gets the default; 0 keeps none.
size_t KeepBudgetSetting() {
    const char* text = g_fn_GetLocalInfo(kKeepKey, "");
    char* end = nullptr;
    long megabytes = text && *text ? strtol(text, &end, 10) : -1;
    if (megabytes < 0 || (end && *end != '\0')) {
        megabytes = kDefaultKeepMegabytes;
    }
    const long kMaxMegabytes = static_cast<long>(SIZE_MAX >> 20);
    return static_cast<size_t>(megabytes < kMaxMegabytes ? megabytes : kMaxMegabytes) << 20;
}

// The shelf's part of a frame: a save that ended is logged and its vault
// kept or let go without waiting for the next close or open, and a slice of
// the vaults let go is freed.
void ReapSaves(int64_t) {
    g_Shelf.Reap(false);
    g_Shelf.FreeSome();
}

// Closes an open vault, which is no longer in the registry, and hands it to
// the shelf to be saved. False when its changes reached neither the journal
// nor the file (VaultShelf::HandOver).
bool CloseVault(Cofrin* vault) {
    g_Shelf.SetBudget(KeepBudgetSetting());
    vault->BeginClose();
    return g_Shelf.HandOver(vault);
}

void LogToHost(const char* line) {
    MF_Log("%s", line);
}

int FindOpenVault(const char* path) {
    for (size_t id = 0; id < g_Vaults.length(); id++) {
        if (g_Vaults[id] && strcmp(g_Vaults[id]->GetFilename(), path) == 0) {
            return static_cast<int>(id);
        }
    }
    return -1;
}

int RegisterVault(Cofrin* vault) {
    if (!g_OldVaults.empty()) {
        int id = g_OldVaults.popFront();
        g_Vaults[id] = vault;
        return id;
    }
    g_Vaults.append(vault);
    return static_cast<int>(g_Vaults.length() - 1);
}

// cofrin_open(const name[]) -> id, or -1
cell cofrin_open(AMX* amx, cell* params) {
    if (ArgumentCount(params) < 1) {
        return -1;
    }
    const char* name = KeyArgument(amx, params[1]);
    char path[kPathBufferSize];
    if (!ScriptVaultPath(name, path) || !SharedOpenAllowed(name)) {
        return -1;
    }
    int open = FindOpenVault(path);
    if (open >= 0) {
        return open;
    }
    // A save of this file that still runs holds its lock.
    g_Shelf.WaitFor(path);
    char shown[208], where[208];
    AString failed;
    if (!MakeNameDirectories(path, name, &failed)) {
        LogOpenRefusal(name, OpenRefusal_Directory,
                       "cofrin_open(\"%s\") returns -1: the directory %s cannot be made (%s)\n",
                       Loggable(name, shown), Loggable(failed.chars(), where), ErrorText(errno));
        return -1;
    }
    // Opening a FIFO would wait for a writer for ever, and no other kind of
    // file but a regular one is a vault's.
    AString irregular;
    const char* kind;
    if (FindIrregularVaultFile(path, &irregular, &kind)) {
        LogOpenRefusal(name, OpenRefusal_NotAFile,
                       "cofrin_open(\"%s\") returns -1: %s is %s, not a regular file; remove it\n",
                       Loggable(name, shown), Loggable(irregular.chars(), where), kind);
        return -1;
    }
    // One owner per vault file: a vault another process has open is refused
    // before any of its files is touched. Its entries, if kept, are out of
    // date as soon as that owner changes the file.
    VaultLock lock;
    VaultLockResult locked = lock.Take(path);
    if (locked != VaultLock_Taken) {
        LogLockRefusal(name, path, locked);
        g_Shelf.Forget(path);
        return -1;
    }
    if (Cofrin* kept = g_Shelf.Reopen(path, lock)) {
        JournalSync sync = SyncSetting();
        kept->SetJournalSync(sync);
        ShareIfNamed(kept, name, sync);
        return RegisterVault(kept);
    }
    // Built through the manager, as other modules build theirs, so that both
    // get the same vault; the manager always makes a Cofrin, and the natives
    // need what only a Cofrin has (Open, GetFilename, the untimed GetValue).
    errno = 0;
    Cofrin* vault = static_cast<Cofrin*>(g_VaultMngr.CreateVault(path));
    if (!vault) {
        LogOpenRefusal(name, OpenRefusal_File,
                       "cofrin_open(\"%s\") returns -1: %s cannot be read or created (%s)\n",
                       Loggable(name, shown), Loggable(path, where), ErrorText(errno));
        return -1;
    }
    vault->KeepLock(lock);
    JournalSync sync = SyncSetting();
    vault->SetJournalSync(sync);
    // A file there but unreadable just now: Open logs that itself.
    if (!vault->Open()) {
        delete vault;
        return -1;
    }
    ShareIfNamed(vault, name, sync);
    return RegisterVault(vault);
}

// cofrin_get(vault, const key[])                    -> value as an integer
// cofrin_get(vault, const key[], &Float:value)      -> 1, value stored
// cofrin_get(vault, const key[], value[], &maxlen)  -> characters copied
cell cofrin_get(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 2);
    if (!vault) {
        return 0;
    }
    size_t argc = ArgumentCount(params);
    const char* value = vault->GetValue(KeyArgument(amx, params[2]));
    switch (argc) {
        case 2:
            return static_cast<cell>(TextToInteger(value));
        case 3: {
            cell* out = g_fn_GetAmxAddr(amx, params[3]);
            if (out) {
                *out = g_fn_RealToCell(static_cast<float>(strtod(value, nullptr)));
            }
            return 1;
        }
        case 4: {
            cell* maxlen = g_fn_GetAmxAddr(amx, params[4]);
            cell max = maxlen ? NonNegative(*maxlen) : 0;
            return g_fn_SetAmxString(amx, params[3], value, max);
        }
        default:
            return 0;
    }
}

// cofrin_lookup(vault, const key[], value[], maxlength, &timestamp) -> found
cell cofrin_lookup(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 5);
    if (!vault) {
        return 0;
    }
    const char* key = KeyArgument(amx, params[2]);
    cell maxlength = NonNegative(params[4]);
    // A value holds at most kMaxValueLength bytes, so a buffer one larger
    // takes any of them whole, whatever length the script names.
    static char buffer[kMaxValueLength + 2];
    size_t room = static_cast<size_t>(maxlength) < sizeof(buffer) - 1
                      ? static_cast<size_t>(maxlength)
                      : sizeof(buffer) - 1;
    buffer[0] = '\0';
    time_t stamp = 0;
    if (!vault->GetValue(key, stamp, buffer, room)) {
        return 0;
    }
    g_fn_SetAmxString(amx, params[3], buffer, maxlength);
    cell* out = g_fn_GetAmxAddr(amx, params[5]);
    if (out) {
        *out = static_cast<cell>(stamp);
    }
    return 1;
}

// cofrin_set(vault, const key[], const value[]) -> 1; stamped now
cell cofrin_set(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 3);
    if (!vault) {
        return 0;
    }
    const char* key = KeyArgument(amx, params[2]);
    vault->SetValue(key, ValueArgument(amx, params[3]));
    return 1;
}

// cofrin_pset(vault, const key[], const value[]) -> 1; permanent
cell cofrin_pset(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 3);
    if (!vault) {
        return 0;
    }
    const char* key = KeyArgument(amx, params[2]);
    vault->SetValue(key, ValueArgument(amx, params[3]), 0);
    return 1;
}

// cofrin_close(vault) -> 1, or 0 when changes were lost: the journal failed
// and so did the save; saves, and frees the id for reuse either way
cell cofrin_close(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 1);
    if (!vault) {
        return 0;
    }
    cell id = params[1];
    StopSharing(vault);
    EndCursorsOf(vault);
    g_Vaults[id] = nullptr;
    g_OldVaults.append(id);
    return CloseVault(vault) ? 1 : 0;
}

// cofrin_prune(vault, start, end) -> entries removed
cell cofrin_prune(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 3);
    if (!vault) {
        return 0;
    }
    return static_cast<cell>(vault->Prune(params[2], params[3]));
}

// cofrin_remove(vault, const key[]) -> 1
cell cofrin_remove(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 2);
    if (!vault) {
        return 0;
    }
    vault->Remove(KeyArgument(amx, params[2]));
    return 1;
}

// cofrin_touch(vault, const key[], timestamp = -1) -> 1; -1 means now
cell cofrin_touch(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 3);
    if (!vault) {
        return 0;
    }
    const char* key = KeyArgument(amx, params[2]);
    time_t stamp = params[3];
    if (stamp == -1) {
        stamp = time(nullptr);
    }
    vault->Touch(key, stamp);
    return 1;
}

const AMX_NATIVE_INFO Cofrin_natives[] = {
    {"cofrin_open", cofrin_open},     {"cofrin_get", cofrin_get},
    {"cofrin_lookup", cofrin_lookup}, {"cofrin_set", cofrin_set},
    {"cofrin_pset", cofrin_pset},     {"cofrin_close", cofrin_close},
    {"cofrin_prune", cofrin_prune},   {"cofrin_remove", cofrin_remove},
    {"cofrin_touch", cofrin_touch},   {nullptr, nullptr},
};

const size_t kNineNativeCount = sizeof(Cofrin_natives) / sizeof(Cofrin_natives[0]) - 1;
const size_t kNativeCount = kNineNativeCount + kQueryNativeCount;

// The nine and the others, registered in one call as one table, which the
// host keeps using.
AMX_NATIVE_INFO g_AllNatives[kNativeCount + 1];

// What each entry of g_AllNatives calls: the native, then, on a host
// without frames, the frame's work. After the native's own work, so that a
// change it makes follows the flush rule of a change rather than coming
// just after a flush.
AMX_NATIVE g_Natives[kNativeCount];

void RunFrameWithoutHost() {
    if (!g_HostRunsFrames) {
        RunServerFrame();
    }
}

template <size_t I>
cell FramedNative(AMX* amx, cell* params) {
    cell result = g_Natives[I](amx, params);
    RunFrameWithoutHost();
    return result;
}

template <size_t... I>
void FrameEveryNative(std::index_sequence<I...>) {
    const AMX_NATIVE framed[] = {FramedNative<I>...};
    for (size_t n = 0; n < kNativeCount; n++) {
        g_Natives[n] = g_AllNatives[n].func;
        g_AllNatives[n].func = framed[n];
    }
}

void AddAllNatives() {
    memcpy(g_AllNatives, Cofrin_natives, kNineNativeCount * sizeof(AMX_NATIVE_INFO));
    memcpy(g_AllNatives + kNineNativeCount, Query_natives,
           (kQueryNativeCount + 1) * sizeof(AMX_NATIVE_INFO));
    FrameEveryNative(std::make_index_sequence<kNativeCount>());
    g_fn_AddNatives(g_AllNatives);
}

}  // namespace

Cofrin* VaultArgument(AMX* amx, const cell* params, size_t needed) {
    if (ArgumentCount(params) < needed) {
        return nullptr;
    }
    cell id = params[1];
    if (static_cast<uint32_t>(id) < g_Vaults.length() && g_Vaults[id] != nullptr) {
        return g_Vaults[id];
    }
    MF_LogError(amx, AMX_ERR_NATIVE, "Invalid vault id: %d\n", id);
    return nullptr;
}

void OnZarvoAttach() {
    SetVaultLogHook(LogToHost);
    // A fresh server tree may lack the data directory too. Any of it may
    // exist already; a real failure is logged when cofrin_open returns -1.
    MakeDirectories(g_fn_BuildPathname("%s/vault", DataDirectory()));
    AddAllNatives();
    g_fn_RegisterFunction(reinterpret_cast<void*>(GetVaultMngr), "GetVaultMngr");
    AddFrameWork(FlushDueJournals);
    StartServerFrames();
    AddFrameWork(ReapSaves);
    AddFrameWork(GrowMapsAhead);
}

void OnPluginsUnloaded() {
    StopSharingAll();
    EndAllCursors();
    for (size_t id = 0; id < g_Vaults.length(); id++) {
        if (g_Vaults[id]) {
            CloseVault(g_Vaults[id]);
        }
    }
    g_Vaults.shrinkTo(0);
    g_OldVaults.clear();
}

void OnZarvoDetach() {
    // Every save ends before the module may be unloaded, and every kept
    // vault goes; so goes the memory that held their strings.
    RemoveFrameWork(GrowMapsAhead);
    RemoveFrameWork(ReapSaves);
    g_Shelf.FreeAll();
    g_VaultMngr.ReleaseUnusedMemory();
    StopServerFrames();
    RemoveFrameWork(FlushDueJournals);
    ForgetOpenRefusals();
}
