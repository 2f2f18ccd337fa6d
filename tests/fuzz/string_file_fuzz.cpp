// Fuzz target: the module string-file reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/string_file.h"

// Each input is parsed once into a fresh table and error string; only crashes or sanitizer reports
// count as failures.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::StringTable table;
    std::string error;
    platform::parseStringFile(std::string_view(reinterpret_cast<const char*>(data), size), table,
                              error);
    return 0;
}
