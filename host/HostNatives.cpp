#include "HostNatives.h"

#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "HostFrames.h"
#include "Script.h"

namespace {

std::function<void()> g_PluginsUnloaded;

Embryo_Cell Print(Embryo_Program* program, Embryo_Cell* params) {
    Script* script = Script::Find(program);
    if (!script || params[0] < 4) {
        return 0;
    }
    // As long as the script's memory allows: print is how scripts show
    // values, and nothing here should cut them.
    std::vector<char> text(size_t(script->memory().cellCount()) * 4 + 1);
    int len = script->memory().ReadString(params[1], text.data(), text.size());
    if (len < 0) {
        fprintf(stderr, "[%s] print: address %d is outside script memory\n", script->name().c_str(),
                params[1]);
        return 0;
    }
    fwrite(text.data(), 1, size_t(len), stdout);
    // Flushed now, so that what a script printed survives host_crash().
    fflush(stdout);
    return len;
}

Embryo_Cell HostCrash(Embryo_Program*, Embryo_Cell*) {
    kill(getpid(), SIGKILL);
    return 0;
}

// Lets other processes run, for scripts that wait for one another; the
// server's frames go on meanwhile.
Embryo_Cell HostSleep(Embryo_Program*, Embryo_Cell* params) {
    if (params[0] < 4 || params[1] <= 0) {
        return 0;
    }
    SleepRunningFrames(params[1]);
    return 1;
}

// The clock scripts stamp and prune by, as the module stamps entries.
Embryo_Cell HostTime(Embryo_Program*, Embryo_Cell*) {
    return static_cast<Embryo_Cell>(time(nullptr));
}

Embryo_Cell HostPluginsUnloaded(Embryo_Program*, Embryo_Cell*) {
    if (!g_PluginsUnloaded) {
        return 0;
    }
    g_PluginsUnloaded();
    return 1;
}

}  // namespace

void SetPluginsUnloadedHandler(std::function<void()> handler) {
    g_PluginsUnloaded = std::move(handler);
}

void AddHostNatives(Embryo_Program* program) {
    embryo_program_native_call_add(program, "print", Print);
    embryo_program_native_call_add(program, "host_crash", HostCrash);
    embryo_program_native_call_add(program, "host_plugins_unloaded", HostPluginsUnloaded);
    embryo_program_native_call_add(program, "host_sleep", HostSleep);
    embryo_program_native_call_add(program, "host_time", HostTime);
}
