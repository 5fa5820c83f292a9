/*
 * Formats reports into one line for a single process-wide hook.
 */
#include "VaultLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

VaultLogHook g_LogHook;

}  // namespace

void SetVaultLogHook(VaultLogHook hook) {
    g_LogHook = hook;
}

void VaultLog(const char* fmt, ...) {
    if (!g_LogHook) {
        return;
    }
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    // The line lives in this call's stack frame, so a hook must copy what it keeps.
    g_LogHook(line);
}

const char* ErrorText(int err) {
    return err == 0 ? "no error code" : strerror(err);
}
