#include "OpenRefusals.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "Vector.h"
#include "VaultLog.h"

namespace {

// One "<reason digit><name>" per refusal told; few, so a walk finds them.
Vector<char*> g_Told;

char* Tag(const char* name, OpenRefusal why) {
    size_t length = strlen(name);
    char* tag = new char[length + 2];
    tag[0] = static_cast<char>('0' + why);
    memcpy(tag + 1, name, length + 1);
    return tag;
}

}  // namespace

void LogOpenRefusal(const char* name, OpenRefusal why, const char* fmt, ...) {
    char* tag = Tag(name, why);
    for (size_t i = 0; i < g_Told.length(); i++) {
        if (g_Told[i] && strcmp(g_Told[i], tag) == 0) {
            delete[] tag;
            return;
        }
    }
    g_Told.append(tag);
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    VaultLog("%s", line);
}

void ForgetOpenRefusals() {
    for (size_t i = 0; i < g_Told.length(); i++) {
        delete[] g_Told[i];
        g_Told[i] = nullptr;
    }
    g_Told.shrinkTo(0);
}
