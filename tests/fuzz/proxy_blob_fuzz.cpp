// Proxy blobs as the host hands them back with a proxy-object event: any bytes either
// redeem the one proxy they name or nothing, and never read past the input.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mu/debug.h"
#include "platform/fakes.h"
#include "platform/override.h"
#include "tests/fuzz/fuzz.h"
#include "vectorworks/proxy.h"
#include "vectorworks/proxy_observer.h"

namespace {

// The trail of missed redeems goes to a private temporary folder, not the debug output.
struct QuietTrace {
    QuietTrace() {
        std::filesystem::path dir = std::filesystem::temp_directory_path() / "proxy_blob_fuzz";
        std::filesystem::create_directories(dir);
        folders.temporaryFolder = dir.string();
        mu::SetDebugOutput([](std::string_view) {});
    }
    platform::fakes::FakeKnownFolders folders;
    platform::ScopedOverride<platform::KnownFolders> use{folders};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietTrace quiet;
    const std::vector<uint8_t> bytes(data, data + size);

    // A fresh registry holds ids 1 (a material) and 2 (a light).
    Qz::ProxyRegistry registry;
    registry.registerProxy(std::make_unique<Qz::ProxyMaterial>());
    registry.registerProxy(std::make_unique<Qz::ProxyLight>());
    uint64_t id = 0;
    const bool valid = Qz::readProxyBlob(bytes, id);
    const auto proxy = registry.takeProxy(bytes);
    if (proxy && (!valid || id > 2 || registry.size() != 1 || registry.takeProxy(bytes)))
        std::abort();

    // The same bytes through the proxy observer, against the process-wide registry.
    Qz::QzProxyObserver::storeProxy({{1, 1}, bytes});
    Qz::sharedProxyMap().clear();
    Qz::pendingLightProxies().clear();
    return 0;
}

// Blobs as the registry writes them, and near misses.
std::vector<fuzz::Seed> FuzzSeeds() {
    Qz::ProxyRegistry registry;
    auto text = [](const std::vector<uint8_t>& blob) {
        return std::string(blob.begin(), blob.end());
    };
    const std::string first = text(registry.registerProxy(std::make_unique<Qz::ProxyMaterial>()));
    const std::string second = text(registry.registerProxy(std::make_unique<Qz::ProxyLight>()));
    std::string zero = first;
    zero[0] = 0;
    return {
        {"material", first},
        {"light", second},
        {"sixteen", first + std::string(4, '\0')},
        {"id_zero", zero},
        {"short", first.substr(0, 11)},
    };
}
