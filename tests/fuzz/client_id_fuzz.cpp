// The client-id file's first line on arbitrary file content: bounded, without its
// line end.
#include <cstdlib>
#include <string>

#include "QzPlugin/client_id.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string line = QzPlugin::firstLineOf(bytes);
    if (line.size() > QzPlugin::clientIdLineLimit || line.find('\n') != std::string::npos ||
        bytes.substr(0, line.size()) != line)
        std::abort();
    return 0;
}

// Files as the module writes them, and as other tools might.
std::vector<fuzz::Seed> FuzzSeeds() {
    return {
        {"written", "0123ABCDEF012345060708090A0B0C0D"},
        {"crlf", "0123ABCDEF012345060708090A0B0C0D\r\nmore\n"},
        {"empty", ""},
    };
}
