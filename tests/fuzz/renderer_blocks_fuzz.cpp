// The renderer's status and port blocks on arbitrary bytes: the decoders alone, and
// the link reading a real shared-memory block of the input's size (a short block must
// count as unreadable, never be read past its end).
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "QzPlugin/constants.h"
#include "QzPlugin/renderer_link.h"
#include "QzPlugin/renderer_mappings.h"
#include "platform/shared_memory.h"
#include "tests/fuzz/fuzz.h"
#include "tests/support/environment.h"

namespace {

// The blocks of this run only: the prefix is set before main starts a thread (libFuzzer
// starts its own), since a name added later may move the environment under another
// thread's getenv.
const bool kPrefixSet = link_test::setBeforeThreads(platform::kSharedMemoryPrefixVariable,
                                                    "fuzz" + std::to_string(getpid()) + "_");

// The block stays published while the returned object lives.
std::optional<platform::SharedMemory> publish(std::string_view name, const uint8_t* data,
                                              size_t size) {
    auto block = platform::SharedMemory::create(name, size);
    if (block && size)
        block->write(0, data, size);
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = [] {
        std::cout.rdbuf(nullptr);  // the link's console diagnostics are dropped
        return kPrefixSet;
    }();
    if (!prepared)
        std::abort();
    const auto words = QzPlugin::decodeStatusBlock(data, size);
    const auto port = QzPlugin::decodePortBlock(data, size);
    if (words.has_value() != (size >= 4) || port.has_value() != (size >= 2))
        std::abort();

    QzPlugin::RendererLink link;
    const auto statusBlock = publish(QzPlugin::statusMappingName, data, size);
    const auto portBlock = publish(QzPlugin::portMappingName, data, size);
    if (link.readStatus(true) != words.has_value())
        std::abort();
    if (words &&
        (link.getStatus() != words->status || link.isRefused() != ((words->refusal & 0xFF) != 0)))
        std::abort();
    if (link.readPort(false) != port.has_value())
        std::abort();
    if (port && link.getPort() != (QzPlugin::isPublishedPort(*port) ? port : std::nullopt))
        std::abort();
    platform::SharedMemory::remove(QzPlugin::statusMappingName);
    platform::SharedMemory::remove(QzPlugin::portMappingName);
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    return {
        {"ready", std::string("\x01\x00\x00\x00", 4)},
        {"refused", std::string("\x01\x00\x01\x00", 4)},
        {"connected_long_block", std::string("\x04\x00\x00\x00\x00\x00\x00\x00", 8)},
        {"port_high", std::string("\x40\x9c", 2)},
        {"port_unset", std::string("\xff\xff", 2)},
        {"short", std::string("\x04", 1)},
    };
}
