#ifndef ZARVO_HOST_MODULE_H
#define ZARVO_HOST_MODULE_H

#include <memory>
#include <string>

#include "zarvomodule.h"

// A module loaded with dlopen and attached through the Zarvo handshake:
// ZARVO_Query with interface version 4, ZARVO_CheckGame, then ZARVO_Attach
// with the host's lookup callback. The notifications go through the rest of
// its entry points; a module that lacks one of those is not told.
class Module {
public:
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Null, with the reason (and the refused result code) in *error, when the
    // library cannot be loaded or refuses the handshake.
    static std::unique_ptr<Module> Load(const std::string& path, std::string* error);

    void PluginsLoaded();
    void PluginsUnloading();
    void PluginsUnloaded();
    void Detach();

    const std::string& path() const { return path_; }
    const zarvo_module_info_s& info() const { return info_; }

private:
    typedef int (*QueryFn)(int*, zarvo_module_info_s*);
    typedef int (*CheckGameFn)(const char*);
    typedef int (*AttachFn)(PFN_REQ_FNPTR);
    typedef int (*IntFn)();
    typedef void (*VoidFn)();

    explicit Module(const std::string& path, void* handle);
    bool Handshake(std::string* error);

    std::string path_;
    void* handle_;
    zarvo_module_info_s info_ = {};
    QueryFn query_ = nullptr;
    CheckGameFn checkGame_ = nullptr;
    AttachFn attach_ = nullptr;
    IntFn detach_ = nullptr;
    IntFn pluginsLoaded_ = nullptr;
    VoidFn pluginsUnloaded_ = nullptr;
    VoidFn pluginsUnloading_ = nullptr;
};

#endif
