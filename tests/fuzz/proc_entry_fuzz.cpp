// The decoders of /proc entries (stat, cmdline, the exe link's target) on arbitrary
// bytes.
#include <cstdlib>
#include <string>

#include "platform/process_table.h"
#include "tests/fuzz/fuzz.h"

// The same bytes go to every decoder; a name longer than the input, or one holding a slash, aborts
// the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Its result is dropped, so only that it runs on any bytes is checked.
    platform::processStateOf(bytes);
    const std::string program = platform::programNameOf(bytes);
    const std::string executable = platform::executableNameOf(bytes);
    if (program.size() > size || executable.size() > size ||
        program.find('/') != std::string::npos || executable.find('/') != std::string::npos)
        std::abort();
    return 0;
}

// Entries as Linux writes them.
std::vector<fuzz::Seed> FuzzSeeds() {
    // The cmdline seed is built with an explicit length so that its NUL separators are kept, and
    // "stat_paren" has a ")" inside the name.
    return {
        {"stat", "4242 (qz_launcher.exe) S 1 4242 4242 0 -1 4194560 112 0 0 0 0 0 0 0 20 0 1 0"},
        {"stat_paren", "17 (a) b) Z 1 17"},
        {"cmdline",
         std::string("/opt/r/qz_launcher.exe\0-pluginFile=/d/a b.vwx[M_Realtime]\0", 59)},
        {"exe", "/opt/r/ostrel.exe (deleted)"},
    };
}
