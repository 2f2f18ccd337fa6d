// A plug-in module loaded as the host loads it: dlopen, then its three entry points.
#pragma once

#include <filesystem>
#include <string>

#include "platform/host.h"

namespace simulated_host {

// A module loaded with dlopen and its three entry points.
class LoadedModule {
public:
    LoadedModule() = default;
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // Loads the library and finds its entry points; false with error() otherwise.
    bool load(const std::filesystem::path& path);
    void unload();
    const std::string& error() const { return error_; }

    int32_t main(int32_t action, const platform::host::InterfaceId& id, void** ioInterface) const;
    int32_t version() const { return version_ ? version_() : 0; }
    void deinit() const {
        if (deinit_)
            deinit_();
    }

private:
    void* handle_ = nullptr;
    platform::host::ModuleMainFn main_ = nullptr;
    platform::host::ModuleVersionFn version_ = nullptr;
    platform::host::ModuleDeinitFn deinit_ = nullptr;
    std::string error_;
};

}  // namespace simulated_host
