// Per-user registry flags of the maker's products: string values under
// HKEY_CURRENT_USER "SOFTWARE\QZBRIDGE\" + a one-level sub-key (such as "common" or a
// product key). A missing key or value is an ordinary answer; a key that exists but
// cannot be opened, or cannot be created, raises winreg::RegException.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace winreg {

// A registry failure: the platform's error number and the text "RegCreateKeyExW failed.".
class RegException : public std::system_error {
public:
    explicit RegException(int32_t error);
};

}  // namespace winreg

namespace common_utils {

// The key every helper addresses, before the caller's sub-key.
inline constexpr const char* kRegistryBaseKey = "SOFTWARE\\QZBRIDGE\\";

// Whether the key exists and opens for reading.
bool reg_key_exists(const std::u16string& subKey);
// False when the key does not exist (or does not open for reading); otherwise opens it
// with full access, raising RegException when it cannot, and tells whether the value
// reads as a string.
bool reg_value_exists(const std::u16string& subKey, const std::u16string& name);
// The value up to its first NUL; empty when the key or the value is missing. Raises
// RegException as reg_value_exists does.
std::u16string reg_read_string(const std::u16string& subKey, const std::u16string& name);
// Creates or opens the key and writes the value with its terminating NUL; true when
// the write succeeded. Raises RegException when the key cannot be created or opened.
bool reg_write_string(const std::u16string& subKey, const std::u16string& name,
                      const std::u16string& value);

}  // namespace common_utils
