// zarvo-host: a stand-in for the Zarvo host that runs real Pawn scripts on the
// Embryo abstract machine. It loads modules, lets them register natives and
// functions, loads every script, runs each one's main() in order, and then
// tells the modules that the plug-ins are gone. Script output (the print
// native) is all that goes to stdout; the host's own messages go to stderr.

#include <Embryo.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "AmxImage.h"
#include "HostFrames.h"
#include "HostNatives.h"
#include "HostPaths.h"
#include "Module.h"
#include "NativeRegistry.h"
#include "Options.h"
#include "Script.h"
#include "ScriptCompiler.h"

namespace {

enum ExitCode { kExitOk = 0, kExitScriptFailed = 1, kExitUsage = 2, kExitModuleFailed = 3 };

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::unique_ptr<Script> LoadScript(const std::string& path) {
    std::string name = BaseName(path);
    std::vector<uint8_t> bytes;
    std::string error;
    if (EndsWith(path, ".sma")) {
        std::vector<std::string> includes = Options().includeDirs;
        for (const std::string& dir : BuiltInIncludeDirs()) {
            includes.push_back(dir);
        }
        if (!CompileScript(path, includes, &bytes, &error)) {
            fprintf(stderr, "[%s] %s\n", name.c_str(), error.c_str());
            return nullptr;
        }
    } else if (!ReadFileBytes(path, &bytes)) {
        fprintf(stderr, "[%s] cannot read %s\n", name.c_str(), path.c_str());
        return nullptr;
    }
    AmxImage image;
    std::unique_ptr<Script> script;
    if (ParseAmxImage(std::move(bytes), &image, &error)) {
        script = Script::Load(name, std::move(image), &error);
    }
    if (!script) {
        fprintf(stderr, "[%s] cannot load: %s\n", name.c_str(), error.c_str());
    }
    return script;
}

void ReportRegisteredNatives() {
    int n = RegisteredNativeCount();
    if (n == 0) {
        fprintf(stderr, "zarvo-host: natives registered by modules: none\n");
        return;
    }
    fprintf(stderr, "zarvo-host: natives registered by modules (%d):", n);
    for (int i = 0; i < n; i++) {
        fprintf(stderr, " %s", RegisteredNativeName(i));
    }
    fputc('\n', stderr);
}

// Every module hears that the plug-ins are going, then that they are gone,
// then is detached and unloaded, last loaded first.
void Shutdown(std::vector<std::unique_ptr<Module>>* modules,
              std::vector<std::unique_ptr<Script>>* scripts) {
    for (auto& module : *modules) {
        module->PluginsUnloading();
    }
    scripts->clear();
    for (auto& module : *modules) {
        module->PluginsUnloaded();
    }
    for (auto& module : *modules) {
        module->Detach();
    }
    while (!modules->empty()) {
        modules->pop_back();
    }
}

// A host install always has its data directory; make a --datadir that is
// missing, where the module will look for it (relative to --basedir), so
// that a first run does not fail every cofrin_open.
void MakeDataDirectory() {
    auto it = Options().localInfo.find("zarvo_datadir");
    if (it == Options().localInfo.end() || it->second.empty()) {
        return;
    }
    std::string dir = it->second[0] == '/' ? it->second : Options().basedir + "/" + it->second;
    bool created = false;
    if (!MakeDirectories(dir, &created)) {
        fprintf(stderr, "zarvo-host: cannot create the data directory %s: %s\n", dir.c_str(),
                strerror(errno));
    } else if (created && Options().verbose) {
        fprintf(stderr, "zarvo-host: created the data directory %s\n", dir.c_str());
    }
}

int Run() {
    MakeDataDirectory();
    std::vector<std::unique_ptr<Module>> modules;
    std::vector<std::unique_ptr<Script>> scripts;
    for (const std::string& path : Options().modules) {
        std::string error;
        std::unique_ptr<Module> module = Module::Load(path, &error);
        if (!module) {
            fprintf(stderr, "zarvo-host: module %s: %s\n", path.c_str(), error.c_str());
            Shutdown(&modules, &scripts);
            return kExitModuleFailed;
        }
        modules.push_back(std::move(module));
    }
    for (auto& module : modules) {
        module->PluginsLoaded();
    }
    SetPluginsUnloadedHandler([&modules] {
        for (auto& module : modules) {
            module->PluginsUnloaded();
        }
    });
    if (Options().verbose) {
        ReportRegisteredNatives();
    }

    bool loaded = true;
    for (const std::string& path : Options().scripts) {
        std::unique_ptr<Script> script = LoadScript(path);
        loaded = loaded && script;
        scripts.push_back(std::move(script));
    }
    // Scripts are run only as a complete set; one that fails to run does not
    // keep the others from running, as on a real host.
    bool ran = loaded;
    for (size_t i = 0; i < scripts.size() && loaded; i++) {
        std::string error;
        if (!scripts[i]->RunMain(&error)) {
            fprintf(stderr, "[%s] %s\n", scripts[i]->name().c_str(), error.c_str());
            ran = false;
        }
        // A server runs frames between the calls into its scripts.
        RunFrame();
    }
    SetPluginsUnloadedHandler(nullptr);
    Shutdown(&modules, &scripts);
    return ran ? kExitOk : kExitScriptFailed;
}

}  // namespace

int main(int argc, char** argv) {
    HostOptions options;
    bool help = false;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &help, &error)) {
        fprintf(stderr, "zarvo-host: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
    }
    if (help) {
        fputs(kUsage, stdout);
        return kExitOk;
    }
    SetOptions(std::move(options));
    embryo_init();
    int rc = Run();
    embryo_shutdown();
    return rc;
}
