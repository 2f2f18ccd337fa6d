// The model phase of the object observer: binds each dirty node to the renderer object
// of its mesh key, building that object when the key is new or stale, and places the
// node as an instance of it.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>

#include "vectorworks/call_gate.h"
#include "vectorworks/material_trace.h"
#include "vectorworks/object_observer.h"
#include "vectorworks/plugin_context.h"
#include "vectorworks/sync_client.h"

namespace Qz {

using vectorworks::formatIdPair;

namespace {

// Equals 2^-23, about 1.19e-7; computeTriangleNormals uses it as the margin on dot products
// between a unit face normal and a stored normal.
constexpr double kNormalTolerance = 1.0 / (1 << 23);

// Writes value as ASCII digits with std::to_chars and widens each char to char16_t; a uint64_t
// needs at most 20 digits, so the 24-char buffer always suffices.
std::u16string decimal(uint64_t value) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::u16string(digits, end);
}

// The 4x4 identity, passed to beginObject so a shared mesh is built in its own space while each
// instance supplies its placement through instanceObject.
const vectorworks::Matrix16 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

// Joins the tessellation id, the mirroring state and every slot's material ids, so nodes agreeing
// on all three share one renderer object. Example: flipped false and slots {{}, {m}} with m.w0 =
// 3, m.w1 = 7 give "<id>/normal/materials/slot_none/slot_3_7"; an empty slot list adds no slot
// segments.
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

// Does not compute normals: it keeps the stored ones and negates those that face against their
// triangle. Only the first valid triangle met at a vertex decides; later ones skip it through
// visited. Inputs with four or fewer vertices, no triangles or too few normals are left untouched.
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
            // Unit face normal (0,0,1) and stored (0,0,-1) give d = -1, and both modes negate.
            // Stored (0,0.6,-0.8) gives d = -0.8: only the flipped mode, which negates any normal
            // leaning against the face, negates it; the unflipped mode negates only a normal
            // almost exactly opposite.
            const bool negate =
                flipped ? d < -kNormalTolerance : std::fabs(d + 1) < kNormalTolerance;
            if (negate)
                for (size_t k = 0; k < 3; ++k) normals[3 * vertex + k] = -normals[3 * vertex + k];
            visited[vertex] = true;
        }
    }
}

// The subpart index selects the slot, and only the slot's first material counts; an index past the
// slots, an empty slot or a material not in materials_ all give "No Material".
std::u16string QzObjectObserver::resolveSubpartMaterial(const SlotMaterials& slots,
                                                        size_t index) const {
    if (index < slots.size() && !slots[index].empty()) {
        const auto found = materials_.find(slots[index].front());
        if (found != materials_.end())
            return found->second.name;
    }
    return u"No Material";
}

// Interns one MeshKey per KeyParts under nodeMutex_. Only on creation does it take a reference on
// the slot list, released again by eraseKey, and build the key text; an existing key comes back
// unchanged, users and stale included.
QzObjectObserver::MeshKey& QzObjectObserver::keyOf(const KeyParts& parts) {
    std::lock_guard lock(nodeMutex_);
    const auto [it, made] = keys_.try_emplace(parts);
    MeshKey& key = it->second;
    if (made) {
        key.parts = parts;
        if (parts.slots)
            acquireSlots(*parts.slots);
        key.text = buildMeshKey(parts.tessellation, parts.slots ? *parts.slots : SlotMaterials{},
                                parts.flipped);
    }
    return key;
}

void QzObjectObserver::eraseKey(MeshKey& key) {
    // Copied first: erasing the map entry destroys key, and with it key.parts. Callers hold
    // nodeMutex_.
    const KeyParts parts = key.parts;
    keys_.erase(parts);
    releaseSlots(parts.slots);
}

// Drains dirtyQueue_ into bindings sorted by key text, then object id. Entries whose node is gone
// or already taken are skipped; nodes waiting on a tessellation are queued again with their count
// left in dirtyCount_.
std::vector<QzObjectObserver::Binding> QzObjectObserver::collectDirtyNodes() {
    std::vector<Binding> bindings;
    bindings.reserve(dirtyCount_);
    std::vector<HostId> waiting;
    for (const HostId& object : dirtyQueue_) {
        NodeRecord* found = nodes_.find(object);
        if (!found || !found->queued)
            continue;  // gone, or met before
        NodeRecord& node = *found;
        // A node whose tessellation is unknown stays dirty for a later block.
        if (!tessellations_.contains(node.tessellation)) {
            node.queued = false;
            waiting.push_back(object);
            continue;
        }
        node.queued = false;
        --dirtyCount_;
        bindings.push_back({&keyOf({node.tessellation, node.slots, node.flipped}), &node, object});
    }
    // A large queue (an initial send) gives its storage back.
    if (dirtyQueue_.capacity() > 4096)
        dirtyQueue_ = {};
    dirtyQueue_.clear();
    // Requeued here rather than in the loop above, since the queue is cleared after it;
    // dirtyCount_ was never lowered for these.
    for (const HostId& object : waiting) {
        nodes_.at(object).queued = true;
        dirtyQueue_.push_back(object);
    }
    // Mesh-key then object-id order: the keys are ranked once, then the nodes sorted by
    // rank and id.
    std::vector<MeshKey*> keys;
    for (const Binding& binding : bindings) {
        // SIZE_MAX marks a key as not yet collected, so a key shared by many bindings enters keys
        // once.
        binding.key->rank = SIZE_MAX;
    }
    for (const Binding& binding : bindings)
        if (binding.key->rank == SIZE_MAX) {
            binding.key->rank = 0;
            keys.push_back(binding.key);
        }
    std::sort(keys.begin(), keys.end(),
              [](const MeshKey* a, const MeshKey* b) { return a->text < b->text; });
    // Example: keys with text "b" and "a" get ranks 1 and 0, so every binding of "a" comes first;
    // the sort below then compares integers instead of strings.
    for (size_t i = 0; i < keys.size(); ++i) keys[i]->rank = i;
    std::sort(bindings.begin(), bindings.end(), [](const Binding& a, const Binding& b) {
        if (a.key->rank != b.key->rank)
            return a.key->rank < b.key->rank;
        return a.object < b.object;
    });
    return bindings;
}

// Binds every collectable dirty node, then erases keys left with no users. eventMutex_ is taken
// again here while onChangeBlockEnd already holds it on the same thread.
bool QzObjectObserver::runModelPhase() {
    std::lock_guard lock(eventMutex_);
    for (const Binding& binding : collectDirtyNodes()) bindNode(binding);
    // Keys that lost their last node during the phase stayed for the nodes bound after;
    // those still unused go now.
    std::lock_guard nodeLock(nodeMutex_);
    for (auto it = keys_.begin(); it != keys_.end();) {
        // Saved before eraseKey can remove the current element.
        const auto next = std::next(it);
        if (it->second.users == 0)
            eraseKey(it->second);
        it = next;
    }
    return true;
}

// Moves the node onto key, counting users. The object is rebuilt at most once per key per phase:
// the first binding clears stale, and the sorted order keeps a key's bindings together.
void QzObjectObserver::bindNode(const Binding& binding) {
    NodeRecord& node = *binding.node;
    MeshKey& key = *binding.key;
    const Tessellation& tessellation = tessellations_.at(node.tessellation);

    std::u16string removedKey;
    bool buildRef = false;
    {
        std::lock_guard lock(nodeMutex_);
        if (node.ref == &key) {
            buildRef = key.stale;
        } else {
            // The old key stays (unused) until the phase ends, as a later node may take it.
            if (node.ref && --node.ref->users == 0) {
                removedKey = node.ref->text;
                // Its renderer object is removed below, outside the lock; a node that takes this
                // key later in the phase sees users at zero and builds it anew.
                node.ref->stale = false;
            }
            buildRef = key.users == 0 || key.stale;
            ++key.users;
            node.ref = &key;
        }
        key.stale = false;
    }
    if (!removedKey.empty())
        vectorworks::removeObject(removedKey);

    const HostId& object = binding.object;
    // "object=<id> tessellation=<id>", the start of this node's traces.
    const auto traceNode = [&]() -> vectorworks::TraceText& {
        return traceText()
            .add("object=")
            .idPair(object.w0, object.w1)
            .add(" tessellation=")
            .idPair(node.tessellation.w0, node.tessellation.w1);
    };
    vectorworks::TraceText& text = traceNode()
                                       .add(" ref=")
                                       .quoted(key.text)
                                       .add(" buildRef=")
                                       .add(buildRef ? "1" : "0")
                                       .add(" flip=")
                                       .add(node.flipped ? "1" : "0")
                                       .add(" ");
    appendSlots(text, node.slots);
    traceBuilt("NODE_BIND");

    // Builds the shared object from copies of each subpart, since normals are rewritten for the
    // node's flip and uvs padded without touching the stored tessellation.
    if (buildRef) {
        const SlotMaterials noSlots;
        const SlotMaterials& slots = node.slots ? *node.slots : noSlots;
        vectorworks::beginObject(key.text, kIdentity, 0);
        auto* telemetry = vectorworks::getPluginContext().telemetry();
        for (size_t i = 0; i < tessellation.subParts.size(); ++i) {
            const SubPart& part = tessellation.subParts[i];
            std::vector<float> positions = part.positions;
            std::vector<float> normals = part.normals;
            std::vector<int32_t> indices = part.indices;
            std::vector<float> uvs = part.uvs;
            const size_t vertexCount = positions.size() / 3;
            // Missing texture coordinates become zeros, two per vertex, so addMesh reads a full uv
            // array.
            if (uvs.size() < 2 * vertexCount)
                uvs.resize(2 * vertexCount, 0.0f);
            // A subpart whose normal count differs from its positions ends the build: later
            // subparts are not added, though the object is still ended below.
            if (normals.size() != positions.size())
                break;
            computeTriangleNormals(positions, normals, indices, node.flipped);
            const std::u16string material = resolveSubpartMaterial(slots, i);
            const bool hasSlot = i < slots.size() && !slots[i].empty();
            vectorworks::TraceText& line =
                traceNode().add(" subpart=").number(i).add(" sourceMaterial=");
            if (hasSlot)
                line.idPair(slots[i].front().w0, slots[i].front().w1);
            else
                line.add("none");
            line.add(" qz=")
                .quoted(material)
                .add(" vertices=")
                .number(vertexCount)
                .add(" indices=")
                .number(indices.size());
            traceBuilt("TRIANGLE_MATERIAL");
            if (telemetry)
                vectorworks::CallGate::act(
                    [&] { telemetry->updateMaterialUvChannel(tessellation.uvChannelCount); });
            vectorworks::addMesh(material, static_cast<int32_t>(vertexCount), positions.data(),
                                 normals.data(), uvs.data(), static_cast<int32_t>(indices.size()),
                                 indices.data());
        }
        vectorworks::endObject();
    }
    // The instance's name: "w0/w1" of the object, in a buffer kept between nodes.
    char digits[48];
    // At most 20 digits fit before digits + 20, leaving room for the slash and the 20 digits of w1
    // within 48; for example w0 = 12, w1 = 5 give "12/5".
    char* end = std::to_chars(digits, digits + 20, object.w0).ptr;
    *end++ = '/';
    end = std::to_chars(end, digits + sizeof digits, object.w1).ptr;
    instanceName_.assign(digits, end);
    vectorworks::instanceObject(key.text, instanceName_, node.transform, 1);
    // Clears dirty; queued was already cleared by collectDirtyNodes.
    node.dirty = false;
}

}  // namespace Qz
