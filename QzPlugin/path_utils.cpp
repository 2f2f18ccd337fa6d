/*
 * Splits UTF-16 paths by searching from their end, and gives the local application data folder
 * converted from the platform's UTF-8.
 */
#include "QzPlugin/path_utils.h"

#include "QzPlugin/text_conversion.h"
#include "platform/known_folders.h"

namespace QzPlugin {
namespace {

// The part after the last `mark`, or the whole text.
std::u16string afterLast(const std::u16string& text, char16_t mark) {
    const size_t at = text.rfind(mark);
    return at == std::u16string::npos ? text : text.substr(at + 1);
}

}  // namespace

std::u16string fileNameOf(const std::u16string& path) {
    return afterLast(path, pathSeparator);
}

std::u16string extensionOf(const std::u16string& path) {
    // The search covers the whole path, so "/a.b/c" gives "b/c".
    return afterLast(path, u'.');
}

std::u16string parentFolder(const std::u16string& path) {
    std::u16string trimmed = path;
    if (!trimmed.empty() && trimmed.back() == pathSeparator)
        trimmed.pop_back();
    const size_t at = trimmed.rfind(pathSeparator);
    // With the only separator at the start the result is empty: "/x" gives "" and so does "/".
    return at == std::u16string::npos ? trimmed : trimmed.substr(0, at);
}

std::u16string localAppDataFolder() {
    return fromUtf8(platform::knownFolders().localAppData());
}

}  // namespace QzPlugin
