// Registry values and key names as the registry's file store holds them: the
// renderer's "DisplayIcon" (any bytes) gives an install folder without fault, and no
// key or value name reaches outside the store's tree.
#include <cstdlib>
#include <string>

#include "QzPlugin/constants.h"
#include "QzPlugin/renderer_discovery.h"
#include "QzPlugin/text_conversion.h"
#include "platform/fakes.h"
#include "platform/override.h"
#include "platform/registry.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    platform::fakes::MemoryRegistry memory;
    memory.set(platform::RegistryRoot::currentUser,
               QzPlugin::toUtf8(std::u16string(QzPlugin::rendererUninstallKey)), "DisplayIcon",
               bytes);
    {
        platform::ScopedOverride<platform::Registry> use(memory);
        const std::u16string folder = QzPlugin::findRendererInstallFolder();
        if (folder.find(u'\0') != std::u16string::npos)
            std::abort();
    }

    // A store whose root does not exist: names are only parsed, never found.
    platform::FileRegistry store("/nonexistent-registry-root");
    std::string value;
    size_t length = 0;
    const auto root = platform::RegistryRoot::localMachine;
    if (store.openKey(root, bytes) ||
        store.queryValue(root, bytes, "DisplayIcon", value) != platform::registryNotFound ||
        store.queryValueSize(root, "Software", bytes, length) != platform::registryNotFound)
        std::abort();
    return 0;
}

// DisplayIcon values and key paths as installations write them.
std::vector<fuzz::Seed> FuzzSeeds() {
    return {
        {"icon", "/opt/Va Dirozo/qz_view.exe"},
        {"no_folder", "qz_view.exe"},
        {"nul_inside", std::string("/opt/r/qz_view.exe\0/x/y", 23)},
        {"key", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Va Dirozo"},
        {"escape", "Software\\..\\..\\etc"},
    };
}
