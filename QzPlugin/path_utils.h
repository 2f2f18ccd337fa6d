// Splitting wide (UTF-16) paths, and the user's known folders. On this platform
// the path separator is '/'.
#pragma once

#include <string>

namespace QzPlugin {

inline constexpr char16_t pathSeparator = u'/';

// The part after the last separator; the whole path when it has none.
std::u16string fileNameOf(const std::u16string& path);

// The part after the last dot of the whole path; the whole path when it has none.
std::u16string extensionOf(const std::u16string& path);

// One trailing separator removed, then the part before the last separator; the
// whole (trimmed) path when it has none. "/x/y/" and "/x/y" both give "/x".
std::u16string parentFolder(const std::u16string& path);

// The user's local application data folder; empty when it cannot be told, and
// then nothing may be written below it.
std::u16string localAppDataFolder();

}  // namespace QzPlugin
