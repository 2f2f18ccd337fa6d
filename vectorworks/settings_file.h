// The module's two user settings, kept in a TOML file in the host's user folder, and
// the per-document asset folder that exported texture maps and light profiles go to.
//
// Settings file: <user folder>Settings/QzVWSettings.toml, a table of string values:
//   "TessllationQuality"  the quality choice 0 to 4 as decimal text (default 0);
//   "TextureImgPath"      the texture image folder, UTF-8 (default the user folder).
// The key is spelt "TessllationQuality" on purpose: existing files use that spelling.
//
// Asset folder: <texture image folder>/VoDARivoro/<document file name>.
//
// Nothing here throws. Settings are not cached; every reader reads the file again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vectorworks {

inline constexpr const char* kTessellationQualityKey = "TessllationQuality";
inline constexpr const char* kTextureImagePathKey = "TextureImgPath";

// Settings files above this size are treated as unreadable.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = 1 << 20;

// The settings file under a user folder (a text that ends with a separator); empty
// when the folder is empty.
std::filesystem::path settingsFilePath(const std::u16string& userFolder);

// Sets key to a TOML string value, keeping every other key of the file. Creates the
// folder when missing and writes through a temporary file renamed into place, so a
// failed write leaves the old file. A file that exists but cannot be read or parsed is
// left untouched, and so is one whose new text would not read back as the values
// written. True when the new file is in place.
bool saveSetting(const std::filesystem::path& file, const std::string& key,
                 const std::string& value);
// A settings file's text with key set to value, every other key kept; nothing when the
// text does not parse, or when the new text would not read back as the values written
// (a value that is not UTF-8, for one).
std::optional<std::string> settingsTextWith(const std::string& text, const std::string& key,
                                            const std::string& value);
// The key's string value; empty when the file is missing, unreadable, not TOML, lacks
// the key or holds another type there.
std::string readSetting(const std::filesystem::path& file, const std::string& key);

// The key's string value in a settings file's text; empty as above.
std::string settingFromText(const std::string& text, const std::string& key);

// The same on the settings file of the host's user folder.
bool saveSetting(const std::string& key, const std::string& value);
std::string readSetting(const std::string& key);

// The leading decimal digits of a quality text (0 when there are none; saturates
// instead of overflowing).
int parseTessellationQuality(const std::string& text);
// The stored quality choice.
int readTessellationQuality();
// The texture image folder, or the host's user folder when none is stored (or the
// stored text is not valid UTF-8).
std::u16string readTextureImagePath();

// The asset folder of a document under a texture image folder. False when the folder
// or the document name is empty, or the name is not a plain file name (".", "..", or
// containing a separator): an empty name would make the whole asset root the folder.
bool assetFolderPath(const std::u16string& textureFolder, const std::u16string& documentName,
                     std::filesystem::path& folder);
// The active document's asset folder, created with its missing parents. Writes the
// path and returns whether the folder exists now; false without a path when there is
// no usable folder or document name.
bool ensureAssetFolder(std::u16string& path);
// Deletes every regular file directly inside a folder; sub-folders and their content
// stay, and a file that cannot be deleted stays. Returns the number deleted.
int clearFolderFiles(const std::filesystem::path& folder);
// ensureAssetFolder, then clearFolderFiles on it when it exists.
void clearAssetFolder();

// Whether a byte is one of the nine characters file names may not hold: " * / : < > ? \ |
bool isForbiddenFileNameChar(char c);
// The name without those bytes; every other byte, multi-byte UTF-8 included, kept in order.
std::string sanitizeFileName(const std::string& name);

}  // namespace vectorworks
