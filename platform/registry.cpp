/*
 * Keeps the registry as a folder tree. keyFolder walks a backslash-separated key one part at a
 * time, checks each part with isSafeName and resolves it through entryNamed, which prefers the
 * exact spelling and otherwise takes the byte-smallest case-insensitive match in the folder.
 * valueFile resolves the value name the same way, and the query methods read that file through
 * RegularFile and map its errno with errorOf. EnvironmentRegistry builds a fresh FileRegistry from
 * LINK_REGISTRY_ROOT on every call, and registry returns an installed override in its place.
 */
#include "platform/registry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/override.h"
#include "platform/regular_file.h"

namespace platform {
namespace {

// A key part or value name that stays inside its folder.
bool isSafeName(std::string_view name) {
    // The set of refused characters is built with an explicit length of 2 so that it holds the
    // NUL; a view of the plain literal would stop before it and hold only '/'.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

int32_t errorOf(int error) {
    switch (error) {
        case 0:
            return registryOk;
        case EFBIG:
            return registryInvalidData;
        case EACCES:
        case EPERM:
            return registryAccessDenied;
        case EISDIR:  // a sub-key of the same name
        case ENODEV:  // not a file at all
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return registryNotFound;
        default:
            return registryInvalidData;
    }
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

// The entry of `folder` that `name` names, matched as the registry matches names:
// without regard to ASCII case. The entry spelled exactly wins, else the first in
// byte order; `name` itself when none matches (or the folder cannot be read).
std::string entryNamed(const std::string& folder, std::string_view name) {
    std::string exact = folder + '/' + std::string(name);
    struct stat info;
    // lstat does not follow links, so an exact entry that is a dangling link still counts as
    // present and the listing is not searched.
    if (::lstat(exact.c_str(), &info) == 0)
        return exact;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return exact;
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view found = entry->d_name;
        // For example, with entries "Foo" and "FOO" and name "foo", neither is exact and both
        // match; "FOO" wins because 'O' sorts before 'o'.
        if (sameIgnoringAsciiCase(found, name) && (!best || found < *best))
            best = std::string(found);
    }
    ::closedir(listing);
    // With no match the exact path is returned although it does not exist, so a write creates the
    // entry with the caller's spelling.
    return best ? folder + '/' + *best : exact;
}

// The folder of a key, or nothing when the registry is empty or a part is refused.
std::optional<std::string> keyFolder(const std::string& base, RegistryRoot root,
                                     std::string_view key) {
    if (base.empty())
        return std::nullopt;
    std::string folder =
        base + (root == RegistryRoot::currentUser ? "/HKEY_CURRENT_USER" : "/HKEY_LOCAL_MACHINE");
    while (!key.empty()) {
        const size_t end = key.find('\\');
        const std::string_view part = key.substr(0, end);
        if (!isSafeName(part))
            return std::nullopt;
        // Each part is resolved inside the folder already resolved, so case is matched separately
        // at every level; a missing part still yields a path for the later parts to build on.
        folder = entryNamed(folder, part);
        key = end == std::string_view::npos ? std::string_view() : key.substr(end + 1);
        // For key "A\" the loop takes part "A" and then an empty remainder it would otherwise
        // accept; two separators in a row instead leave an empty part that isSafeName refuses.
        if (end != std::string_view::npos && key.empty())
            return std::nullopt;  // a trailing separator leaves an empty part
    }
    return folder;
}

std::optional<std::string> valueFile(const std::string& base, RegistryRoot root,
                                     std::string_view key, std::string_view name) {
    auto folder = keyFolder(base, root, key);
    if (!folder || !isSafeName(name))
        return std::nullopt;
    return entryNamed(*folder, name);
}

}  // namespace

bool FileRegistry::openKey(RegistryRoot root, std::string_view key) {
    return openKeyStatus(root, key, RegistryAccess::read) == registryOk;
}

int32_t FileRegistry::openKeyStatus(RegistryRoot root, std::string_view key,
                                    RegistryAccess access) {
    const auto folder = keyFolder(root_, root, key);
    struct stat info;
    // stat follows links, so a key reached through a link to a folder exists; a file of the key's
    // name does not.
    if (!folder || ::stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return registryNotFound;
    const int rights = access == RegistryAccess::full ? R_OK | W_OK | X_OK : R_OK | X_OK;
    return ::access(folder->c_str(), rights) == 0 ? registryOk : registryAccessDenied;
}

int32_t FileRegistry::queryValueSize(RegistryRoot root, std::string_view key, std::string_view name,
                                     size_t& bytes) {
    const auto path = valueFile(root_, root, key, name);
    if (!path)
        return registryNotFound;
    RegularFile file(*path);
    // The size is checked before bytes is set, so an oversized value leaves the caller's bytes
    // unchanged.
    if (file.error() == 0 && file.size() > registryValueLimit)
        return registryInvalidData;
    if (file.error() == 0)
        bytes = file.size();
    return errorOf(file.error());
}

int32_t FileRegistry::queryValue(RegistryRoot root, std::string_view key, std::string_view name,
                                 std::string& value) {
    const auto path = valueFile(root_, root, key, name);
    if (!path)
        return registryNotFound;
    RegularFile file(*path);
    return errorOf(file.readAll(value, registryValueLimit));
}

int32_t FileRegistry::writeValue(RegistryRoot root, std::string_view key, std::string_view name,
                                 std::string_view value) {
    const auto folder = keyFolder(root_, root, key);
    if (!folder || !isSafeName(name))
        return registryNotFound;
    std::error_code error;
    // The error_code overload keeps create_directories from throwing; the directory and access
    // checks that follow catch any failure.
    std::filesystem::create_directories(*folder, error);
    if (!std::filesystem::is_directory(*folder, error) ||
        ::access(folder->c_str(), R_OK | W_OK | X_OK) != 0)
        return registryAccessDenied;
    std::ofstream out(entryNamed(*folder, name), std::ios::binary | std::ios::trunc);
    out.write(value.data(), std::streamsize(value.size()));
    return out.flush() ? registryOk : registryInvalidData;
}

bool FileRegistry::setValue(RegistryRoot root, std::string_view key, std::string_view name,
                            std::string_view value) {
    return writeValue(root, key, name, value) == registryOk;
}

namespace {

// The file store at LINK_REGISTRY_ROOT as the variable stands at each call.
class EnvironmentRegistry final : public Registry {
public:
    bool openKey(RegistryRoot root, std::string_view key) override {
        return store().openKey(root, key);
    }
    int32_t openKeyStatus(RegistryRoot root, std::string_view key, RegistryAccess access) override {
        return store().openKeyStatus(root, key, access);
    }
    int32_t queryValueSize(RegistryRoot root, std::string_view key, std::string_view name,
                           size_t& bytes) override {
        return store().queryValueSize(root, key, name, bytes);
    }
    int32_t queryValue(RegistryRoot root, std::string_view key, std::string_view name,
                       std::string& value) override {
        return store().queryValue(root, key, name, value);
    }
    int32_t writeValue(RegistryRoot root, std::string_view key, std::string_view name,
                       std::string_view value) override {
        return store().writeValue(root, key, name, value);
    }

private:
    // No root is cached; an unset variable gives an empty root, which keyFolder treats as an empty
    // registry.
    static FileRegistry store() {
        const char* folder = std::getenv(registryRootVariable);
        return FileRegistry(folder ? folder : "");
    }
};

}  // namespace

Registry& registry() {
    static EnvironmentRegistry system;
    return current<Registry>(system);
}

}  // namespace platform
