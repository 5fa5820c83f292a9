/*
 * Plays the server for a module running inside the fuzzer. Attach gives the module a lookup for
 * host functions, which read and write the cell memory of a single FakeHost. The natives and the
 * frame callback that the module registers are kept there, and Call runs them by name. The host
 * functions reach that object through g_Host, so it has to be set whenever the module runs.
 */
#include "FakeHost.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "FuzzSupport.h"

namespace fuzz {

namespace {

FakeHost* g_Host;

const size_t kStringBufferSize = 65535 + 1;
// A returned string lasts until the next read into the same buffer number.
char g_Strings[4][kStringBufferSize];

// The cell an address names, or null outside memory or off a cell boundary.
cell* CellAt(cell addr) {
    // Addresses count bytes, four to a cell: address 8 is memory[2], while 6 lies between cells
    // and gives null.
    if (addr < 0 || addr % 4 != 0 || static_cast<size_t>(addr / 4) >= FakeHost::kCells) {
        return nullptr;
    }
    return &g_Host->memory[static_cast<size_t>(addr / 4)];
}

// A bad address reads as an empty string of length 0, and a buffer number outside 0 to 3 falls
// back to buffer 0.
char* GetAmxString(AMX*, cell addr, int buffer, int* len) {
    char* out = g_Strings[buffer >= 0 && buffer < 4 ? buffer : 0];
    out[0] = '\0';
    if (len) {
        *len = 0;
    }
    cell* p = CellAt(addr);
    if (!p) {
        return out;
    }
    size_t avail = FakeHost::kCells - static_cast<size_t>(addr / 4), n = 0;
    // The bound on n is tested before p[n] is read, as a string may run to the end of memory
    // without a zero; n + 1 keeps a byte for the terminator.
    for (; n < avail && p[n] != 0 && n + 1 < kStringBufferSize; n++) {
        out[n] = static_cast<char>(p[n] & 0xff);
    }
    out[n] = '\0';
    if (len) {
        *len = static_cast<int>(n);
    }
    return out;
}

int SetAmxString(AMX*, cell addr, const char* text, int max) {
    cell* p = CellAt(addr);
    if (!p || max < 0) {
        return 0;
    }
    // One cell is held back for the closing zero: at the last cell room is 0, and only the zero is
    // written. The limit max does not count that zero, so a full copy fills max + 1 cells.
    size_t room = FakeHost::kCells - static_cast<size_t>(addr / 4) - 1;
    size_t n = strlen(text ? text : "");
    n = n > static_cast<size_t>(max) ? static_cast<size_t>(max) : n;
    n = n > room ? room : n;
    for (size_t i = 0; i < n; i++) {
        // Going through unsigned char keeps high bytes positive: 0xE9 is stored as 233, not -23.
        p[i] = static_cast<unsigned char>(text[i]);
    }
    p[n] = 0;
    return static_cast<int>(n);
}

cell* GetAmxAddr(AMX*, cell addr) {
    return CellAt(addr);
}

// Copies the bits and does not convert the number: 1.0f becomes 0x3F800000, not 1.
cell RealToCell(float value) {
    cell c;
    memcpy(&c, &value, sizeof c);
    return c;
}

void LogError(AMX*, int, const char* fmt, ...) {
    char msg[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    g_Host->errors++;
    g_Host->lastError = msg;
}

std::string Resolve(const char* fmt, va_list ap) {
    char path[4096];
    vsnprintf(path, sizeof path, fmt, ap);
    return path;
}

char* BuildPathname(const char* fmt, ...) {
    static char path[4096];
    va_list ap;
    va_start(ap, fmt);
    snprintf(path, sizeof path, "%s", Resolve(fmt, ap).c_str());
    va_end(ap);
    return path;
}

// With size 0 there is no room even for a terminator, so the buffer is left untouched.
char* BuildPathnameR(char* buffer, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (size > 0) {
        snprintf(buffer, size, "%s", Resolve(fmt, ap).c_str());
    }
    va_end(ap);
    return buffer;
}

// The server's log: what the module reports about its files, which a fuzz
// run provokes on purpose.
void Log(const char*, ...) {}

const char* GetLocalInfo(const char* name, const char* def) {
    return strcmp(name, "zarvo_datadir") == 0 ? g_Host->dataDir.c_str() : def;
}

// The list ends at the entry whose name is null; the result is the number of natives added.
int AddNatives(const AMX_NATIVE_INFO* natives) {
    int n = 0;
    for (; natives[n].name; n++) {
        g_Host->natives.push_back(natives[n]);
    }
    return n;
}

void RegisterFunction(void*, const char*) {}

void RegModuleFrameFunc(PFN_MODULE_FRAME_FUNC f) {
    g_Host->frame = f;
}

// There is one callback slot, so this empties it whichever function is passed.
void UnregModuleFrameFunc(PFN_MODULE_FRAME_FUNC) {
    g_Host->frame = nullptr;
}

// Every host function the module only stores.
void Unused() {
    Fail("the module called a host function it should only store", "");
}

void* Lookup(const char* name) {
    struct {
        const char* name;
        void* fn;
    } const known[] = {
        {"GetAmxString", reinterpret_cast<void*>(&GetAmxString)},
        {"SetAmxString", reinterpret_cast<void*>(&SetAmxString)},
        {"GetAmxAddr", reinterpret_cast<void*>(&GetAmxAddr)},
        {"RealToCell", reinterpret_cast<void*>(&RealToCell)},
        {"LogError", reinterpret_cast<void*>(&LogError)},
        {"Log", reinterpret_cast<void*>(&Log)},
        {"BuildPathname", reinterpret_cast<void*>(&BuildPathname)},
        {"BuildPathnameR", reinterpret_cast<void*>(&BuildPathnameR)},
        {"GetLocalInfo", reinterpret_cast<void*>(&GetLocalInfo)},
        {"AddNatives", reinterpret_cast<void*>(&AddNatives)},
        {"RegisterFunction", reinterpret_cast<void*>(&RegisterFunction)},
        {"RegModuleFrameFunc", reinterpret_cast<void*>(&RegModuleFrameFunc)},
        {"UnregModuleFrameFunc", reinterpret_cast<void*>(&UnregModuleFrameFunc)},
    };
    for (const auto& k : known) {
        if (strcmp(k.name, name) == 0) {
            return k.fn;
        }
    }
    // Unknown names still get a non-null pointer, so the module can store it, and calling it ends
    // the run with a report.
    return reinterpret_cast<void*>(&Unused);
}

}  // namespace

FakeHost& FakeHost::Attach(const std::string& dataDir) {
    static FakeHost host;
    if (!g_Host) {
        // Set before the module is entered, because the host functions it may call while attaching
        // use g_Host. Further calls before a Detach return the same host and ignore dataDir.
        g_Host = &host;
        host.dataDir = dataDir;
        int version = ZARVO_INTERFACE_VERSION;
        zarvo_module_info_s info;
        if (ZARVO_Query(&version, &info) != ZARVO_OK || ZARVO_Attach(&Lookup) != ZARVO_OK) {
            Fail("the module refused the fake host", dataDir);
        }
    }
    return host;
}

void FakeHost::Detach() {
    if (g_Host) {
        // The module detaches while g_Host is still set, so it can still log or unregister its
        // frame callback. Clearing the natives afterwards keeps a new Attach from leaving old
        // entries that Call would find first.
        ZARVO_Detach();
        g_Host->natives.clear();
        g_Host->frame = nullptr;
        g_Host = nullptr;
    }
}

// The region is a cell index, not a byte address: region 2 is address 8 to a native. Copying stops
// at the first zero byte in s, and the caller must leave room for the text and its closing zero.
void FakeHost::PutString(cell region, const std::string& s) {
    size_t n = strnlen(s.c_str(), s.size());
    for (size_t i = 0; i < n; i++) {
        memory[static_cast<size_t>(region) + i] = static_cast<unsigned char>(s[i]);
    }
    memory[static_cast<size_t>(region) + n] = 0;
}

std::string FakeHost::GetString(cell region) const {
    std::string s;
    for (size_t i = static_cast<size_t>(region); i < kCells && memory[i] != 0; i++) {
        s += static_cast<char>(memory[i] & 0xff);
    }
    return s;
}

cell FakeHost::Call(const char* native, const std::vector<cell>& args, int count) {
    std::vector<cell> params(args.size() + 1);
    // The first parameter is the argument size in bytes, so three arguments give 12. A count of 0
    // or more replaces the real number, letting a target claim another argument count than it
    // passes.
    params[0] = static_cast<cell>((count < 0 ? args.size() : static_cast<size_t>(count)) * 4);
    for (size_t i = 0; i < args.size(); i++) {
        params[i + 1] = args[i];
    }
    for (const AMX_NATIVE_INFO& n : natives) {
        if (strcmp(n.name, native) == 0) {
            cell result = n.func(amx(), params.data());
            // A busy server: a frame after every native.
            if (frame) {
                frame();
            }
            return result;
        }
    }
    Fail("no such native", native);
}

}  // namespace fuzz
