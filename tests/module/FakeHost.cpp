/*
 * Plays the host that a module asks for functions, and records what the module does with them.
 * Lookup notes each requested name, then answers null for a name the test listed as missing or
 * HostFunctionNames lacks, and otherwise a function chosen by Answer. Those functions get no
 * context argument, so they reach their FakeHost through g_Current, which the constructor sets and
 * the destructor clears. A FakeHost must therefore be alive during such calls, and a second one
 * built meanwhile takes over the recording.
 */
#include "FakeHost.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "HostFunctionNames.h"

namespace {

FakeHost* g_Current = nullptr;

void* Unexpected() {
    ADD_FAILURE() << "the module called a host function it only stores";
    return nullptr;
}

// Takes two strings after fmt whatever fmt says, so callers must pass both; fmt is stored
// unexpanded.
void LogError(AMX* amx, int err, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char* tag = va_arg(ap, const char*);
    const char* text = va_arg(ap, const char*);
    va_end(ap);
    g_Current->errors.push_back({amx, err, fmt, tag, text});
}

void Log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char* tag = va_arg(ap, const char*);
    const char* text = va_arg(ap, const char*);
    va_end(ap);
    g_Current->lines.push_back({fmt, tag, text});
}

const char* GetLocalInfo(const char* name, const char* def) {
    return std::string(name) == "zarvo_datadir" ? g_Current->dataDir.c_str() : def;
}

// The next call overwrites the returned path, and text beyond 4095 characters is cut.
char* BuildPathname(const char* fmt, ...) {
    static char path[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(path, sizeof path, fmt, ap);
    va_end(ap);
    return path;
}

char* BuildPathnameR(char* buffer, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buffer, size, fmt, ap);
    va_end(ap);
    return buffer;
}

int AddNatives(const AMX_NATIVE_INFO*) {
    g_Current->addNativesCalls++;
    return 0;
}

void RegisterFunction(void*, const char*) {
    g_Current->registerFunctionCalls++;
}

void RegModuleFrameFunc(PFN_MODULE_FRAME_FUNC f) {
    g_Current->frameFunctions.push_back(f);
}

void UnregModuleFrameFunc(PFN_MODULE_FRAME_FUNC f) {
    std::vector<PFN_MODULE_FRAME_FUNC>& fs = g_Current->frameFunctions;
    // Drops every registration of f; an unknown f changes nothing.
    fs.erase(std::remove(fs.begin(), fs.end(), f), fs.end());
}

void* Answer(const std::string& name) {
    if (name == "LogError")
        return reinterpret_cast<void*>(&LogError);
    if (name == "Log")
        return reinterpret_cast<void*>(&Log);
    if (name == "GetLocalInfo")
        return reinterpret_cast<void*>(&GetLocalInfo);
    if (name == "BuildPathname")
        return reinterpret_cast<void*>(&BuildPathname);
    if (name == "BuildPathnameR")
        return reinterpret_cast<void*>(&BuildPathnameR);
    if (name == "AddNatives")
        return reinterpret_cast<void*>(&AddNatives);
    if (name == "RegisterFunction")
        return reinterpret_cast<void*>(&RegisterFunction);
    if (name == "RegModuleFrameFunc")
        return reinterpret_cast<void*>(&RegModuleFrameFunc);
    if (name == "UnregModuleFrameFunc")
        return reinterpret_cast<void*>(&UnregModuleFrameFunc);
    // A known name without a fake still resolves; the test fails only when the function is called.
    return reinterpret_cast<void*>(&Unexpected);
}

}  // namespace

FakeHost::FakeHost(std::set<std::string> missing) : missing_(std::move(missing)) {
    char tmpl[] = "/tmp/cofrin-fakehost.XXXXXX";
    // mkdtemp fills in the X's in place, so tmpl must be a writable array.
    dataDir = mkdtemp(tmpl) ? tmpl : "/tmp";
    g_Current = this;
}

FakeHost::~FakeHost() {
    std::string vault = dataDir + "/vault";
    // rmdir removes only empty directories, so the inner one goes first.
    rmdir(vault.c_str());
    rmdir(dataDir.c_str());
    g_Current = nullptr;
}

void* FakeHost::Lookup(const char* name) {
    // Recorded before the checks, so refused names are listed too.
    g_Current->requested.push_back(name);
    if (g_Current->missing_.count(name)) {
        return nullptr;
    }
    for (const std::string& known : HostFunctionNames()) {
        if (known == name) {
            return Answer(name);
        }
    }
    return nullptr;
}
