/*
 * Loads a plug-in library with dlopen and binds its three exported entry points. Each load starts
 * by unloading, and a failed load leaves every pointer null with the reason in error(). main
 * forwards calls to the module together with the simulated host's static callback, which is how
 * the module reaches the live SimulatedHost.
 */
#include "tools/simulated_host/loaded_module.h"

#include <dlfcn.h>

#include "tools/simulated_host/simulated_host.h"

namespace simulated_host {

using namespace platform::host;

LoadedModule::~LoadedModule() {
    unload();
}

bool LoadedModule::load(const std::filesystem::path& path) {
    unload();
    // RTLD_NOW resolves every symbol now, so a library with unresolved symbols fails here rather
    // than at its first call.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* message = ::dlerror();
        error_ = message ? message : "dlopen failed";
        return false;
    }
    main_ = reinterpret_cast<ModuleMainFn>(::dlsym(handle_, "plugin_module_main"));
    version_ = reinterpret_cast<ModuleVersionFn>(::dlsym(handle_, "plugin_module_ver"));
    deinit_ = reinterpret_cast<ModuleDeinitFn>(::dlsym(handle_, "plugin_module_deinit"));
    // All three entry points must resolve; a partial set is unloaded so no pointer into the
    // library stays behind.
    if (!main_ || !version_ || !deinit_) {
        error_ = "the module lacks an entry point";
        unload();
        return false;
    }
    return true;
}

void LoadedModule::unload() {
    if (handle_)
        ::dlclose(handle_);
    handle_ = nullptr;
    main_ = nullptr;
    version_ = nullptr;
    deinit_ = nullptr;
}

int32_t LoadedModule::main(int32_t action, const InterfaceId& id, void** ioInterface) const {
    // Returns -1 when no module is loaded.
    return main_ ? main_(action, nullptr, &id, ioInterface, &SimulatedHost::hostCallback) : -1;
}

}  // namespace simulated_host
