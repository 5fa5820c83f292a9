#include "OpenRefusals.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "Vector.h"
#include "VaultLog.h"

namespace {

// One "<reason digit><name>" per refusal told; few, so a walk finds them.
// The tags are the list's own: they go with it when the module's globals are
// destroyed, not only at detach.
struct ToldRefusals {
    Vector<char*> tags;
    ~ToldRefusals() { forget(); }
    void forget() {
        for (size_t i = 0; i < tags.length(); i++) {
            delete[] tags[i];
            tags[i] = nullptr;
        }
        tags.shrinkTo(0);
    }
};
ToldRefusals g_Told;

char* Tag(const char* name, OpenRefusal why) {
    size_t length = strlen(name);
    char* tag = new char[length + 2];
    tag[0] = static_cast<char>('0' + why);
    memcpy(tag + 1, name, length + 1);
    return tag;
}

bool Told(const char* tag) {
    for (size_t i = 0; i < g_Told.tags.length(); i++) {
        if (g_Told.tags[i] && strcmp(g_Told.tags[i], tag) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool OpenRefusalTold(const char* name, OpenRefusal why) {
    char* tag = Tag(name, why);
    bool told = Told(tag);
    delete[] tag;
    return told;
}

void LogOpenRefusal(const char* name, OpenRefusal why, const char* fmt, ...) {
    char* tag = Tag(name, why);
    if (Told(tag)) {
        delete[] tag;
        return;
    }
    g_Told.tags.append(tag);
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    VaultLog("%s", line);
}

void ForgetOpenRefusals() {
    g_Told.forget();
}
