// Tagged data of host objects as the proxy readers take it: a 'PReF' reference, then the
// referenced object's 'PbIt' kind and colour, each of any length. Input: three chunks,
// each a little-endian uint16 length and that many bytes (a short input ends early).
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "platform/host_objects.h"
#include "tests/fuzz/byte_source.h"
#include "tests/fuzz/fuzz.h"
#include "vectorworks/proxy_readers.h"

namespace {

namespace host = platform::host;

// Object 1 holds the reference; every internal index resolves to object 2, which holds
// the item. Each data vector is exactly as long as its chunk.
class TaggedObjects final : public host::ObjectAccess {
public:
    void addRef() override {}
    void release() override {}
    int32_t objectType(host::ObjectHandle) override { return 0; }
    bool objectName(host::ObjectHandle, std::u16string&) override { return false; }
    bool objectUuid(host::ObjectHandle, host::ObjectUuid&) override { return false; }
    host::ObjectHandle objectByUuid(const std::u16string&) override { return 0; }
    host::ObjectHandle objectByInternalIndex(uint32_t) override { return 2; }
    bool taggedData(host::ObjectHandle object, int32_t tag, int32_t type,
                    std::vector<uint8_t>& data) override {
        auto it = tagged.find({object, tag, type});
        if (it == tagged.end())
            return false;
        data = it->second;
        return true;
    }
    host::ObjectHandle shaderRecord(host::ObjectHandle, int32_t) override { return 0; }
    bool recordField(host::ObjectHandle, int32_t, host::RecordItem&) override { return false; }

    std::map<std::tuple<host::ObjectHandle, int32_t, int32_t>, std::vector<uint8_t>> tagged;
};

std::vector<uint8_t> chunk(fuzz::ByteSource& source, bool& present) {
    uint16_t length = 0;
    std::vector<uint8_t> bytes;
    present = source(&length, sizeof length);
    if (present) {
        bytes.resize(length);
        present = source(bytes.data(), bytes.size());
    }
    return bytes;
}

std::string withLength(const std::string& bytes) {
    const auto n = static_cast<uint16_t>(bytes.size());
    return std::string{char(n & 0xFF), char(n >> 8)} + bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteSource source(data, size);
    TaggedObjects objects;
    const std::tuple<host::ObjectHandle, int32_t, int32_t> keys[] = {
        {1, Qz::kTagReference, host::kTaggedReference},
        {2, Qz::kTagPbrItem, host::kTaggedInt},
        {2, Qz::kTagPbrItem, host::kTaggedColor},
    };
    for (const auto& key : keys) {
        bool present = false;
        std::vector<uint8_t> bytes = chunk(source, present);
        if (!present)
            break;
        objects.tagged[key] = std::move(bytes);
    }
    int32_t kind = -1;
    Qz::Rgba color{1, 1, 1, 1};
    const bool read = Qz::readObjectReference(objects, 1, kind, color);
    if (read != (objects.tagged.count(keys[0]) && objects.tagged[keys[0]].size() >= 12 &&
                 objects.tagged.count(keys[1]) && objects.tagged[keys[1]].size() >= 4))
        std::abort();
    if (color[3] != 1)
        std::abort();
    return 0;
}

// What a host stores: a reference to index 7, kinds 0 to 2, a colour, and short data.
std::vector<fuzz::Seed> FuzzSeeds() {
    auto bytesOf = [](const auto& value) {
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    };
    const std::string ref = std::string(8, '\xEE') + bytesOf(uint32_t{7});
    const double rgb[3] = {0.5, 0.25, 0.125};
    const std::string color = std::string(reinterpret_cast<const char*>(rgb), sizeof rgb);
    return {
        {"kind0", withLength(ref) + withLength(bytesOf(int32_t{0}))},
        {"kind1", withLength(ref) + withLength(bytesOf(int32_t{1}))},
        {"kind2_color", withLength(ref) + withLength(bytesOf(int32_t{2})) + withLength(color)},
        {"kind2_short_color",
         withLength(ref) + withLength(bytesOf(int32_t{2})) + withLength("abc")},
        {"short_reference", withLength(ref.substr(0, 11)) + withLength(bytesOf(int32_t{0}))},
        {"reference_only", withLength(ref)},
    };
}
