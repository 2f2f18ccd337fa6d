// Fuzz target: the settings file reader (TOML through toml++) and the writer that
// sets a value in such a file. The input is the file's text, then, after a NUL byte
// when there is one, the value to save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vectorworks/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > vectorworks::kMaxSettingsFileBytes)
        return 0;  // larger files are never parsed
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string text = input.substr(0, cut);
    const std::string value = cut == std::string::npos ? "a'''\nb" : input.substr(cut + 1);

    vectorworks::parseTessellationQuality(
        vectorworks::settingFromText(text, vectorworks::kTessellationQualityKey));
    vectorworks::settingFromText(text, vectorworks::kTextureImagePathKey);
    // What the writer would put in place reads back as the value saved.
    if (const auto saved =
            vectorworks::settingsTextWith(text, vectorworks::kTextureImagePathKey, value)) {
        if (vectorworks::settingFromText(*saved, vectorworks::kTextureImagePathKey) != value)
            std::abort();
    }
    return 0;
}
