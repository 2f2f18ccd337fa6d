/*
 * Lays out an install folder and registry entry in a fixed order. It creates the folder and, when
 * asked, copies the given program in as the launcher. It writes config.ini when a version is set,
 * always writes the options file, then records the uninstall entry's DisplayIcon in a file-backed
 * registry store. Steps stop at the first failure, and files already written stay in place.
 */
#include "tools/standin_renderer/install.h"

#include <filesystem>
#include <fstream>

#include "platform/registry.h"
#include "tools/standin_renderer/renderer_program.h"

namespace standin {

namespace {

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // flush returns the stream, whose bool conversion is false if the file could not be opened or
    // any write failed.
    return static_cast<bool>(out.flush());
}

}  // namespace

bool writeRendererOptions(const std::string& folder, const std::vector<std::string>& options) {
    std::string text;
    // Each option becomes one newline-terminated line; an empty list writes an empty file.
    for (const std::string& option : options) text += option + "\n";
    return writeText(folder + "/" + kOptionsFileName, text);
}

bool installRenderer(const std::string& program, const std::string& folder,
                     const std::string& registryRoot, const InstallOptions& options,
                     std::string& error) {
    namespace fs = std::filesystem;
    std::error_code code;
    // The error code is not checked here. A folder that could not be made shows up as a failure of
    // the copy or of a later write.
    fs::create_directories(folder, code);
    if (options.launcher && !fs::copy_file(program, folder + "/qz_launcher.exe",
                                           fs::copy_options::overwrite_existing, code)) {
        error = "cannot install the launcher: " + code.message();
        return false;
    }
    if (!options.version.empty() &&
        !writeText(folder + "/config.ini",
                   "[Version]\nInstallerVersion=" + options.version + "\n")) {
        error = "cannot write config.ini";
        return false;
    }
    if (!writeRendererOptions(folder, options.renderer_options)) {
        error = "cannot write the options file";
        return false;
    }
    if (!platform::FileRegistry(registryRoot)
             .setValue(platform::RegistryRoot::currentUser, kUninstallKey, "DisplayIcon",
                       folder + "/qz_view.exe")) {
        error = "cannot write the uninstall entry";
        return false;
    }
    return true;
}

}  // namespace standin
