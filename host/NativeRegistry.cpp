/*
 * Keeps the natives that modules register and binds them to each script program. Embryo calls a
 * native with just the program and its parameters, so every slot in the list has its own compiled
 * function that knows its index. That function goes through one shared call, which records the
 * running native's name for error messages.
 */
#include "NativeRegistry.h"

#include <stdio.h>

#include <array>
#include <string>
#include <utility>
#include <deque>

namespace {

typedef Embryo_Cell (*EmbryoNative)(Embryo_Program* program, Embryo_Cell* params);

// More than any module here registers; raise it if one ever needs more.
const size_t kMaxNatives = 256;

struct RegisteredNative {
    std::string name;
    AMX_NATIVE func;
};

// A deque, so that names stay put while natives register more natives.
std::deque<RegisteredNative> g_Natives;
const char* g_Current = nullptr;

Embryo_Cell CallNative(size_t i, Embryo_Program* program, Embryo_Cell* params) {
    // A native may run script code that calls another native; putting the outer name back
    // afterwards keeps errors naming the right one.
    const char* outer = g_Current;
    g_Current = g_Natives[i].name.c_str();
    // Natives see the Embryo program as their AMX.
    cell result = g_Natives[i].func(reinterpret_cast<AMX*>(program), params);
    g_Current = outer;
    return result;
}

template <size_t I>
Embryo_Cell Trampoline(Embryo_Program* program, Embryo_Cell* params) {
    return CallNative(I, program, params);
}

template <size_t... I>
constexpr std::array<EmbryoNative, sizeof...(I)> MakeTrampolines(std::index_sequence<I...>) {
    return {&Trampoline<I>...};
}

// Built at compile time: entry 5 is Trampoline<5>, which calls g_Natives[5].
constexpr std::array<EmbryoNative, kMaxNatives> kTrampolines =
    MakeTrampolines(std::make_index_sequence<kMaxNatives>());

}  // namespace

bool RegisterNative(const char* name, AMX_NATIVE func) {
    for (const RegisteredNative& native : g_Natives) {
        if (native.name == name) {
            fprintf(stderr, "zarvo-host: native \"%s\" is already registered; keeping the first\n",
                    name);
            return false;
        }
    }
    if (g_Natives.size() == kMaxNatives) {
        fprintf(stderr, "zarvo-host: more than %zu natives; \"%s\" is not registered\n",
                kMaxNatives, name);
        return false;
    }
    // Entries are only ever appended, so a slot's index, and with it the trampoline already bound
    // in a program, keeps meaning the same native.
    g_Natives.push_back({name, func});
    return true;
}

void AddRegisteredNatives(Embryo_Program* program) {
    for (size_t i = 0; i < g_Natives.size(); i++) {
        embryo_program_native_call_add(program, g_Natives[i].name.c_str(), kTrampolines[i]);
    }
}

int RegisteredNativeCount() {
    return int(g_Natives.size());
}

const char* RegisteredNativeName(int i) {
    return g_Natives[size_t(i)].name.c_str();
}

const char* CurrentNativeName() {
    return g_Current;
}
