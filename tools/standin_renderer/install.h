// Installs the stand-in renderer the way the real renderer's installer would,
// so that the connector finds, checks and launches it unchanged: the program as
// the launcher "qz_launcher.exe" in an install folder, the folder's config.ini
// with the installed version, and the uninstall entry whose "DisplayIcon" names
// a file in that folder, in a registry store (platform/registry.h).
//
// When the connector launches it, the stand-in reads its renderer options from
// the options file beside it (renderer_program.h).
#pragma once

#include <string>
#include <vector>

namespace standin {

inline constexpr const char* kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Va Dirozo";

struct InstallOptions {
    std::string version = "2.11.0";  // config.ini's InstallerVersion; empty: no config.ini
    bool launcher = true;            // false leaves the launcher out
    std::vector<std::string> renderer_options;  // written to the options file
};

// Installs `program` (the stand-in's executable) into `folder`, creating it, and
// writes the uninstall entry under the current user into the registry store at
// `registryRoot`. False, with `error` set, when a file cannot be written.
bool installRenderer(const std::string& program, const std::string& folder,
                     const std::string& registryRoot, const InstallOptions& options,
                     std::string& error);

// Replaces the options file of an installed stand-in.
bool writeRendererOptions(const std::string& folder, const std::vector<std::string>& options);

}  // namespace standin
