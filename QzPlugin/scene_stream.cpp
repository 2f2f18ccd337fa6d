// The native scene stream, its byte writers and the shared-memory transfer.
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "QzPlugin/constants.h"
#include "QzPlugin/qz_sync.h"
#include "QzPlugin/renderer_channel.h"
#include "QzPlugin/text_conversion.h"

namespace QzPlugin {

namespace {

// The count is of elements, not bytes, and the elements follow in host layout; an empty array
// writes only the count, so out never gets the data pointer of an empty vector.
template <class T>
void writeArray(const ByteWriter& out, const std::vector<T>& values) {
    QzSync::writeInt32(out, static_cast<int32_t>(values.size()));
    if (!values.empty())
        out(values.data(), values.size() * sizeof(T));
}

std::FILE* openForWriting(const std::u16string& path, const char* mode) {
    return std::fopen(toUtf8(path).c_str(), mode);
}

// Takes the scene mapping's name away when the transfer ends, however it ends.
struct MappingName {
    std::string name;
    // Members are destroyed in reverse order, so in transferSharedMemory the mapping declared
    // after this object is released before the name is removed, on every return path.
    ~MappingName() { platform::SharedMemory::remove(name); }
};

void reportTransfer(const std::string& why) {
    std::cerr << "Scene transfer stopped: " << why << "\n";
}

}  // namespace

MappingCursor::MappingCursor(platform::SharedMemory& block) : block_(&block), size_(block.size()) {}

bool MappingCursor::write(const void* data, size_t count) {
    // Comparing count with the room left, size_ - offset_, cannot wrap the way offset_ + count
    // could; a failure clears ok_, which is tested first on every later write.
    if (!ok_ || count > size_ - offset_ || !block_->write(offset_, data, count)) {
        ok_ = false;
        return false;
    }
    offset_ += count;
    return true;
}

void QzSync::writeInt32(const ByteWriter& out, int32_t value) {
    uint8_t bytes[4];
    const auto bits = static_cast<uint32_t>(value);
    // Least significant byte first whatever the host order: 258 is written as 02 01 00 00 and -1
    // as FF FF FF FF.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    out(bytes, 4);
}

void QzSync::writeWString(const ByteWriter& out, const std::u16string& text) {
    // The prefix counts UTF-16 code units, not bytes, and each unit follows low byte first: "ab"
    // is a length of 2, then 61 00 62 00.
    writeInt32(out, static_cast<int32_t>(text.size()));
    if (text.empty())
        return;
    std::vector<uint8_t> bytes(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    out(bytes.data(), bytes.size());
}

void QzSync::writeMaterial(const ByteWriter& out, const IQzMaterial& material) {
    writeWString(out, material.getName());
    writeWString(out, material.toXml());
}

void QzSync::writeInstance(const ByteWriter& out, const Instance& instance) {
    writeWString(out, instance.mesh ? instance.mesh->name : u"");
    writeWString(out, instance.material ? instance.material->getName() : u"");
    // The 64 bytes are the 16 matrix floats in host layout; a missing mesh or material is written
    // as an empty name.
    out(instance.matrix.data(), 64);
}

void QzSync::writeMesh(const ByteWriter& out, const Mesh& mesh) {
    writeWString(out, mesh.name);
    writeArray(out, mesh.positions);
    writeArray(out, mesh.normals);
    writeArray(out, mesh.uvs);
    writeArray(out, mesh.extra);
    writeArray(out, mesh.indices);
}

void QzSync::writeView(const ByteWriter& out, const ViewRecord& view) {
    writeWString(out, view.name);
    writeWString(out, view.secondName);
    out(view.block.data(), 36);
    out(&view.fieldOfView, 4);
}

std::string QzSync::buildHeaderJson(const SceneCache& cache) const {
    const nlohmann::json header = {{"dccPluginInfo", toUtf8(dccPluginInfo())},
                                   {"materialVersion", unsigned(materialMode_ + 1)},
                                   {"textureFolder", toUtf8(cache.name)},
                                   {"triangleCount", cache.triangleCount()}};
    return header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void QzSync::writeScene(const ByteWriter& out, const SceneCache& cache) const {
    // The stream runs: version, header text, then materials, instances and meshes, each section
    // preceded by its count; every mesh in the table is written, whether an instance uses it or
    // not.
    writeInt32(out, cache.formatVersion);
    writeWString(out, fromUtf8(buildHeaderJson(cache)));
    writeInt32(out, static_cast<int32_t>(cache.materials.size()));
    for (const auto& [name, material] : cache.materials) writeMaterial(out, *material);
    writeInt32(out, static_cast<int32_t>(cache.instances.size()));
    for (const auto& instance : cache.instances) writeInstance(out, *instance);
    writeInt32(out, static_cast<int32_t>(cache.meshes.size()));
    for (const auto& [name, mesh] : cache.meshes) writeMesh(out, *mesh);
}

std::u16string QzSync::buildMaterialsXml() const {
    std::u16string xml;
    // Only mode 1 wraps the concatenated material XML in a root element; other modes give the bare
    // concatenation, and without a cache only the wrapper or an empty string is left.
    if (materialMode_ == 1)
        xml += u"<QzMaterials_2>\n";
    if (cache_)
        for (const auto& [name, material] : cache_->materials) xml += material->toXml();
    if (materialMode_ == 1)
        xml += u"</QzMaterials_2>\n";
    return xml;
}

ByteWriter QzSync::toFile(std::FILE* file) {
    // fwrite errors are not reported per call; exportToFile picks them up afterwards through
    // ferror.
    return [file](const void* data, size_t count) { std::fwrite(data, 1, count, file); };
}

ByteWriter QzSync::toShareMem(MappingCursor& cursor) {
    // The writer holds the cursor by reference, so the cursor must outlive every use of the
    // writer.
    return [&cursor](const void* data, size_t count) { cursor.write(data, count); };
}

ByteWriter QzSync::toSocket() {
    return [this](const void* data, size_t count) {
        if (channel_)
            channel_->sendBytes(data, count);
    };
}

int32_t QzSync::exportToFile(const std::u16string& path) {
    std::FILE* file = cache_ ? openForWriting(path, "wb") : nullptr;
    if (!file)
        return -1;
    writeScene(toFile(file), *cache_);
    // The error flag is read before fclose because a closed stream cannot be queried; the result
    // is -1 on any failure, otherwise what fclose returns, 0 on success.
    const bool writeFailed = std::ferror(file) != 0;
    const int closed = std::fclose(file);
    return writeFailed ? -1 : closed;
}

void QzSync::exportMergedToFile(const std::u16string& path) {
    std::FILE* file = cache_ ? openForWriting(path, "wb") : nullptr;
    if (!file)
        return;
    // The merged form is written from a copy, so mergeMeshes is given new containers instead of
    // cache_'s own tables.
    auto copy = SceneCache::copy(*cache_);
    mergeMeshes(*copy);
    writeScene(toFile(file), *copy);
    std::fclose(file);
}

void QzSync::writeMaterialsXmlFile(const std::u16string& path) {
    std::FILE* file = openForWriting(path, "wb");
    if (!file)
        return;
    // Text mode of the target platform: every line feed written as CR LF.
    std::string text;
    for (char c : toUtf8Sized(buildMaterialsXml())) {
        if (c == '\n')
            text.push_back('\r');
        text.push_back(c);
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

uint64_t QzSync::computeStreamSize(const SceneCache& cache) {
    // Each figure is one chunk as later copied to the mapping, and only the largest counts because
    // every chunk starts again at offset 0. A material is two length-prefixed strings, 8 bytes
    // plus 2 per unit: name "Red" with 20 units of XML gives 8 + 6 + 40 = 54. An instance adds two
    // 4-byte lengths to the 64-byte matrix: 72.
    uint64_t materials = 0, instances = 0, largestArray = 0;
    for (const auto& [name, material] : cache.materials)
        materials +=
            8 + 2 * uint64_t(material->getName().size()) + 2 * uint64_t(material->toXml().size());
    for (const auto& instance : cache.instances)
        instances += 72 + 2 * uint64_t(instance->mesh ? instance->mesh->name.size() : 0) +
                     2 * uint64_t(instance->material ? instance->material->getName().size() : 0);
    for (const auto& [name, mesh] : cache.meshes)
        largestArray = std::max({largestArray, uint64_t(mesh->positions.size()) * 4,
                                 uint64_t(mesh->normals.size()) * 4, uint64_t(mesh->uvs.size()) * 4,
                                 uint64_t(mesh->extra.size()), uint64_t(mesh->indices.size()) * 4});
    // The paths chunk is one length-prefixed string: 4 bytes plus 2 per UTF-16 unit.
    const uint64_t paths = 2 * uint64_t(fromUtf8(instancePathsDocument(cache)).size()) + 4;
    return std::max({materials, instances, largestArray, paths});
}

bool QzSync::transferSharedMemory(SceneCache& cache, bool withInstancePaths) {
    // With no instances there is nothing to send, so the size is never computed and true is
    // returned.
    return cache.instances.empty() ||
           transferSharedMemory(cache, withInstancePaths, computeStreamSize(cache));
}

bool QzSync::transferSharedMemory(SceneCache& cache, bool withInstancePaths, uint64_t size) {
    if (cache.instances.empty())
        return true;
    if (!fitsSceneMapping(size)) {
        reportTransfer("the largest chunk needs " + std::to_string(size) +
                       " bytes, more than a mapping of 32-bit size holds");
        return false;
    }
    MappingName name{toUtf8(std::u16string(sceneMappingName))};
    // An existing mapping of the name is taken over and sized anew; the size is checked.
    std::optional<platform::SharedMemory> block = platform::SharedMemory::create(name.name, size);
    // The platform may hand back an existing mapping, so the size actually obtained is checked,
    // not just that one came back.
    if (!block || block->size() < size) {
        reportTransfer("the scene mapping could not be made with " + std::to_string(size) +
                       " bytes");
        return false;
    }
    MappingCursor cursor(*block);
    const ByteWriter mapping = toShareMem(cursor);
    // A copy that did not fit ends the transfer; the renderer sees the connection close.
    auto copied = [&] {
        if (cursor.ok())
            return true;
        reportTransfer("a chunk did not fit the scene mapping");
        if (channel_)
            channel_->close();
        return false;
    };
    auto send = [this](int32_t value) {
        if (channel_)
            channel_->sendInt32(value);
    };
    auto wait = [this] {
        if (channel_)
            channel_->receiveInt32();  // the answer's meaning is the renderer's own
    };
    // Copies a raw array to the start of the mapping, announces its count, waits.
    auto chunk = [&](const void* data, size_t count, size_t elementSize) {
        // Each chunk starts at the mapping's start and replaces the previous one; the count sent
        // is of elements, so three vertices of positions send 9.
        cursor.rewind();
        if (count != 0)
            mapping(data, count * elementSize);
        if (!copied())
            return false;
        send(static_cast<int32_t>(count));
        wait();
        return true;
    };

    // The version and header go over the socket; the larger sections go through the mapping, with
    // only their counts on the socket.
    send(cache.formatVersion);
    if (channel_)
        channel_->sendWString(fromUtf8(buildHeaderJson(cache)));
    cursor.rewind();
    for (const auto& [materialName, material] : cache.materials) writeMaterial(mapping, *material);
    if (!copied())
        return false;
    send(static_cast<int32_t>(cache.materials.size()));
    wait();
    cursor.rewind();
    for (const auto& instance : cache.instances) writeInstance(mapping, *instance);
    if (!copied())
        return false;
    send(static_cast<int32_t>(cache.instances.size()));
    wait();
    // Only meshes that some instance uses are sent, unlike writeScene, which writes every mesh;
    // each mesh's name goes over the socket before its arrays.
    const auto referenced = cache.referencedMeshes();
    send(static_cast<int32_t>(referenced.size()));
    for (const Mesh* mesh : referenced) {
        if (channel_)
            channel_->sendWString(mesh->name);
        if (!chunk(mesh->positions.data(), mesh->positions.size(), 4) ||
            !chunk(mesh->normals.data(), mesh->normals.size(), 4) ||
            !chunk(mesh->uvs.data(), mesh->uvs.size(), 4))
            return false;
        send(0);  // the extra bytes are not transferred
        wait();
        if (!chunk(mesh->indices.data(), mesh->indices.size(), 4))
            return false;
    }
    // Without paths one more answer is read before returning; with them the flag 1 follows the
    // paths chunk and two answers are read.
    if (!withInstancePaths) {
        wait();
        return true;
    }
    cursor.rewind();
    writeWString(mapping, buildInstancePathsJson(cache));
    if (!copied())
        return false;
    send(1);
    wait();
    wait();
    return true;
}

void QzSync::transferScene(SceneCache& cache, bool withInstancePaths) {
    // The success result is dropped; a failed transfer shows only as the message on standard
    // error.
    transferSharedMemory(cache, withInstancePaths);
}

}  // namespace QzPlugin
