// Registry values and key names as the registry's file store holds them: the
// renderer's "DisplayIcon" (any bytes) gives an install folder without fault, and no
// key or value name of any letter case reaches outside the store's tree.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "QzPlugin/constants.h"
#include "QzPlugin/renderer_discovery.h"
#include "QzPlugin/text_conversion.h"
#include "platform/fakes.h"
#include "platform/override.h"
#include "platform/registry.h"
#include "tests/fuzz/fuzz.h"

namespace {

// A registry store in a new temporary folder, removed at exit, holding the value
// "inside" as "DisplayIcon" of "Software\Va Dirozo" under the local machine.
struct TempTree {
    std::string path;
    TempTree() {
        char folder[] = "/tmp/registry-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        path = folder;
        if (!platform::FileRegistry(path).setValue(platform::RegistryRoot::localMachine,
                                                   "Software\\Va Dirozo", "DisplayIcon", "inside"))
            std::abort();
    }
    ~TempTree() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

}  // namespace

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

    // A store holding one value, looked up by names of any letter case: a name finds that
    // value or nothing, never a file outside the tree.
    static const TempTree tree;
    platform::FileRegistry cased(tree.path);
    const std::string fixedKey = "SOFTWARE\\va dirozo";
    for (const auto& [key, name] :
         {std::pair(bytes, std::string("displayicon")), std::pair(fixedKey, bytes)}) {
        value.clear();
        const int32_t error = cased.queryValue(root, key, name, value);
        if ((error == platform::registryOk && value != "inside") ||
            (error != platform::registryOk && !value.empty()))
            std::abort();
    }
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
        {"other_case", "SOFTWARE\\VA DIROZO"},
        {"value_name", "DISPLAYICON"},
    };
}
