/*
 * Locates the installed renderer from the DisplayIcon value of its uninstall registry entry,
 * preferring the current user's entry over the local machine's. It then checks that the renderer's
 * three programs open, reads its version from config.ini, starts its launcher and provides its log
 * folder. The install-folder helpers take the folder by reference and fill it only from the
 * registry or from a folder that passes the program check. startRenderer chains
 * ensureInstallFolder, the version check and the launch in that order.
 */
#include "QzPlugin/renderer_discovery.h"

#include <iostream>

#include "QzPlugin/constants.h"
#include "QzPlugin/file_utils.h"
#include "QzPlugin/path_utils.h"
#include "QzPlugin/process_utils.h"
#include "QzPlugin/renderer_version.h"
#include "QzPlugin/text_conversion.h"
#include "platform/profile.h"

namespace QzPlugin {
namespace {

// Buffer size, in code units with the NUL, of the version read from config.ini.
constexpr size_t versionCapacity = 260;

std::u16string inFolder(const std::u16string& folder, std::u16string_view relative) {
    // Exactly one pathSeparator goes between the folder and `relative`; the relative paths given
    // here already use '/' inside them.
    return folder + pathSeparator + std::u16string(relative);
}

// The text before the last separator of a file path; the whole text without one.
std::u16string folderOfFile(const std::u16string& path) {
    const size_t at = path.rfind(pathSeparator);
    // For example, "a/b/icon.exe" gives "a/b".
    return at == std::u16string::npos ? path : path.substr(0, at);
}

}  // namespace

std::u16string readDisplayIcon(platform::RegistryRoot root) {
    auto& registry = platform::registry();
    const std::string key = toUtf8(std::u16string(rendererUninstallKey));
    // A key that does not open returns empty without any message, unlike the two value reads
    // below.
    if (!registry.openKey(root, key))
        return {};
    size_t size = 0;
    if (const int32_t error = registry.queryValueSize(root, key, "DisplayIcon", size)) {
        std::cerr << "Unable to query size of registry value, error code: " << error << std::endl;
        return {};
    }
    std::string value;
    if (const int32_t error = registry.queryValue(root, key, "DisplayIcon", value)) {
        std::cerr << "Unable to query registry value of 'DisplayIcon', error code: " << error
                  << std::endl;
        return {};
    }
    return folderOfFile(fromUtf8(value));
}

std::u16string findRendererInstallFolder() {
    std::u16string folder = readDisplayIcon(platform::RegistryRoot::currentUser);
    // The local machine's entry is read only when the current user's entry gives an empty folder.
    return folder.empty() ? readDisplayIcon(platform::RegistryRoot::localMachine) : folder;
}

bool findRendererExecutable(const std::u16string& folder) {
    // All three programs must open; the check stops at the first one that does not.
    return canOpenFile(inFolder(folder, u"qz_launcher.exe")) &&
           canOpenFile(inFolder(folder, u"qz_view.exe")) &&
           canOpenFile(inFolder(folder, u"qz_halcyn/Binaries/Win64/qz_halcyn.exe"));
}

bool chooseInstallFolder(std::u16string& installFolder, const std::u16string& folder) {
    // A rejected `folder` replaces whatever `installFolder` held with the registry's folder, which
    // may be empty.
    installFolder = findRendererExecutable(folder) ? folder : findRendererInstallFolder();
    return !installFolder.empty();
}

bool ensureInstallFolder(std::u16string& installFolder) {
    // A folder that is already set is kept without checking its programs.
    if (installFolder.empty())
        installFolder = findRendererInstallFolder();
    return !installFolder.empty();
}

std::u16string readRendererVersion() {
    const std::u16string folder = findRendererInstallFolder();
    if (folder.empty())
        return {};  // never a config.ini in the file-system root
    // versionCapacity counts the NUL, so at most 259 code units come back; a missing key yields
    // the "" default.
    return fromUtf8(platform::readProfileString(toUtf8(inFolder(folder, u"config.ini")), "Version",
                                                "InstallerVersion", "", versionCapacity));
}

bool isRendererVersionSupported() {
    // The version comes from the registry's install folder, not from any folder the caller holds.
    const std::u16string version = readRendererVersion();
    std::cout << toUtf8(version) << std::endl;
    return sortsAfter(version, launchableAfterVersion);
}

bool isInstallerRunning() {
    return isProcessRunning(updaterProcessName) && !isProcessRunning(launcherProcessName);
}

std::u16string launcherPath(const std::u16string& installFolder) {
    return installFolder.empty() ? std::u16string() : inFolder(installFolder, u"qz_launcher.exe");
}

int32_t startRenderer(std::u16string& installFolder, const std::u16string& clientName) {
    if (!ensureInstallFolder(installFolder))
        return startNoInstallFolder;
    if (!isRendererVersionSupported())
        return startVersionNotSupported;
    std::cout << "StartQzRender\n" << std::endl;
    // Passing one element keeps a client name that contains spaces as a single argument.
    const std::vector<std::u16string> arguments = {u"-pluginFile=" + clientName};
    // The launcher runs with the install folder as its working directory.
    return launchProcess(launcherPath(installFolder), arguments, installFolder) ? startLaunched
                                                                                : startLaunchFailed;
}

std::u16string rendererLogFolder() {
    const std::u16string base = localAppDataFolder();
    if (base.empty())
        return {};  // never below the file-system root
    const std::u16string folder = base + u"/qz_halcyn/Saved/Logs/";
    // An existing folder is returned as it is; a missing one is created, and a failed creation
    // yields empty.
    return isDirectory(folder) || createDirectories(folder) ? folder : std::u16string();
}

}  // namespace QzPlugin
