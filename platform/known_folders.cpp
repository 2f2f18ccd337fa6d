#include "platform/known_folders.h"

#include <cstdlib>

#include "platform/override.h"

namespace platform {
namespace {

// The variable's value without trailing slashes when it is an absolute path other
// than the root, else empty.
std::string absoluteFolderFrom(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || value[0] != '/')
        return {};
    std::string folder = value;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

class SystemKnownFolders final : public KnownFolders {
public:
    std::string localAppData() override {
        for (auto [variable, suffix] :
             {std::pair{localAppDataVariable, ""}, std::pair{"XDG_DATA_HOME", ""},
              std::pair{"HOME", "/.local/share"}}) {
            // HOME="/" would give "/.local/share": a folder, but in the root; refuse it
            // like the root itself.
            std::string folder = absoluteFolderFrom(variable);
            if (!folder.empty())
                return folder + suffix;
        }
        return {};
    }

    std::string temporary() override {
        std::string folder = absoluteFolderFrom("TMPDIR");
        return folder.empty() ? "/tmp" : folder;
    }
};

}  // namespace

KnownFolders& knownFolders() {
    static SystemKnownFolders system;
    return current<KnownFolders>(system);
}

}  // namespace platform
