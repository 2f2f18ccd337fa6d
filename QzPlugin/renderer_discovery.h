// Finding the installed renderer, its version and its running processes, and
// starting it through its launcher.
//
// The renderer's uninstall entry (rendererUninstallKey) holds "DisplayIcon", the
// path of a file inside its install folder. The install folder holds the launcher
// "qz_launcher.exe", the viewer "qz_view.exe", the engine
// "qz_halcyn/Binaries/Win64/qz_halcyn.exe" and "config.ini", whose section
// "Version" gives the installed version as "InstallerVersion".
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace QzPlugin {

inline constexpr const char* launcherProcessName = "qz_launcher.exe";
inline constexpr const char* updaterProcessName = "ostrel.exe";

// The install folder from the uninstall entry under the current user, else under
// the local machine; empty when neither gives one.
std::u16string findRendererInstallFolder();

// The install folder from "DisplayIcon" of the uninstall entry under `root`: the
// value up to its first NUL, then the part before its last '/' (the whole value
// when it has none). Empty when the key does not open (silently), or when the
// value's size or the value cannot be read (each with its line on standard error).
std::u16string readDisplayIcon(platform::RegistryRoot root);

// True when the launcher, the viewer and the engine all open for reading below
// the folder.
bool findRendererExecutable(const std::u16string& folder);

// Sets `installFolder` to `folder` when findRendererExecutable accepts it, else to
// findRendererInstallFolder. Returns whether it is now non-empty.
bool chooseInstallFolder(std::u16string& installFolder, const std::u16string& folder);

// Fills an empty `installFolder` from findRendererInstallFolder; returns whether it
// is non-empty.
bool ensureInstallFolder(std::u16string& installFolder);

// "InstallerVersion" of section "Version" in the config.ini of the install folder
// found in the registry (never another), at most 259 code units; empty when there
// is no install folder, file or key.
std::u16string readRendererVersion();

// Writes the installed version as a line to standard output, then tells whether it
// sorts after "1.7.1" in plain text order (sortsAfter).
bool isRendererVersionSupported();

// True when the updater runs while the launcher does not.
bool isInstallerRunning();

// The launcher inside the install folder; empty when the folder is empty.
std::u16string launcherPath(const std::u16string& installFolder);

// Starts the renderer through its launcher, for `clientName` (the document path,
// with "[M_Realtime]" appended in RezaDive mode):
// 1. an empty `installFolder` is filled from findRendererInstallFolder;
// 2. still empty: startNoInstallFolder;
// 3. isRendererVersionSupported false: startVersionNotSupported;
// 4. "StartQzRender" on standard output;
// 5. the launcher runs in the install folder with the single argument
//    "-pluginFile=" + clientName, as one element whatever it holds:
//    startLaunched when it started, else startLaunchFailed.
int32_t startRenderer(std::u16string& installFolder, const std::u16string& clientName);

// The renderer's log folder, local application data + "/qz_halcyn/Saved/Logs/",
// created when missing. Empty when local application data is unknown or the folder
// cannot be created.
std::u16string rendererLogFolder();

}  // namespace QzPlugin
