/*
 * Reads the renderer's side of the native scene transfer and formats it as one JSON line. Counts,
 * strings and answers travel on the socket, while record and array bodies are read from the scene
 * mapping, starting at its beginning for every chunk. readNativeTransfer alternates between the
 * socket helpers and a MappingReader, calling `answer` after each chunk so the client can reuse
 * the mapping for the next one. Any failure stops reading and leaves the part decoded so far in
 * the transfer, together with its error.
 */
#include "tools/standin_renderer/native_transfer.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "mu/text.h"

namespace standin {

namespace {

bool fail(NativeTransfer& transfer, std::string error) {
    transfer.error = std::move(error);
    return false;
}

int32_t littleEndianInt32(const uint8_t* b) {
    // The word is built as unsigned first so the top byte's shift cannot overflow a signed int;
    // the bytes FF FF FF FF give -1.
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                uint32_t(b[3]) << 24);
}

bool socketInt32(const ByteSource& socket, int32_t& value) {
    uint8_t b[4];
    if (!socket(b, 4))
        return false;
    value = littleEndianInt32(b);
    return true;
}

std::u16string fromUtf16Le(const uint8_t* bytes, size_t units) {
    std::u16string text(units, u'\0');
    for (size_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return text;
}

// A string from the socket, read in bounded steps (see readNativeExchange).
bool socketString(const ByteSource& socket, std::u16string& text) {
    NativeExchange scratch;
    scratch.command = 3;  // a command of one string: its payload is exactly that string
    // An empty string list counts as a failure, so `text` is only replaced when a string was
    // actually read.
    if (!readNativePayload(socket, scratch) || scratch.strings.empty())
        return false;
    text = std::move(scratch.strings.front());
    return true;
}

// Reads records from the start of the mapping; every count is checked against what is
// left before anything is allocated.
class MappingReader {
public:
    explicit MappingReader(const MappingSource& source)
        : source_(source), size_(source.size ? source.size() : 0) {}
    bool bytes(void* out, size_t count) {
        // offset_ only advances by counts already checked here, so it never passes size_ and the
        // subtraction cannot wrap.
        if (count > size_ - offset_ || !source_.read(offset_, out, count))
            return false;
        offset_ += count;
        return true;
    }
    bool int32(int32_t& value) {
        uint8_t b[4];
        if (!bytes(b, 4))
            return false;
        value = littleEndianInt32(b);
        return true;
    }
    bool string(std::u16string& text) {
        int32_t units = 0;
        // The count is checked before the buffer is made: with 10 bytes left, 6 units need 12
        // bytes and are refused without allocating. Because units is at most INT32_MAX, the
        // doubling fits in size_t.
        if (!int32(units) || units < 0 || size_t(units) * 2 > size_ - offset_)
            return false;
        std::vector<uint8_t> raw(size_t(units) * 2);
        if (!bytes(raw.data(), raw.size()))
            return false;
        text = fromUtf16Le(raw.data(), size_t(units));
        return true;
    }
    // `count` raw elements from the start of the mapping.
    template <class T>
    bool array(int32_t count, std::vector<T>& out) {
        // Every array starts at the mapping's beginning, where the client puts each chunk; this
        // also drops the offset left by earlier reads.
        offset_ = 0;
        // Dividing instead of multiplying cannot overflow: with a 100-byte mapping, 30 floats
        // exceed 100 / 4 = 25 and are refused.
        if (count < 0 || size_t(count) > size_ / sizeof(T))
            return false;
        out.resize(size_t(count));
        // A zero count succeeds without touching the mapping and leaves the vector empty.
        return count == 0 || bytes(out.data(), size_t(count) * sizeof(T));
    }
    void rewind() { offset_ = 0; }

private:
    const MappingSource& source_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace

bool readNativeTransfer(const ByteSource& socket, const MappingSource& source,
                        const std::function<void()>& answer, NativeTransfer& transfer) {
    // The caller has already consumed the version word, so the expected constant is recorded
    // rather than a value read here.
    transfer.version = kNativeFormatVersion;
    if (!socketString(socket, transfer.header))
        return fail(transfer, "header cut off");
    MappingReader mapping(source);
    int32_t count = 0;
    if (!socketInt32(socket, count) || count < 0)
        return fail(transfer, "material count cut off or negative");
    // Each record chunk is read from the mapping's start, because after every answer the client
    // writes the next chunk there.
    mapping.rewind();
    for (int32_t i = 0; i < count; ++i) {
        NativeTransfer::Material material;
        if (!mapping.string(material.name) || !mapping.string(material.xml))
            return fail(transfer, "material record " + std::to_string(i) + " not in the mapping");
        transfer.materials.push_back(std::move(material));
    }
    // The answer frees the mapping for the next chunk, so it is sent only after the materials have
    // been copied out.
    answer();
    if (!socketInt32(socket, count) || count < 0)
        return fail(transfer, "instance count cut off or negative");
    mapping.rewind();
    for (int32_t i = 0; i < count; ++i) {
        NativeTransfer::Instance instance;
        if (!mapping.string(instance.mesh) || !mapping.string(instance.material) ||
            !mapping.bytes(instance.matrix.data(), 64))
            return fail(transfer, "instance record " + std::to_string(i) + " not in the mapping");
        transfer.instances.push_back(std::move(instance));
    }
    answer();
    if (!socketInt32(socket, count) || count < 0)
        return fail(transfer, "mesh count cut off or negative");
    for (int32_t i = 0; i < count; ++i) {
        NativeTransfer::Mesh mesh;
        if (!socketString(socket, mesh.name))
            return fail(transfer, "mesh name cut off");
        int32_t n = 0;
        // All three float arrays follow one pattern: the count on the socket, the floats from the
        // mapping's start, then an answer before the next array replaces them.
        for (std::vector<float>* floats : {&mesh.positions, &mesh.normals, &mesh.uvs}) {
            if (!socketInt32(socket, n) || !mapping.array(n, *floats))
                return fail(transfer,
                            "float array of " + std::to_string(n) + " not in the mapping");
            answer();
        }
        // The extra count is only recorded; no extra bytes are read for it.
        if (!socketInt32(socket, mesh.extraCount))
            return fail(transfer, "extra count cut off");
        answer();
        if (!socketInt32(socket, n) || !mapping.array(n, mesh.indices))
            return fail(transfer, "index array of " + std::to_string(n) + " not in the mapping");
        answer();
        transfer.meshes.push_back(std::move(mesh));
    }
    // One more answer follows the last mesh, even when there were none, before the optional
    // instance-paths step.
    answer();
    int32_t more = 0;
    // A socket that runs dry here is therefore not an error: withInstancePaths stays false and
    // error stays empty.
    if (!socketInt32(socket, more))
        return true;  // the plain transfer ends with the connection
    if (more != 1)
        return fail(transfer, "unexpected " + std::to_string(more) + " after the meshes");
    transfer.withInstancePaths = true;
    mapping.rewind();
    if (!mapping.string(transfer.instancePaths))
        return fail(transfer, "instance paths not in the mapping");
    answer();
    return true;
}

std::string formatNativeTransfer(const NativeTransfer& transfer) {
    using nlohmann::json;
    auto utf8 = [](const std::u16string& text) { return mu::ConvertWideToUtf8(text); };
    auto document = [&](const std::u16string& text) {
        // Parsing without exceptions gives a discarded value on bad JSON, so a header that is not
        // JSON is logged as a plain UTF-8 string.
        json parsed = json::parse(utf8(text), nullptr, false);
        return parsed.is_discarded() ? json(utf8(text)) : parsed;
    };
    json body = {{"version", transfer.version}, {"header", document(transfer.header)}};
    body["materials"] = json::array();
    for (const auto& m : transfer.materials)
        body["materials"].push_back({{"name", utf8(m.name)}, {"xml", utf8(m.xml)}});
    body["instances"] = json::array();
    for (const auto& i : transfer.instances)
        body["instances"].push_back(
            {{"mesh", utf8(i.mesh)}, {"material", utf8(i.material)}, {"matrix", i.matrix}});
    body["meshes"] = json::array();
    for (const auto& m : transfer.meshes)
        body["meshes"].push_back({{"name", utf8(m.name)},
                                  {"positions", m.positions},
                                  {"normals", m.normals},
                                  {"uvs", m.uvs},
                                  {"extra", m.extraCount},
                                  {"indices", m.indices}});
    if (transfer.withInstancePaths)
        body["instance_paths"] = document(transfer.instancePaths);
    if (!transfer.error.empty())
        body["error"] = transfer.error;
    // dump(-1) keeps the whole transfer on one line for the log, and the replace handler
    // substitutes invalid UTF-8 instead of throwing.
    return json{{"transfer", body}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace standin
