// The renderer socket's reply decoders on arbitrary bytes: an int32 reply, and a
// string reply (int32 byte count, then UTF-8), read as a socket delivers them.
// The string's count is bounded before anything is allocated for it.
#include <cstdlib>
#include <functional>
#include <string>

#include "QzPlugin/renderer_socket.h"
#include "tests/fuzz/byte_source.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteSource ints(data, size);
    for (size_t i = 0; i <= size / 4; ++i) QzPlugin::readReplyInt32(std::ref(ints));
    fuzz::ByteSource strings(data, size);
    for (int i = 0; i < 64; ++i) {
        const std::u16string text = QzPlugin::readReplyString(std::ref(strings));
        // A UTF-8 byte never makes more than one UTF-16 code unit.
        if (text.size() > static_cast<size_t>(QzPlugin::maxReplyStringBytes))
            std::abort();
    }
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    return {
        {"int", std::string("\x2a\x00\x00\x00", 4)},
        {"utf8_string", std::string("\x07\x00\x00\x00"
                                    "Gr\xc3\xbc\xc3\x9f"
                                    "e",
                                    11)},
        {"two_strings", std::string("\x01\x00\x00\x00"
                                    "a"
                                    "\x00\x00\x00\x00",
                                    9)},
        {"over_limit", std::string("\x01\x00\x10\x00"
                                   "xyz",
                                   7)},
        {"cut_off", std::string("\x0a\x00\x00\x00"
                                "abc",
                                7)},
    };
}
