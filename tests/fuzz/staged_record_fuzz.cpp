// Fuzz target: the analytics kit's staged-record decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/analytics_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::analytics::decodeStagedRecord(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
