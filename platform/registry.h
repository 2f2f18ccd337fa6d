// The system registry: string values under keys below two roots.
//
// This platform keeps it as a folder tree whose root the environment variable
// LINK_REGISTRY_ROOT names: key "A\B" under the current user is the folder
// <root>/HKEY_CURRENT_USER/A/B, and a string value is a file in its key's folder,
// named after the value and holding its text. Key parts and value names match
// without regard to ASCII letter case, as the target platform's registry does (an
// entry spelled exactly wins; a new key or value takes the spelling given). With the
// variable unset or empty the registry is empty; it never falls back to a location
// of the system.
//
// Like every path and name in platform/, keys, names and values are UTF-8 here;
// callers convert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* registryRootVariable = "LINK_REGISTRY_ROOT";

enum class RegistryRoot { currentUser, localMachine };

// Error numbers of registry operations, as the target platform numbers them.
inline constexpr int32_t registryOk = 0;
inline constexpr int32_t registryNotFound = 2;
inline constexpr int32_t registryAccessDenied = 5;
inline constexpr int32_t registryInvalidData = 13;

// Largest value the file store reads, in bytes; a larger file is invalid data.
inline constexpr size_t registryValueLimit = 1 << 20;

// How a key is opened: to read it, or with full access (read and write).
enum class RegistryAccess { read, full };

class Registry {
public:
    virtual ~Registry() = default;
    // Whether the key exists and can be read. Keys are '\'-separated paths.
    virtual bool openKey(RegistryRoot root, std::string_view key) = 0;
    // Opens the key with the access and closes it again: registryOk;
    // registryNotFound when the key does not exist; registryAccessDenied when it
    // exists but may not be opened with that access. A registry that tells no more
    // answers by openKey.
    virtual int32_t openKeyStatus(RegistryRoot root, std::string_view key, RegistryAccess access) {
        return openKey(root, key) ? registryOk : registryNotFound;
    }
    // Size in bytes of the string value as stored into `bytes`; an error number when
    // it cannot be told.
    virtual int32_t queryValueSize(RegistryRoot root, std::string_view key, std::string_view name,
                                   size_t& bytes) = 0;
    // The string value's bytes, as stored (they may hold NULs), into `value`; an
    // error number when it cannot be read.
    virtual int32_t queryValue(RegistryRoot root, std::string_view key, std::string_view name,
                               std::string& value) = 0;
    // Creates the key when it is missing and writes the string value's bytes:
    // registryOk; registryNotFound or registryAccessDenied when the key cannot be
    // created or opened (nothing is written); registryInvalidData when the value could
    // not be written. A registry that takes no writes answers registryAccessDenied.
    virtual int32_t writeValue(RegistryRoot root, std::string_view key, std::string_view name,
                               std::string_view value) {
        return registryAccessDenied;
    }
};

// The registry kept as a folder tree below `root` (see above). An empty root is an
// empty registry. A key or value name with an empty, "." or ".." part, or with a '/'
// or NUL in it, names nothing: names never reach outside the tree.
class FileRegistry : public Registry {
public:
    explicit FileRegistry(std::string root) : root_(std::move(root)) {}

    bool openKey(RegistryRoot root, std::string_view key) override;
    // A key is a folder; read access needs the rights to list it, full access also the
    // right to write in it.
    int32_t openKeyStatus(RegistryRoot root, std::string_view key, RegistryAccess access) override;
    int32_t queryValueSize(RegistryRoot root, std::string_view key, std::string_view name,
                           size_t& bytes) override;
    int32_t queryValue(RegistryRoot root, std::string_view key, std::string_view name,
                       std::string& value) override;
    int32_t writeValue(RegistryRoot root, std::string_view key, std::string_view name,
                       std::string_view value) override;

    // Creates the key's folders as needed and writes the value's file. False when
    // the root is empty, a name is refused, or the file cannot be written.
    bool setValue(RegistryRoot root, std::string_view key, std::string_view name,
                  std::string_view value);

private:
    std::string root_;
};

// The process-wide registry: a FileRegistry at LINK_REGISTRY_ROOT (read at every
// call) unless a test installed another (ScopedOverride<Registry>).
Registry& registry();

}  // namespace platform
