/*
 * Carries out the host functions that do real work for modules: script strings and addresses,
 * logging, paths, settings and registration. Calls that touch script memory first turn the AMX
 * pointer into its Script, and report on stderr and return an empty result when there is none.
 * Printf-style calls build their whole message through one helper before using it. Paths and
 * settings come from the options in force, while registrations are passed on to the native
 * registry and the function lookup.
 */
#include "HostServices.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "HostFunctions.h"
#include "NativeRegistry.h"
#include "Options.h"
#include "Script.h"

namespace {

const int kStringBuffers = 4;
const size_t kStringBufferSize = 65535 + 1;
// Static, because modules receive bare pointers into these buffers and never free them.
char g_StringBuffers[kStringBuffers][kStringBufferSize];

const size_t kPathSize = 4096;

// The script an AMX stands for; reports on stderr when it is none.
Script* ScriptOf(AMX* amx, const char* function) {
    Script* script = Script::Find(amx);
    if (!script) {
        fprintf(stderr, "zarvo-host: %s: %p is not the AMX of a loaded script\n", function,
                static_cast<void*>(amx));
    }
    return script;
}

void ReportBadAddress(const Script* script, const char* function, cell addr) {
    fprintf(stderr, "[%s] %s: address %d is outside script memory\n", script->name().c_str(),
            function, addr);
}

// Formats in two passes: the first only measures, the second writes. The measuring pass uses up
// its argument list, hence the copy. "%d-%d" with 10 and 20 measures 5, and the second pass is
// given 6 bytes, the last for the terminator. An empty or failed result gives "".
std::string Format(const char* fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, again);
    va_end(again);
    if (n <= 0) {
        return "";
    }
    std::string out(size_t(n), '\0');
    vsnprintf(&out[0], size_t(n) + 1, fmt, ap);
    return out;
}

std::string ResolvePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    return Options().basedir + "/" + path;
}

}  // namespace

char* HostGetAmxString(AMX* amx, cell addr, int buffer, int* len) {
    int ignored;
    len = len ? len : &ignored;
    *len = 0;
    // A bad index falls back to buffer 0, so the copy held there is overwritten.
    if (buffer < 0 || buffer >= kStringBuffers) {
        fprintf(stderr, "zarvo-host: GetAmxString: no buffer %d (there are %d); using 0\n", buffer,
                kStringBuffers);
        buffer = 0;
    }
    char* out = g_StringBuffers[buffer];
    // Emptied before any check, so that a failed call returns "" and not the text of an earlier
    // one.
    out[0] = '\0';
    Script* script = ScriptOf(amx, "GetAmxString");
    if (!script) {
        return out;
    }
    int n = script->memory().ReadString(addr, out, kStringBufferSize);
    if (n < 0) {
        ReportBadAddress(script, "GetAmxString", addr);
        return out;
    }
    *len = n;
    return out;
}

int HostSetAmxString(AMX* amx, cell addr, const char* text, int max) {
    Script* script = ScriptOf(amx, "SetAmxString");
    if (!script) {
        return 0;
    }
    int n = script->memory().WriteString(addr, text ? text : "", max);
    if (n < 0) {
        // WriteString gives a negative result for a bad maximum as well as a bad address; the sign
        // of max tells which to report.
        if (max < 0) {
            fprintf(stderr, "[%s] SetAmxString: negative maximum %d; nothing written\n",
                    script->name().c_str(), max);
        } else {
            ReportBadAddress(script, "SetAmxString", addr);
        }
        return 0;
    }
    return n;
}

cell* HostGetAmxAddr(AMX* amx, cell addr) {
    Script* script = ScriptOf(amx, "GetAmxAddr");
    if (!script) {
        return nullptr;
    }
    cell* p = script->memory().At(addr);
    if (!p) {
        ReportBadAddress(script, "GetAmxAddr", addr);
    }
    return p;
}

cell HostRealToCell(float value) {
    cell c;
    static_assert(sizeof c == sizeof value, "a cell holds a float's bits");
    // Copies the bits without converting the value: 1.0f becomes the cell 0x3F800000, not 1.
    memcpy(&c, &value, sizeof c);
    return c;
}

void HostLog(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string message = Format(fmt, ap);
    va_end(ap);
    fputs(message.c_str(), stderr);
    if (message.empty() || message.back() != '\n') {
        fputc('\n', stderr);
    }
}

void HostLogError(AMX* amx, int err, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string message = Format(fmt, ap);
    va_end(ap);
    // An AMX with no script behind it is still logged, under the name "?".
    Script* script = Script::Find(amx);
    const char* native = CurrentNativeName();
    fprintf(stderr, "[%s] Run time error %d: %s", script ? script->name().c_str() : "?", err,
            embryo_error_string_get(Embryo_Error(err)));
    if (native) {
        fprintf(stderr, " (native \"%s\")", native);
    }
    fprintf(stderr, "\n%s", message.c_str());
    if (message.empty() || message.back() != '\n') {
        fputc('\n', stderr);
    }
}

char* HostBuildPathname(const char* fmt, ...) {
    // One buffer serves every call, so a returned path lasts only until the next call. Paths over
    // 4095 bytes are cut.
    static char path[kPathSize];
    va_list ap;
    va_start(ap, fmt);
    std::string formatted = Format(fmt, ap);
    va_end(ap);
    snprintf(path, sizeof path, "%s", ResolvePath(formatted).c_str());
    return path;
}

char* HostBuildPathnameR(char* buffer, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string formatted = Format(fmt, ap);
    va_end(ap);
    // With size 0 the buffer is left untouched, without even a terminator.
    if (size > 0) {
        snprintf(buffer, size, "%s", ResolvePath(formatted).c_str());
    }
    return buffer;
}

const char* HostGetLocalInfo(const char* name, const char* def) {
    auto it = Options().localInfo.find(name ? name : "");
    // The pointer leads into the stored options, so it holds only while they are not replaced.
    return it == Options().localInfo.end() ? def : it->second.c_str();
}

int HostAddNatives(const AMX_NATIVE_INFO* natives) {
    int added = 0;
    // The list ends at the first entry with a null name; a null list adds nothing. Duplicates and
    // entries without a function are not counted in the result.
    for (const AMX_NATIVE_INFO* n = natives; n && n->name; n++) {
        if (!n->func) {
            fprintf(stderr, "zarvo-host: AddNatives: \"%s\" has no function; skipped\n", n->name);
        } else if (RegisterNative(n->name, n->func)) {
            added++;
            if (Options().verbose) {
                fprintf(stderr, "zarvo-host: native \"%s\" registered\n", n->name);
            }
        }
    }
    return added;
}

void HostRegisterFunction(void* function, const char* name) {
    if (!function || !name) {
        fprintf(stderr, "zarvo-host: RegisterFunction with a null %s; ignored\n",
                function ? "name" : "function");
        return;
    }
    PublishFunction(function, name);
}
