#include "vectorworks/settings_file.h"

#include <fcntl.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <optional>
#include <sstream>

#include "mu/text.h"
#include "vectorworks/host_sdk.h"

namespace vectorworks {

namespace fs = std::filesystem;

namespace {

fs::path widePath(const std::u16string& text) {
    return fs::path(mu::ConvertWideToUtf8(text));
}

// The whole file when it is a regular file no larger than the limit; nothing otherwise.
std::optional<std::string> readWholeFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxSettingsFileBytes)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string text(size, '\0');
    if (!in || !in.read(text.data(), std::streamsize(size)))
        return std::nullopt;
    return text;
}

std::optional<toml::table> parseTable(const std::string& text) {
    try {
        return toml::parse(text);
    } catch (...) {
        return std::nullopt;
    }
}

// Writes text to a new temporary file beside target and renames it into place.
bool replaceFile(const fs::path& target, const std::string& text) {
    std::string temp = (target.parent_path() / (target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    const bool synced = written == text.size() && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (synced && closed && ::rename(temp.c_str(), target.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

fs::path hostSettingsFile() {
    try {
        return settingsFilePath(host_sdk::getUserPluginFolder());
    } catch (...) {
        return {};
    }
}

}  // namespace

fs::path settingsFilePath(const std::u16string& userFolder) {
    if (userFolder.empty())
        return {};
    return widePath(userFolder + u"Settings/QzVWSettings.toml");
}

bool saveSetting(const fs::path& file, const std::string& key, const std::string& value) {
    try {
        if (file.empty())
            return false;
        std::error_code ec;
        toml::table table;
        if (fs::exists(fs::symlink_status(file, ec))) {
            // Never replace a file whose content would be lost.
            auto text = readWholeFile(file);
            auto parsed = text ? parseTable(*text) : std::nullopt;
            if (!parsed)
                return false;
            table = std::move(*parsed);
        }
        table.insert_or_assign(key, value);
        fs::create_directories(file.parent_path(), ec);
        std::ostringstream out;
        out << table << '\n';
        return replaceFile(file, out.str());
    } catch (...) {
        return false;
    }
}

std::string settingFromText(const std::string& text, const std::string& key) {
    try {
        auto table = parseTable(text);
        return table ? (*table)[key].value_or(std::string()) : std::string();
    } catch (...) {
        return {};
    }
}

std::string readSetting(const fs::path& file, const std::string& key) {
    try {
        auto text = file.empty() ? std::nullopt : readWholeFile(file);
        return text ? settingFromText(*text, key) : std::string();
    } catch (...) {
        return {};
    }
}

bool saveSetting(const std::string& key, const std::string& value) {
    return saveSetting(hostSettingsFile(), key, value);
}

std::string readSetting(const std::string& key) {
    return readSetting(hostSettingsFile(), key);
}

int parseTessellationQuality(const std::string& text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const int digit = c - '0';
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
    }
    return value;
}

int readTessellationQuality() {
    return parseTessellationQuality(readSetting(kTessellationQualityKey));
}

std::u16string readTextureImagePath() {
    const std::string stored = readSetting(kTextureImagePathKey);
    if (!stored.empty()) {
        try {
            return mu::ConvertUtf8ToWide(stored);
        } catch (...) {
            // Not UTF-8: fall back to the user folder like an empty value.
        }
    }
    try {
        return host_sdk::getUserPluginFolder();
    } catch (...) {
        return {};
    }
}

bool assetFolderPath(const std::u16string& textureFolder, const std::u16string& documentName,
                     fs::path& folder) {
    if (textureFolder.empty() || documentName.empty() || documentName == u"." ||
        documentName == u".." || documentName.find_first_of(u"/\\") != std::u16string::npos ||
        documentName.find(u'\0') != std::u16string::npos)
        return false;
    folder = widePath(textureFolder) / "VoDARivoro" / widePath(documentName);
    return true;
}

bool ensureAssetFolder(std::u16string& path) {
    try {
        fs::path folder;
        if (!assetFolderPath(readTextureImagePath(), host_sdk::getDocumentName(), folder))
            return false;
        path = mu::ConvertUtf8ToWide(folder.string());
        std::error_code ec;
        if (fs::is_directory(folder, ec))
            return true;
        fs::create_directories(folder, ec);
        return fs::is_directory(folder, ec);
    } catch (...) {
        return false;
    }
}

int clearFolderFiles(const fs::path& folder) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        if (it->symlink_status(fileError).type() == fs::file_type::regular &&
            fs::remove(it->path(), fileError))
            ++removed;
    }
    return removed;
}

void clearAssetFolder() {
    try {
        std::u16string path;
        if (ensureAssetFolder(path))
            clearFolderFiles(widePath(path));
    } catch (...) {
    }
}

bool isForbiddenFileNameChar(char c) {
    switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

std::string sanitizeFileName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (!isForbiddenFileNameChar(c))
            out.push_back(c);
    return out;
}

}  // namespace vectorworks
