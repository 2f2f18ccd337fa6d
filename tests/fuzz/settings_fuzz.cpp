// Fuzz target: the settings file reader (TOML through toml++).
#include <cstddef>
#include <cstdint>
#include <string>

#include "vectorworks/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > vectorworks::kMaxSettingsFileBytes)
        return 0;  // larger files are never parsed
    const std::string text(reinterpret_cast<const char*>(data), size);
    vectorworks::parseTessellationQuality(
        vectorworks::settingFromText(text, vectorworks::kTessellationQualityKey));
    vectorworks::settingFromText(text, vectorworks::kTextureImagePathKey);
    return 0;
}
