// The object observer: the geometry side of the live link. It keeps what the host's
// graphics system reports about tessellations, objects and materials as plain records,
// marks what changed and, at the end of each change block, sends the changes to the
// renderer through the sync-client wrappers: first the materials, then the dirty objects.
//
// Objects that place the same tessellation with the same slot materials and handedness
// share one renderer object named by a mesh key; each object becomes an instance of it
// under its own name ("w0/w1" of its id) and transform. A key's mesh is built when the
// key is new or a tessellation change made it stale, and removed when its last object
// leaves it.
//
// Events arrive on the host's graphics-system thread; the listener creates and destroys
// observers on the main thread. Every public operation takes the event mutex, so a
// destruction or a query waits for an event being handled. Nothing thrown leaves
// onEvent.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mu/pointer_index.h"
#include "platform/graphics_events.h"
#include "vectorworks/material_trace.h"
#include "vectorworks/qz_observer.h"
#include "vectorworks/sync_client.h"

namespace Qz {

// Per material slot, the slot's material ids in order.
using SlotMaterials = std::vector<std::vector<HostId>>;

// One sub-part of a tessellation, narrowed to float.
struct SubPart {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<float> normals;    // x, y, z per vertex
    std::vector<int32_t> indices;  // three per triangle
    std::vector<float> uvs;        // u, v per vertex of the first channel; may be empty
};

struct Tessellation {
    std::vector<SubPart> subParts;
    int32_t uvChannelCount = 0;  // the largest channel count of any sub-part
};

// What the observer holds of one placed object, as findNode reports it.
struct Node {
    HostId tessellation;
    HostId object;
    HostId proxy;
    SlotMaterials slotMaterials;
    std::u16string ref;  // the mesh key this node is bound to; empty until bound
    // The matrix as it is sent (element [r][c] at 4r + c, narrowed to float).
    vectorworks::Matrix16 transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool dirty = true;
    bool flipped = false;  // the transform mirrors
};

struct MaterialEntry {
    std::u16string name;  // the renderer's material name
    HostId proxy;
};

// "w0/w1" of an id, both unsigned decimal.
std::u16string formatObjectId(const HostId& id);
// Whether the upper-left 3x3 part of the matrix has a negative determinant.
bool isMirrored(const platform::vgs::Matrix4& matrix);
// The matrix as the wrappers take it: element [r][c] at 4r + c, narrowed to float.
vectorworks::Matrix16 toMatrix16(const platform::vgs::Matrix4& matrix);
// The mesh key of a tessellation placed with these slot materials and handedness:
// "<tessellation>/normal/materials" ("/flipped/..." when mirrored), then per slot
// "/slot" followed by "_none" or "_<w0>_<w1>" for each material id.
std::u16string buildMeshKey(const HostId& tessellation, const SlotMaterials& slots, bool flipped);
// Checks the vertex normals of one sub-part against the triangle winding, in place:
// each vertex is judged once, against the first triangle that uses it. For a mirrored
// node a normal facing away from the face is negated; otherwise only one pointing
// exactly against it. Sub-parts of four vertices or fewer, or without a triangle, are
// left alone; indices outside the vertex range are skipped.
void computeTriangleNormals(const std::vector<float>& positions, std::vector<float>& normals,
                            const std::vector<int32_t>& indices, bool flipped);

class QzObjectObserver : public IQzObserver {
public:
    // Takes the next trace session number and traces the start.
    QzObjectObserver();
    // Waits for an event being handled, traces the end, waits for the trail to be in its
    // file (at most 30 s) and drops the records.
    ~QzObjectObserver() override;
    QzObjectObserver(const QzObjectObserver&) = delete;
    QzObjectObserver& operator=(const QzObjectObserver&) = delete;

    // Handles one graphics-system event whose bit is enabled. Sends at a change-block
    // end when something changed (always for the first one). Never throws.
    void onEvent(platform::host::Operation& operation) override;

    // The change-block end; forced sends even when nothing is pending.
    void onChangeBlockEnd(bool forced);
    // Asks the renderer to open the model; true when it did. Otherwise posts the
    // code's message to the plug-in context's worker (and, before the first finished
    // send, marks the initial send failed so a waiting start ends and stops the link).
    bool checkConnection();
    // One send of what the connector holds; finalize marks the initial send finished
    // and updates the usage counters. A send that did not reach the renderer whole
    // posts "qz_network_err" (and, before the first finished send, marks the initial
    // send failed) and gives false; what it held stays queued in the connector. A call
    // of a stopped link (vectorworks::CallGate) marks and posts nothing.
    bool syncData(bool finalize);
    // Posts the message of key to the plug-in context's worker and, before the first
    // finished send, marks the initial send failed; nothing for a call of a stopped link.
    void reportFailure(const std::u16string& key);

    // The model phase: binds every dirty node, in mesh-key then object-id order.
    bool runModelPhase();
    // The renderer material name of sub-part index: the first material of that slot
    // when it is known, else "No Material".
    std::u16string resolveSubpartMaterial(const SlotMaterials& slots, size_t index) const;

    // Queries, for the listener and tests.
    uint64_t session() const { return session_; }
    size_t tessellationCount() const;
    size_t nodeCount() const;
    size_t materialCount() const;
    bool isPending() const { return pending_.load(); }
    bool isMaterialPending() const { return materialPending_.load(); }
    bool isInitialSend() const { return initialSend_.load(); }
    // Copies of a node and of the users of a key; false / empty when absent.
    bool findNode(const HostId& object, Node& node) const;
    std::set<HostId> keyUsers(const std::u16string& key) const;

private:
    void handle(const platform::host::Operation& operation);
    void onTessellationAdd(const platform::vgs::TessellationEvent& event);
    void onTessellationRemove(const platform::vgs::TessellationEvent& event);
    void onTessellationModify(const platform::vgs::TessellationModifyEvent& event);
    void onObjectAdd(const platform::vgs::ObjectAddEvent& event);
    void onObjectRemove(const platform::vgs::ObjectRemoveEvent& event);
    void onObjectTransform(const platform::vgs::ObjectTransformEvent& event);
    void onObjectMaterial(const platform::vgs::ObjectMaterialEvent& event);
    void onMaterialAdd(const platform::vgs::MaterialAddEvent& event);
    // Hands the material to the connector at once (defined in material_modify.cpp).
    void onMaterialModify(const platform::vgs::MaterialModifyEvent& event);

    // A mesh key: its text, built once, and the nodes bound to it.
    struct MeshKey;
    // What a mesh key is made of; slot lists are shared, so equal lists are one pointer.
    struct KeyParts {
        HostId tessellation;
        const SlotMaterials* slots;  // null for no slots
        bool flipped;
        friend auto operator<=>(const KeyParts&, const KeyParts&) = default;
    };
    struct MeshKey {
        KeyParts parts;
        std::u16string text;
        size_t users = 0;    // nodes bound to the key
        bool stale = false;  // a tessellation change made its renderer object stale
        size_t rank = 0;     // its place among the keys of one model phase
    };
    // One placed object as it is kept: slot lists and keys shared with the other nodes.
    struct NodeRecord {
        HostId tessellation;
        const SlotMaterials* slots = nullptr;  // null for no slots
        MeshKey* ref = nullptr;                // the key bound to; null until bound
        vectorworks::Matrix16 transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        bool dirty = true;
        bool flipped = false;
        bool queued = false;  // in dirtyQueue_
    };
    // The nodes by object id: each object's id and record in one heap block, found
    // through a hash index (a std::map would add a tree node's pointers to each). Records
    // stay where they are until erased.
    class NodeTable {
    public:
        NodeTable() = default;
        ~NodeTable() { clear(); }
        NodeTable(const NodeTable&) = delete;
        NodeTable& operator=(const NodeTable&) = delete;

        // The record of the object, or null.
        NodeRecord* find(const HostId& object) const;
        // The record of the object, added when absent.
        NodeRecord& operator[](const HostId& object);
        // The record of the object, which must be there (std::out_of_range otherwise).
        NodeRecord& at(const HostId& object) const;
        void erase(const HostId& object);
        void clear();
        size_t size() const { return index_.size(); }
        bool empty() const { return index_.empty(); }
        // Calls f(const HostId&, NodeRecord&) for every node, in no particular order.
        template <class F>
        void forEach(F&& f) const {
            index_.forEach([&](Entry* entry) { f(std::as_const(entry->object), entry->record); });
        }

    private:
        struct Entry {
            HostId object;
            NodeRecord record;
        };
        struct ByObject {
            static const HostId& key(const Entry& entry) { return entry.object; }
            static uint64_t hash(const HostId& id);
        };
        mu::PointerIndex<Entry, ByObject> index_;
    };
    // A dirty node of a model phase with its key.
    struct Binding {
        MeshKey* key;
        NodeRecord* node;
        HostId object;
    };

    // The shared copy of a slot list (null for an empty one), with one more user.
    const SlotMaterials* acquireSlots(const SlotMaterials& slots);
    void releaseSlots(const SlotMaterials* slots);
    // The key of the parts, made (its text built) when new.
    MeshKey& keyOf(const KeyParts& parts);
    // Forgets a key that no node is bound to any more. Needs nodeMutex_.
    void eraseKey(MeshKey& key);
    void markDirty(const HostId& object, NodeRecord& node);
    std::vector<Binding> collectDirtyNodes();
    void bindNode(const Binding& binding);
    void trace(const char* event, const std::u16string& text) const;
    // The trace text under construction: cleared, then filled by the caller.
    vectorworks::TraceText& traceText() const { return traceText_.clear(); }
    void traceBuilt(const char* event) const;
    void appendSlots(vectorworks::TraceText& text, const SlotMaterials* slots) const;

    // The process-wide proxy collections the object observer owns a share of: emptied
    // when it goes (dropSharedProxies; not when it goes as a call of a stopped link, see
    // vectorworks::CallGate) and at the end of each change block
    // (releasePendingLightProxies). Defined beside the proxies.
    static void dropSharedProxies();
    static void releasePendingLightProxies();

    std::map<HostId, Tessellation> tessellations_;
    NodeTable nodes_;
    // The proxies of the nodes placed with one; most have none, so the records do not
    // carry it.
    std::map<HostId, HostId> proxies_;
    // The nodes whose dirty flag was set, so that a block touching one object need not
    // walk every node; an entry whose node went (or was queued again) is skipped.
    std::vector<HostId> dirtyQueue_;
    size_t dirtyCount_ = 0;  // nodes with their queued flag set
    std::map<HostId, MaterialEntry> materials_;
    // The slot lists in use, each with its count of nodes and keys that use it.
    std::map<SlotMaterials, size_t> slotLists_;
    std::map<KeyParts, MeshKey> keys_;
    // Held for the whole handling of an event, sends included. Recursive so that the
    // public operations can also be called from inside an event.
    mutable std::recursive_mutex eventMutex_;
    // Guards keys_ and the nodes' ref fields; taken inside eventMutex_.
    mutable std::mutex nodeMutex_;
    mutable vectorworks::TraceText traceText_;
    std::u16string instanceName_;  // the name of the node being bound
    std::atomic<bool> pending_{false};
    std::atomic<bool> materialPending_{false};
    std::atomic<bool> initialSend_{true};
    bool sceneDirty_ = false;
    uint64_t blockCounter_ = 0;
    uint64_t sendCounter_ = 0;
    const uint64_t session_;
};

}  // namespace Qz
