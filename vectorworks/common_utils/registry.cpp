/*
 * Reads and writes per-user string values under kRegistryBaseKey plus a caller's sub-key, through
 * the platform registry wrapper. The readers first probe the key for reading, so a missing key
 * gives a plain false or empty answer. They then open it again with full access, so a key that
 * exists but cannot be opened that way raises winreg::RegException with the platform's status. The
 * writer converts the value to UTF-8 with a trailing NUL and raises only on not-found or
 * access-denied results.
 */
#include "vectorworks/common_utils/registry.h"

#include "QzPlugin/text_conversion.h"
#include "platform/registry.h"

namespace winreg {

// The message is the same whichever call failed; the platform's status is kept as the error code
// in the system category.
RegException::RegException(int32_t error)
    : std::system_error(std::error_code(error, std::system_category()), "RegCreateKeyExW failed.") {
}

}  // namespace winreg

namespace common_utils {

namespace {

constexpr auto kRoot = platform::RegistryRoot::currentUser;

// For example, u"common" becomes kRegistryBaseKey followed by "common", in UTF-8.
std::string keyOf(const std::u16string& subKey) {
    return kRegistryBaseKey + QzPlugin::toUtf8Sized(subKey);
}

// After the existence check: opens the key with full access, raising when it cannot.
void openExistingKey(const std::u16string& subKey) {
    const int32_t result =
        platform::registry().openKeyStatus(kRoot, keyOf(subKey), platform::RegistryAccess::full);
    if (result != platform::registryOk)
        throw winreg::RegException(result);
}

}  // namespace

bool reg_key_exists(const std::u16string& subKey) {
    return platform::registry().openKeyStatus(
               kRoot, keyOf(subKey), platform::RegistryAccess::read) == platform::registryOk;
}

bool reg_value_exists(const std::u16string& subKey, const std::u16string& name) {
    if (!reg_key_exists(subKey))
        return false;
    // Only the status matters here: a key that reads but does not open with full access raises
    // instead of answering false.
    openExistingKey(subKey);
    std::string bytes;
    return platform::registry().queryValue(kRoot, keyOf(subKey), QzPlugin::toUtf8Sized(name),
                                           bytes) == platform::registryOk;
}

std::u16string reg_read_string(const std::u16string& subKey, const std::u16string& name) {
    if (!reg_key_exists(subKey))
        return {};
    openExistingKey(subKey);
    std::string bytes;
    if (platform::registry().queryValue(kRoot, keyOf(subKey), QzPlugin::toUtf8Sized(name), bytes) !=
        platform::registryOk)
        return {};
    return QzPlugin::fromUtf8(bytes);  // up to the first NUL
}

bool reg_write_string(const std::u16string& subKey, const std::u16string& name,
                      const std::u16string& value) {
    std::string bytes = QzPlugin::toUtf8Sized(value);
    bytes.push_back('\0');  // a string value is stored with its terminating NUL
    const int32_t result =
        platform::registry().writeValue(kRoot, keyOf(subKey), QzPlugin::toUtf8Sized(name), bytes);
    // Any other failing status is not raised and comes back as false.
    if (result == platform::registryNotFound || result == platform::registryAccessDenied)
        throw winreg::RegException(result);
    return result == platform::registryOk;
}

}  // namespace common_utils
