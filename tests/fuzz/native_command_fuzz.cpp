// The stand-in renderer's reading of native-link commands on arbitrary bytes, as a
// socket delivers them, and the log line it writes of each (which must never throw).
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/fuzz/byte_source.h"
#include "tests/fuzz/fuzz.h"
#include "tools/standin_renderer/native_commands.h"

// Each round reads one command into a fresh exchange, at most 16 rounds on the same byte source,
// and formats its log line whether or not the read succeeded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteSource source(data, size);
    for (int i = 0; i < 16; ++i) {
        standin::NativeExchange exchange;
        const bool whole = standin::readNativeExchange(std::ref(source), exchange);
        // A whole read must leave the error text empty and a failed one must set it; any other
        // pairing aborts the run.
        if (whole != exchange.error.empty())
            std::abort();
        standin::formatNativeExchange(exchange);
        // After the first failed read the remaining bytes are left unread.
        if (!whole)
            break;
    }
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    auto int32 = [](int32_t value) {
        return std::string(reinterpret_cast<const char*>(&value), 4);
    };
    // A string is its count of UTF-16 units as an int32, then the units at two bytes each, so u"v"
    // takes 4 + 2 = 6 bytes.
    auto text = [&](const std::u16string& value) {
        return int32(static_cast<int32_t>(value.size())) +
               std::string(reinterpret_cast<const char*>(value.data()), value.size() * 2);
    };
    // A 36-byte block of 0x01 bytes followed by a 4-byte float field of view.
    const std::string camera(36, '\x01');
    const float fieldOfView = 45;
    const std::string fov(reinterpret_cast<const char*>(&fieldOfView), 4);
    // Every seed opens with an int32 tag; "two" puts two commands back to back to reach a second
    // round.
    return {
        {"handshake", int32(3) + text(u"/docs/Haus ä.vwx[M_Realtime]")},
        {"camera", int32(5) + camera + fov + text(u"/docs/a.vwx")},
        {"views", int32(4) + text(u"doc") + int32(1) + text(u"v") + text(u"n") + camera + fov},
        {"lights", int32(14) + text(u"{\"lights\":[]}")},
        {"two", int32(3) + text(u"a") + int32(17) + text(u"m") + text(u"p")},
    };
}
