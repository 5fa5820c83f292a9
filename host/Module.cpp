/*
 * Loads a module library, takes it through the handshake and passes later notifications to it.
 * Load opens the library, the constructor looks up the entry points, and Handshake then calls
 * query, game check and attach in that order, stopping at the first refusal. A Module that fails
 * on the way is destroyed, which closes its library, so callers only ever receive attached ones.
 * Each notification is a plain call through a stored pointer, skipped when the module exports no
 * such function.
 */
#include "Module.h"

#include <dlfcn.h>
#include <stdio.h>

#include "HostFunctions.h"
#include "Options.h"

namespace {

const char kGameName[] = "zarvo";

const char* ResultName(int rc) {
    switch (rc) {
        case ZARVO_OK:
            return "ZARVO_OK";
        case ZARVO_IFVERS:
            return "ZARVO_IFVERS";
        case ZARVO_PARAM:
            return "ZARVO_PARAM";
        case ZARVO_FUNC_NOT_PRESENT:
            return "ZARVO_FUNC_NOT_PRESENT";
        default:
            return "unknown result";
    }
}

std::string Refused(const char* entry, int rc) {
    return std::string(entry) + " refused with " + std::to_string(rc) + " (" + ResultName(rc) + ")";
}

const char* Text(const char* s) {
    return s ? s : "(null)";
}

template <typename Fn>
Fn Symbol(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

Module::Module(const std::string& path, void* handle) : path_(path), handle_(handle) {
    // dlsym gives null for a name the library does not export, so a null pointer here means the
    // entry point is missing. Handshake insists on query and attach only.
    query_ = Symbol<QueryFn>(handle, "ZARVO_Query");
    checkGame_ = Symbol<CheckGameFn>(handle, "ZARVO_CheckGame");
    attach_ = Symbol<AttachFn>(handle, "ZARVO_Attach");
    detach_ = Symbol<IntFn>(handle, "ZARVO_Detach");
    pluginsLoaded_ = Symbol<IntFn>(handle, "ZARVO_PluginsLoaded");
    pluginsUnloaded_ = Symbol<VoidFn>(handle, "ZARVO_PluginsUnloaded");
    pluginsUnloading_ = Symbol<VoidFn>(handle, "ZARVO_PluginsUnloading");
}

Module::~Module() {
    dlclose(handle_);
}

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a later call.
    // RTLD_LOCAL keeps one module's symbols from serving another's, as they all export the same
    // entry names.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = dlerror();
        return nullptr;
    }
    // From here the Module owns the handle, so the early return below also closes the library.
    std::unique_ptr<Module> module(new Module(path, handle));
    if (!module->Handshake(error)) {
        return nullptr;
    }
    return module;
}

bool Module::Handshake(std::string* error) {
    if (!query_ || !attach_) {
        *error = "not a Zarvo module: ZARVO_Query or ZARVO_Attach is not exported";
        return false;
    }
    bool verbose = Options().verbose;
    // Passed by pointer, so the module can write its own version over it; the refusal message
    // below reports that value.
    int version = ZARVO_INTERFACE_VERSION;
    int rc = query_(&version, &info_);
    if (verbose) {
        fprintf(stderr, "zarvo-host: %s: ZARVO_Query(%d) = %d (%s)\n", path_.c_str(),
                ZARVO_INTERFACE_VERSION, rc, ResultName(rc));
    }
    if (rc != ZARVO_OK) {
        *error = Refused("ZARVO_Query", rc);
        if (rc == ZARVO_IFVERS) {
            *error += "; the module speaks interface version " + std::to_string(version);
        }
        return false;
    }
    if (verbose) {
        fprintf(stderr,
                "zarvo-host:   module record: name \"%s\", author \"%s\", version \"%s\", "
                "reload %d, logtag \"%s\", library \"%s\", libclass \"%s\"\n",
                Text(info_.name), Text(info_.author), Text(info_.version), int(info_.reload),
                Text(info_.logtag), Text(info_.library), Text(info_.libclass));
    }
    // Without a game check the module is taken to accept the game, and rc keeps its earlier
    // ZARVO_OK.
    if (checkGame_ && (rc = checkGame_(kGameName)) != ZARVO_GAME_OK) {
        *error = "ZARVO_CheckGame refused the game \"" + std::string(kGameName) + "\" with " +
                 std::to_string(rc);
        return false;
    }
    // Reset right before attaching, so that the counts cover this module's requests alone.
    ResetLookupCounts();
    rc = attach_(&RequestFunction);
    LookupCounts counts = CurrentLookupCounts();
    if (verbose) {
        fprintf(stderr,
                "zarvo-host: %s: ZARVO_Attach = %d (%s); %d host functions requested, %d "
                "answered\n",
                path_.c_str(), rc, ResultName(rc), counts.requested, counts.answered);
    }
    if (rc != ZARVO_OK) {
        *error = Refused("ZARVO_Attach", rc);
        if (rc == ZARVO_FUNC_NOT_PRESENT && counts.lastName) {
            *error += "; last function requested: \"" + std::string(counts.lastName) + "\"";
        }
        return false;
    }
    return true;
}

void Module::PluginsLoaded() {
    if (pluginsLoaded_) {
        pluginsLoaded_();
    }
}

void Module::PluginsUnloading() {
    if (pluginsUnloading_) {
        pluginsUnloading_();
    }
}

void Module::PluginsUnloaded() {
    if (pluginsUnloaded_) {
        pluginsUnloaded_();
    }
}

// Runs only the module's own clean-up. The library stays loaded until the destructor, which does
// not call this.
void Module::Detach() {
    if (detach_) {
        detach_();
    }
}
