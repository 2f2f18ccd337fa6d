// The model phase of the object observer: binds each dirty node to the renderer object
// of its mesh key, building that object when the key is new or stale, and places the
// node as an instance of it.
#include <algorithm>
#include <cmath>

#include "vectorworks/material_trace.h"
#include "vectorworks/object_observer.h"
#include "vectorworks/plugin_context.h"
#include "vectorworks/sync_client.h"

namespace Qz {

using vectorworks::formatIdPair;

namespace {

constexpr double kNormalTolerance = 1.0 / (1 << 23);

std::u16string decimal(uint64_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

const vectorworks::Matrix16 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

std::u16string buildMeshKey(const HostId& tessellation, const SlotMaterials& slots, bool flipped) {
    std::u16string key = formatObjectId(tessellation);
    key += flipped ? u"/flipped/materials" : u"/normal/materials";
    for (const auto& slot : slots) {
        key += u"/slot";
        if (slot.empty())
            key += u"_none";
        for (const HostId& material : slot) {
            key += u'_';
            key += decimal(material.w0);
            key += u'_';
            key += decimal(material.w1);
        }
    }
    return key;
}

void computeTriangleNormals(const std::vector<float>& positions, std::vector<float>& normals,
                            const std::vector<int32_t>& indices, bool flipped) {
    const size_t vertexCount = positions.size() / 3;
    const size_t triangleCount = indices.size() / 3;
    if (vertexCount <= 4 || triangleCount == 0 || normals.size() < 3 * vertexCount)
        return;
    std::vector<bool> visited(vertexCount, false);
    const auto point = [&](size_t vertex, const std::vector<float>& values, size_t axis) {
        return static_cast<double>(values[3 * vertex + axis]);
    };
    for (size_t t = 0; t < triangleCount; ++t) {
        const int32_t* corner = &indices[3 * t];
        // An index outside the vertices would read past the arrays: skip the triangle.
        if (std::any_of(corner, corner + 3,
                        [&](int32_t i) { return i < 0 || static_cast<size_t>(i) >= vertexCount; }))
            continue;
        const size_t i0 = static_cast<size_t>(corner[0]);
        const size_t i1 = static_cast<size_t>(corner[1]);
        const size_t i2 = static_cast<size_t>(corner[2]);
        double a[3], b[3];
        for (size_t k = 0; k < 3; ++k) {
            a[k] = point(i1, positions, k) - point(i0, positions, k);
            b[k] = point(i2, positions, k) - point(i0, positions, k);
        }
        double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                       a[0] * b[1] - a[1] * b[0]};
        // A degenerate triangle gives NaN here, which no comparison below accepts.
        const double scale = 1.0 / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& value : n) value *= scale;
        for (const size_t vertex : {i0, i1, i2}) {
            if (visited[vertex])
                continue;
            const double d = n[0] * point(vertex, normals, 0) + n[1] * point(vertex, normals, 1) +
                             n[2] * point(vertex, normals, 2);
            const bool negate =
                flipped ? d < -kNormalTolerance : std::fabs(d + 1) < kNormalTolerance;
            if (negate)
                for (size_t k = 0; k < 3; ++k) normals[3 * vertex + k] = -normals[3 * vertex + k];
            visited[vertex] = true;
        }
    }
}

std::u16string QzObjectObserver::resolveSubpartMaterial(const SlotMaterials& slots,
                                                        size_t index) const {
    if (index < slots.size() && !slots[index].empty()) {
        const auto found = materials_.find(slots[index].front());
        if (found != materials_.end())
            return found->second.name;
    }
    return u"No Material";
}

std::vector<Node*> QzObjectObserver::collectDirtyNodes() {
    struct Entry {
        std::u16string key;
        Node* node;
    };
    std::vector<Entry> entries;
    entries.reserve(dirtyNodes_.size());
    for (const HostId& object : dirtyNodes_) {
        Node& node = nodes_.at(object);
        entries.push_back(
            {buildMeshKey(node.tessellation, node.slotMaterials, node.flipped), &node});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.key != b.key)
            return a.key < b.key;
        if (a.node->object.w0 != b.node->object.w0)
            return a.node->object.w0 < b.node->object.w0;
        return a.node->object.w1 < b.node->object.w1;
    });
    std::vector<Node*> nodes;
    nodes.reserve(entries.size());
    for (const Entry& entry : entries) nodes.push_back(entry.node);
    return nodes;
}

bool QzObjectObserver::runModelPhase() {
    std::lock_guard lock(eventMutex_);
    for (Node* node : collectDirtyNodes()) bindNode(*node);
    // A node whose tessellation is unknown stays dirty for a later block.
    std::erase_if(dirtyNodes_, [this](const HostId& object) { return !nodes_.at(object).dirty; });
    return true;
}

void QzObjectObserver::bindNode(Node& node) {
    const std::u16string instance = formatObjectId(node.object);
    const auto found = tessellations_.find(node.tessellation);
    if (found == tessellations_.end())
        return;
    const Tessellation& tessellation = found->second;
    const std::u16string key = buildMeshKey(node.tessellation, node.slotMaterials, node.flipped);

    std::u16string removedKey;
    bool buildRef = false;
    {
        std::lock_guard lock(nodeMutex_);
        if (!node.ref.empty() && node.ref != key) {
            if (const auto users = keyUsers_.find(node.ref); users != keyUsers_.end()) {
                users->second.erase(node.object);
                if (users->second.empty()) {
                    keyUsers_.erase(users);
                    staleKeys_.erase(node.ref);
                    removedKey = node.ref;
                }
            }
        }
        std::set<HostId>& users = keyUsers_[key];
        if (users.empty())
            buildRef = true;
        else
            buildRef = staleKeys_.erase(key) > 0;
        users.insert(node.object);
        node.ref = key;
    }
    if (!removedKey.empty())
        vectorworks::removeObject(removedKey);

    const std::u16string objectText = formatObjectId(node.object);
    const std::u16string tessellationText = formatObjectId(node.tessellation);
    trace("NODE_BIND", u"object=" + objectText + u" tessellation=" + tessellationText + u" ref=" +
                           vectorworks::formatQuoted(key) + u" buildRef=" +
                           (buildRef ? u"1" : u"0") + u" flip=" + (node.flipped ? u"1" : u"0") +
                           u" " + formatSlotMaterials(node.slotMaterials));

    if (buildRef) {
        vectorworks::beginObject(key, kIdentity, 0);
        auto* telemetry = vectorworks::getPluginContext().telemetry();
        for (size_t i = 0; i < tessellation.subParts.size(); ++i) {
            const SubPart& part = tessellation.subParts[i];
            std::vector<float> positions = part.positions;
            std::vector<float> normals = part.normals;
            std::vector<int32_t> indices = part.indices;
            std::vector<float> uvs = part.uvs;
            const size_t vertexCount = positions.size() / 3;
            if (uvs.size() < 2 * vertexCount)
                uvs.resize(2 * vertexCount, 0.0f);
            if (normals.size() != positions.size())
                break;
            computeTriangleNormals(positions, normals, indices, node.flipped);
            const std::u16string material = resolveSubpartMaterial(node.slotMaterials, i);
            const bool hasSlot = i < node.slotMaterials.size() && !node.slotMaterials[i].empty();
            const std::u16string source =
                hasSlot ? formatObjectId(node.slotMaterials[i].front()) : u"none";
            trace("TRIANGLE_MATERIAL",
                  u"object=" + objectText + u" tessellation=" + tessellationText + u" subpart=" +
                      decimal(i) + u" sourceMaterial=" + source + u" qz=" +
                      vectorworks::formatQuoted(material) + u" vertices=" + decimal(vertexCount) +
                      u" indices=" + decimal(indices.size()));
            if (telemetry)
                telemetry->updateMaterialUvChannel(tessellation.uvChannelCount);
            vectorworks::addMesh(material, static_cast<int32_t>(vertexCount), positions.data(),
                                 normals.data(), uvs.data(), static_cast<int32_t>(indices.size()),
                                 indices.data());
        }
        vectorworks::endObject();
    }
    vectorworks::instanceObject(key, instance, toMatrix16(node.transform), 1);
    node.dirty = false;
}

}  // namespace Qz
