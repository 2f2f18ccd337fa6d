/*
 * Receives the host's scene-change operations and turns them into renderer updates at the end of
 * each change block. onEvent takes eventMutex_ and hands each enabled operation to a handler that
 * updates the tessellation, node, proxy, material and slot-list tables and queues affected nodes
 * with markDirty. onChangeBlockEnd then checks the connection, runs a material phase and the model
 * phase that binds queued nodes, and flushes the sync client, setting the pending flags again
 * whenever a step fails so a later block retries. nodeMutex_ also guards the links between nodes
 * and mesh keys. Traces carry the observer's session number.
 */
#include "vectorworks/object_observer.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

#include "QzPlugin/text_conversion.h"
#include "mu/debug.h"
#include "vectorworks/call_gate.h"
#include "vectorworks/host_sdk.h"
#include "vectorworks/material_record.h"
#include "vectorworks/material_trace.h"
#include "vectorworks/plugin_context.h"
#include "vectorworks/settings_file.h"
#include "vectorworks/sync_client.h"

namespace Qz {

using vectorworks::formatIdPair;
using vectorworks::formatQuoted;
namespace vgs = platform::vgs;

namespace {

// Shared by all observers; each construction takes the next value, starting at 1, so trace lines
// of successive observers stay apart.
std::atomic<uint64_t> sessionCounter{0};

std::u16string id(const HostId& value) {
    return formatIdPair(value.w0, value.w1);
}

// Decimal digits are ASCII, so copying each char into a char16_t converts them.
std::u16string count(uint64_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

std::u16string flag(bool value) {
    return value ? u"1" : u"0";
}

// The string-file key of an open-model code's message.
const char16_t* openModelMessageKey(int32_t code) {
    // Codes 4, 5 and 8 have their own keys; every other nonzero code, the only kind
    // checkConnection passes here, gets the generic key.
    switch (code) {
        case 4:
            return u"qz_busy";
        case 5:
            return u"qz_update";
        case 8:
            return u"qz_network_err";
        default:
            return u"qz_unknown_err";
    }
}

}  // namespace

std::u16string formatObjectId(const HostId& value) {
    return id(value);
}

// Sign of the determinant of the upper-left 3x3 part; translation is ignored. Example: a scale of
// -1 on one axis gives -1, so the node counts as mirrored and its key and normals use the flipped
// form.
bool isMirrored(const vgs::Matrix4& m) {
    const double determinant = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    return determinant < 0;
}

// Copies row r, column c to index 4r + c, narrowing each double to float.
vectorworks::Matrix16 toMatrix16(const vgs::Matrix4& matrix) {
    vectorworks::Matrix16 out{};
    for (size_t r = 0; r < 4; ++r)
        for (size_t c = 0; c < 4; ++c) out[4 * r + c] = static_cast<float>(matrix[r][c]);
    return out;
}

// Multiplies and xor-shifts both words so ids differing only in w1 still spread across the index.
uint64_t QzObjectObserver::NodeTable::ByObject::hash(const HostId& id) {
    uint64_t h = id.w0 ^ (id.w1 * 0x9E3779B97F4A7C15ull);
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 32);
}

QzObjectObserver::NodeRecord* QzObjectObserver::NodeTable::find(const HostId& object) const {
    Entry* entry = index_.find(object);
    return entry ? &entry->record : nullptr;
}

// Entries are allocated one by one, so a record keeps its address until erased; the model phase's
// Binding pointers rely on that. The unique_ptr frees the entry if insert throws and gives it up
// only once the index holds the pointer.
QzObjectObserver::NodeRecord& QzObjectObserver::NodeTable::operator[](const HostId& object) {
    if (NodeRecord* found = find(object))
        return *found;
    auto entry = std::make_unique<Entry>(Entry{object, {}});
    index_.insert(entry.get());
    return entry.release()->record;
}

// Unlike operator[], never inserts: a missing object throws std::out_of_range.
QzObjectObserver::NodeRecord& QzObjectObserver::NodeTable::at(const HostId& object) const {
    NodeRecord* found = find(object);
    if (!found)
        throw std::out_of_range("no node for the object");
    return *found;
}

void QzObjectObserver::NodeTable::erase(const HostId& object) {
    Entry* entry = index_.find(object);
    if (!entry)
        return;
    index_.erase(entry);
    delete entry;
}

// Deletes each entry before clearing the index, which holds only raw pointers.
void QzObjectObserver::NodeTable::clear() {
    index_.forEach([](Entry* entry) { delete entry; });
    index_.clear();
}

// Takes the next session number before the first trace, so OBSERVER_START already carries it.
QzObjectObserver::QzObjectObserver() : session_(++sessionCounter) {
    trace("OBSERVER_START", u"log=" + formatQuoted(vectorworks::traceLogPath()));
}

QzObjectObserver::~QzObjectObserver() {
    std::lock_guard lock(eventMutex_);
    try {
        trace("OBSERVER_END", u"materials=" + count(materials_.size()) + u" nodes=" +
                                  count(nodes_.size()) + u" tessellations=" +
                                  count(tessellations_.size()));
        // Only as a call that may act: a stopped link's observer that goes late (its last
        // holder a call that outlasted the stop) leaves what a newer link holds alone.
        vectorworks::CallGate::act([] { dropSharedProxies(); });
        // The link stops with its trail complete in the file.
        vectorworks::flushTraceLog();
    } catch (...) {
        // A destructor reports nothing; the maps go with the object.
    }
}

void QzObjectObserver::trace(const char* event, const std::u16string& text) const {
    vectorworks::writeTraceEvent(session_, event, text);
}

void QzObjectObserver::traceBuilt(const char* event) const {
    vectorworks::writeTraceEvent(session_, event, traceText_.view());
}

// Appends, for example, "slots=[0:none,1:<id>+<id>]": each slot's index, then its materials joined
// by '+'; a null list gives "slots=[]".
void QzObjectObserver::appendSlots(vectorworks::TraceText& text, const SlotMaterials* slots) const {
    text.add("slots=[");
    for (size_t i = 0; slots && i < slots->size(); ++i) {
        if (i > 0)
            text.add(",");
        text.number(i).add(":");
        const std::vector<HostId>& slot = (*slots)[i];
        if (slot.empty())
            text.add("none");
        for (size_t j = 0; j < slot.size(); ++j) {
            if (j > 0)
                text.add("+");
            text.idPair(slot[j].w0, slot[j].w1);
        }
    }
    text.add("]");
}

// Interns slot lists with a reference count, so equal lists share one stored copy whose address
// serves as the handle. An empty list is not stored and gives nullptr.
const SlotMaterials* QzObjectObserver::acquireSlots(const SlotMaterials& slots) {
    if (slots.empty())
        return nullptr;
    const auto it = slotLists_.try_emplace(slots, 0).first;
    ++it->second;
    return &it->first;
}

// Drops one reference and erases the list at zero; nullptr, the handle of an empty list, is
// ignored.
void QzObjectObserver::releaseSlots(const SlotMaterials* slots) {
    if (!slots)
        return;
    const auto it = slotLists_.find(*slots);
    if (it != slotLists_.end() && --it->second == 0)
        slotLists_.erase(it);
}

// dirty is always set, but queued keeps the object from entering dirtyQueue_ twice; dirtyCount_
// counts queued nodes and sizes the reserve in collectDirtyNodes.
void QzObjectObserver::markDirty(const HostId& object, NodeRecord& node) {
    node.dirty = true;
    if (node.queued)
        return;
    node.queued = true;
    ++dirtyCount_;
    dirtyQueue_.push_back(object);
}

size_t QzObjectObserver::tessellationCount() const {
    std::lock_guard lock(eventMutex_);
    return tessellations_.size();
}

size_t QzObjectObserver::nodeCount() const {
    std::lock_guard lock(eventMutex_);
    return nodes_.size();
}

size_t QzObjectObserver::materialCount() const {
    std::lock_guard lock(eventMutex_);
    return materials_.size();
}

// Copies a snapshot under both locks: no proxy gives a zero HostId, no slot list an empty one, and
// an unbound node an empty ref.
bool QzObjectObserver::findNode(const HostId& object, Node& node) const {
    std::lock_guard lock(eventMutex_);
    const NodeRecord* found = nodes_.find(object);
    if (!found)
        return false;
    const NodeRecord& record = *found;
    std::lock_guard nodeLock(nodeMutex_);
    node.tessellation = record.tessellation;
    node.object = object;
    const auto proxy = proxies_.find(object);
    node.proxy = proxy == proxies_.end() ? HostId{} : proxy->second;
    node.slotMaterials = record.slots ? *record.slots : SlotMaterials{};
    node.ref = record.ref ? record.ref->text : std::u16string();
    node.transform = record.transform;
    node.dirty = record.dirty;
    node.flipped = record.flipped;
    return true;
}

// Scans every node, so its cost grows with the scene.
std::set<HostId> QzObjectObserver::keyUsers(const std::u16string& key) const {
    std::lock_guard lock(eventMutex_);
    std::lock_guard nodeLock(nodeMutex_);
    std::set<HostId> users;
    nodes_.forEach([&](const HostId& object, const NodeRecord& node) {
        if (node.ref && node.ref->text == key)
            users.insert(object);
    });
    return users;
}

void QzObjectObserver::onEvent(platform::host::Operation& operation) {
    std::lock_guard lock(eventMutex_);
    try {
        handle(operation);
    } catch (const std::exception& error) {
        // The host's callback must not see an exception: what was not sent stays
        // pending for the next change block.
        pending_ = true;
        mu::DebugPrint("object observer: event %d failed: %s\n", operation.type, error.what());
    } catch (...) {
        pending_ = true;
        mu::DebugPrint("object observer: event %d failed\n", operation.type);
    }
}

void QzObjectObserver::handle(const platform::host::Operation& operation) {
    // Disabled events change nothing, not even pending_. Every other event except the block end
    // marks work pending, even one whose data is null and is otherwise skipped.
    if (!isEventEnabled(*this, operation.type))
        return;
    if (operation.type != vgs::kChangeBlockEnd)
        pending_ = true;
    const void* data = operation.data;
    switch (operation.type) {
        case vgs::kChangeBlockEnd:
            onChangeBlockEnd(false);
            break;
        case vgs::kTessellationAdd:
            if (data)
                onTessellationAdd(*static_cast<const vgs::TessellationEvent*>(data));
            break;
        case vgs::kTessellationRemove:
            if (data)
                onTessellationRemove(*static_cast<const vgs::TessellationEvent*>(data));
            break;
        case vgs::kTessellationModify:
            if (data)
                onTessellationModify(*static_cast<const vgs::TessellationModifyEvent*>(data));
            break;
        case vgs::kObjectAdd:
            if (data)
                onObjectAdd(*static_cast<const vgs::ObjectAddEvent*>(data));
            break;
        case vgs::kObjectRemove:
            if (data)
                onObjectRemove(*static_cast<const vgs::ObjectRemoveEvent*>(data));
            // Set even without data, so the next block end runs the model phase.
            sceneDirty_ = true;
            break;
        case vgs::kObjectModifyTransform:
            if (data)
                onObjectTransform(*static_cast<const vgs::ObjectTransformEvent*>(data));
            break;
        case vgs::kObjectModifyMaterial:
            if (data)
                onObjectMaterial(*static_cast<const vgs::ObjectMaterialEvent*>(data));
            break;
        case vgs::kMaterialAdd:
            if (data)
                onMaterialAdd(*static_cast<const vgs::MaterialAddEvent*>(data));
            break;
        case vgs::kMaterialModify:
            if (data)
                onMaterialModify(*static_cast<const vgs::MaterialModifyEvent*>(data));
            break;
        default:
            break;
    }
}

void QzObjectObserver::onTessellationAdd(const vgs::TessellationEvent& event) {
    // Adds the entry or resets it to no geometry; waiting nodes can then bind, with an empty
    // object until a modify event brings subparts.
    tessellations_[event.tessellation] = Tessellation{};
    trace("TESSELLATION_ADD", u"tessellation=" + id(event.tessellation));
}

// Flattens each subpart into float xyz triples, index lists and the first uv channel's pairs;
// uvChannelCount keeps the largest channel count over subparts, capped at INT32_MAX. The geometry
// replaces the old one, then every node on this tessellation is queued and its key marked stale so
// bindNode rebuilds it.
void QzObjectObserver::onTessellationModify(const vgs::TessellationModifyEvent& event) {
    Tessellation tessellation;
    tessellation.subParts.reserve(event.subParts.size());
    uint64_t vertices = 0;
    uint64_t indices = 0;
    for (const vgs::SubPart& source : event.subParts) {
        SubPart& part = tessellation.subParts.emplace_back();
        part.positions.reserve(3 * source.positions.size());
        for (const vgs::Point3& p : source.positions)
            part.positions.insert(
                part.positions.end(),
                {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
        part.normals.reserve(3 * source.normals.size());
        for (const vgs::Point3& n : source.normals)
            part.normals.insert(
                part.normals.end(),
                {static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z)});
        part.indices.reserve(3 * source.triangles.size());
        for (const auto& triangle : source.triangles)
            part.indices.insert(part.indices.end(), triangle.begin(), triangle.end());
        if (!source.uvChannels.empty()) {
            part.uvs.reserve(2 * source.uvChannels.front().size());
            for (const vgs::Point2& uv : source.uvChannels.front())
                part.uvs.insert(part.uvs.end(),
                                {static_cast<float>(uv.x), static_cast<float>(uv.y)});
        }
        tessellation.uvChannelCount = std::max<int32_t>(
            tessellation.uvChannelCount,
            static_cast<int32_t>(std::min<size_t>(source.uvChannels.size(), INT32_MAX)));
        vertices += part.positions.size() / 3;
        indices += part.indices.size();
    }
    const size_t subParts = tessellation.subParts.size();
    const int32_t uvChannels = tessellation.uvChannelCount;
    tessellations_[event.tessellation] = std::move(tessellation);
    trace("TESSELLATION_MODIFY", u"tessellation=" + id(event.tessellation) + u" subparts=" +
                                     count(subParts) + u" vertices=" + count(vertices) +
                                     u" indices=" + count(indices) + u" uvChannels=" +
                                     count(static_cast<uint64_t>(uvChannels)));

    std::lock_guard lock(nodeMutex_);
    nodes_.forEach([&](const HostId& object, NodeRecord& node) {
        if (node.tessellation != event.tessellation)
            return;
        markDirty(object, node);
        if (node.ref)
            node.ref->stale = true;
    });
}

void QzObjectObserver::onTessellationRemove(const vgs::TessellationEvent& event) {
    // Erased first, so nodes of this tessellation that are still queued wait in collectDirtyNodes
    // until it is added again.
    tessellations_.erase(event.tessellation);
    std::set<std::u16string> removed;
    {
        std::lock_guard lock(nodeMutex_);
        std::set<MeshKey*> keys;
        nodes_.forEach([&](const HostId&, const NodeRecord& node) {
            if (node.tessellation == event.tessellation && node.ref)
                keys.insert(node.ref);
        });
        // Every node bound to such a key loses it, whatever its tessellation is now.
        nodes_.forEach([&](const HostId&, NodeRecord& node) {
            if (node.ref && keys.contains(node.ref))
                node.ref = nullptr;
        });
        // The keys are erased outright, so their users counts need no lowering; the renderer
        // objects are removed after nodeMutex_ is released.
        for (MeshKey* key : keys) {
            removed.insert(key->text);
            eraseKey(*key);
        }
    }
    for (const std::u16string& key : removed) vectorworks::removeObject(key);
}

// Creates the record if needed and points it at its tessellation. A nonzero proxy is stored, a
// zero one drops any earlier proxy. The node is queued only if its record is already dirty;
// transform and material events queue it otherwise.
void QzObjectObserver::onObjectAdd(const vgs::ObjectAddEvent& event) {
    NodeRecord& node = nodes_[event.object];
    node.tessellation = event.tessellation;
    if (event.proxy != HostId{})
        proxies_[event.object] = event.proxy;
    else
        proxies_.erase(event.object);
    if (node.dirty)
        markDirty(event.object, node);
    traceText()
        .add("object=")
        .idPair(event.object.w0, event.object.w1)
        .add(" tessellation=")
        .idPair(event.tessellation.w0, event.tessellation.w1)
        .add(" proxy=")
        .idPair(event.proxy.w0, event.proxy.w1);
    traceBuilt("OBJECT_ADD");
}

void QzObjectObserver::onObjectTransform(const vgs::ObjectTransformEvent& event) {
    NodeRecord& node = nodes_[event.object];
    node.transform = toMatrix16(event.matrix);
    // The flip flag is part of the key, so a change of mirroring moves the node to another key at
    // its next bind.
    node.flipped = isMirrored(event.matrix);
    markDirty(event.object, node);
}

void QzObjectObserver::onObjectMaterial(const vgs::ObjectMaterialEvent& event) {
    NodeRecord& node = nodes_[event.object];
    // Acquired before the old list is released: when both are equal with one reference, the count
    // goes 1, 2, 1 instead of reaching zero and erasing the copy node.slots points to.
    const SlotMaterials* slots = acquireSlots(event.slots);
    releaseSlots(node.slots);
    node.slots = slots;
    markDirty(event.object, node);
    vectorworks::TraceText& text =
        traceText().add("object=").idPair(event.object.w0, event.object.w1);
    appendSlots(text.add(" "), slots);
    traceBuilt("OBJECT_MATERIAL");
}

// Unlike bindNode, which defers, the last user here erases its key at once. The queue entry stays;
// collectDirtyNodes skips it once the record is gone, so dirtyCount_ is lowered here instead.
void QzObjectObserver::onObjectRemove(const vgs::ObjectRemoveEvent& event) {
    NodeRecord* found = nodes_.find(event.object);
    if (!found)
        return;
    NodeRecord& node = *found;
    std::u16string removedKey;
    {
        std::lock_guard lock(nodeMutex_);
        if (node.ref && --node.ref->users == 0) {
            removedKey = node.ref->text;
            eraseKey(*node.ref);
        }
    }
    if (node.queued)
        --dirtyCount_;
    releaseSlots(node.slots);
    nodes_.erase(event.object);
    proxies_.erase(event.object);
    vectorworks::removeObject(formatObjectId(event.object));
    if (!removedKey.empty())
        vectorworks::removeObject(removedKey);
}

void QzObjectObserver::onMaterialAdd(const vgs::MaterialAddEvent& event) {
    // Makes the next block end run a material phase.
    materialPending_ = true;
    // Two materials whose cleaned names collide get distinct renderer names, so neither
    // overwrites the other's renderer material or texture files.
    const std::u16string name = uniqueMaterialName(
        QzPlugin::fromUtf8(vectorworks::sanitizeFileName(event.name)),
        [&](const std::u16string& candidate) {
            // A candidate collides only with another material's name, so a material added again
            // keeps its own name.
            return std::any_of(materials_.begin(), materials_.end(), [&](const auto& entry) {
                return entry.first != event.material && entry.second.name == candidate;
            });
        });
    materials_[event.material] = MaterialEntry{name, event.proxy};
    trace("MATERIAL_ADD", u"material=" + id(event.material) + u" proxy=" + id(event.proxy) +
                              u" raw=" + formatQuoted(QzPlugin::fromUtf8(event.name)) + u" qz=" +
                              formatQuoted(name));
}

// Called from handle, it relocks eventMutex_ already held by onEvent. The atomic flags are read
// and cleared up front and set again on each failed step. Example: a block adding only a material
// to a populated scene has materialPending set, no dirty nodes and no sceneDirty, so the material
// phase finalizes and the model phase is skipped; with dirty nodes as well, the material phase
// does not finalize and the model phase sends the final data.
void QzObjectObserver::onChangeBlockEnd(bool forced) {
    std::lock_guard eventLock(eventMutex_);
    const uint64_t block = ++blockCounter_;
    const bool initial = initialSend_.load();
    const bool pending = pending_.exchange(false);
    const bool materialPending = materialPending_.exchange(false);
    const bool sceneDirty = sceneDirty_;
    const auto dirtyNodes = static_cast<uint64_t>(dirtyCount_);
    trace("CHANGE_BLOCK_END_BEGIN",
          u"block=" + count(block) + u" materials=" + count(materials_.size()) + u" nodes=" +
              count(nodes_.size()) + u" tessellations=" + count(tessellations_.size()) +
              u" dirtyNodes=" + count(dirtyNodes) + u" pending=" + flag(pending) +
              u" materialPending=" + flag(materialPending) + u" sceneDirty=" + flag(sceneDirty) +
              u" initial=" + flag(initial) + u" forced=" + flag(forced));

    // Nothing changed and no initial or forced send is due: only the pending light proxies are
    // released.
    if (!pending && !sceneDirty && !initial && !forced) {
        trace("CHANGE_BLOCK_END_SKIP", u"reason=no_pending_changes");
        releasePendingLightProxies();
        return;
    }
    if (!checkConnection()) {
        pending_ = true;
        if (materialPending)
            materialPending_ = true;
        return;
    }
    const bool continueWithModel = dirtyNodes > 0 || sceneDirty;
    const bool nonEmpty = !nodes_.empty() || !tessellations_.empty();
    if (materialPending) {
        // Finalizing here needs a non-empty scene and no model work; otherwise the model phase
        // sends the final data.
        const bool finalize = nonEmpty && !continueWithModel;
        trace("MATERIAL_PHASE_BEGIN", u"block=" + count(block) + u" continueWithModel=" +
                                          flag(continueWithModel) + u" finalize=" + flag(finalize));
        if (!syncData(finalize)) {
            pending_ = true;
            materialPending_ = true;
            return;
        }
        if (finalize)
            initialSend_ = false;
        // Checked again before the model phase; a failure here leaves materialPending_ cleared,
        // since the material data was already sent.
        if (continueWithModel && !checkConnection()) {
            pending_ = true;
            return;
        }
    }
    // The model phase also follows a material phase that could not finalise (an empty
    // scene), so that the first block always ends the initial send.
    if (!materialPending || continueWithModel || !nonEmpty) {
        trace("MODEL_PHASE_BEGIN", u"block=" + count(block) + u" empty=" + flag(!nonEmpty));
        runModelPhase();
        // Always sends with finalize, so a model phase ends the initial send even when the
        // material phase did not.
        if (!syncData(true)) {
            pending_ = true;
            return;
        }
        initialSend_ = false;
    }
    releasePendingLightProxies();
}

// openModel returns 0 for success; any other code is traced and reported through its message key.
bool QzObjectObserver::checkConnection() {
    std::lock_guard eventLock(eventMutex_);
    const int32_t code = vectorworks::openModel();
    const std::string text = std::to_string(code);
    trace("CONNECTION_RESULT", u"result=" + std::u16string(text.begin(), text.end()));
    if (code == 0)
        return true;
    reportFailure(openModelMessageKey(code));
    return false;
}

void QzObjectObserver::reportFailure(const std::u16string& key) {
    // The text is looked up first: the host is never called with the gate held, and a
    // lookup that waits for the host's main thread cannot hold off the stop running there.
    const std::u16string text = vectorworks::host_sdk::toolString(key);
    // A call of a stopped link reports nothing: the link it served is gone, and the
    // worker's request would stop whatever link runs by then.
    vectorworks::CallGate::act([&] {
        auto& context = vectorworks::getPluginContext();
        context.postMessage(text);
        if (initialSend_.load())
            context.markInitialSendFailed();
    });
}

// Flushes the sync client; only a final send clears sceneDirty_ and marks the initial send
// finished. A failed flush reports the network message and leaves the caller to set the pending
// flags.
bool QzObjectObserver::syncData(bool finalize) {
    std::lock_guard eventLock(eventMutex_);
    const uint64_t send = ++sendCounter_;
    trace("SYNC_DATA_BEGIN", u"send=" + count(send) + u" materials=" + count(materials_.size()) +
                                 u" nodes=" + count(nodes_.size()) + u" tessellations=" +
                                 count(tessellations_.size()) + u" finalize=" + flag(finalize));
    if (!vectorworks::flushSyncClient()) {
        trace("SYNC_DATA_FAILED", u"send=" + count(send) + u" finalize=" + flag(finalize));
        reportFailure(u"qz_network_err");
        return false;
    }
    trace("SYNC_DATA_END", u"send=" + count(send) + u" finalize=" + flag(finalize));
    if (!finalize)
        return true;
    sceneDirty_ = false;
    // Only the running link's send ends the wait of its start.
    vectorworks::CallGate::act([&] {
        auto& context = vectorworks::getPluginContext();
        context.markInitialSendFinished();
        if (auto* telemetry = context.telemetry()) {
            telemetry->setMeshNumber(static_cast<int32_t>(tessellations_.size()));
            // Instances are counted as nodes beyond one per tessellation: 10 nodes on 4
            // tessellations report 6.
            telemetry->setInstanceNumber(static_cast<int32_t>(nodes_.size()) -
                                         static_cast<int32_t>(tessellations_.size()));
        }
    });
    return true;
}

}  // namespace Qz
