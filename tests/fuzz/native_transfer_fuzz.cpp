// The stand-in renderer's reading of a native scene transfer on arbitrary bytes. The input
// is a little-endian uint16 length L, then L bytes that stand for the scene mapping, then
// the bytes the socket delivers after the format version. Reading never passes either,
// allocates only what the mapping holds, and its log line always serialises.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "QzPlugin/plain_material.h"
#include "QzPlugin/qz_sync.h"
#include "tests/fuzz/byte_source.h"
#include "tests/fuzz/fuzz.h"
#include "tools/standin_renderer/native_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const size_t length = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    const uint8_t* mapping = data + 2;
    fuzz::ByteSource socket(mapping + length, size - 2 - length);
    standin::MappingSource source{[length] { return length; },
                                  [&](size_t offset, void* out, size_t count) {
                                      if (offset > length || count > length - offset)
                                          return false;
                                      if (count)
                                          std::memcpy(out, mapping + offset, count);
                                      return true;
                                  }};
    standin::NativeTransfer transfer;
    const bool read = standin::readNativeTransfer(
        std::ref(socket), source, [] {}, transfer);
    if (read != transfer.error.empty())
        std::abort();
    standin::formatNativeTransfer(transfer);
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    using QzPlugin::QzSync;
    auto capture = [](std::string& bytes) {
        return [&bytes](const void* d, size_t n) { bytes.append(static_cast<const char*>(d), n); };
    };
    // One mapping serves every chunk, read from its start: a material record ("M",
    // "<x/>") followed by room for an instance's matrix and the arrays.
    std::string mapping;
    QzPlugin::Material material(u"M", u"<x/>");
    QzSync::writeMaterial(capture(mapping), material);
    mapping.append(64, '\0');
    std::string socket;
    const QzPlugin::ByteWriter out = capture(socket);
    QzSync::writeWString(out, u"{\"dccPluginInfo\":\"vw\",\"materialVersion\":1}");
    for (int32_t v : {1, 1, 1}) QzSync::writeInt32(out, v);  // materials, instances, meshes
    QzSync::writeWString(out, u"m");
    for (int32_t v : {9, 0, 6, 0, 3}) QzSync::writeInt32(out, v);
    const std::string plain = socket;
    QzSync::writeInt32(out, 1);  // the instance paths follow
    auto seed = [&](const std::string& tail) {
        const auto length = static_cast<uint16_t>(mapping.size());
        return std::string(reinterpret_cast<const char*>(&length), 2) + mapping + tail;
    };
    return {{"plain", seed(plain)}, {"with_paths", seed(socket)}};
}
