/*
 * Adapters that take a host's objects (begin with a name, matrix and visibility; add parts; end),
 * instances and removals, and pass them on as scene meshes. MaxAdapter collects one Part per
 * material and, at endObject, adds or updates one cached mesh per part and records the instances
 * it makes under the object's name. RezaDiveAdapter builds one ms::Mesh per object in a slot kept
 * for each adapter and calling thread. It hands the mesh to the entity manager or, with the link
 * flag set, refines it and feeds its sub-meshes back through the MaxAdapter path under mutex_.
 * Parts are checked by checkPart before any array is read.
 */
#include "QzPlugin/adapters.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <iostream>
#include <utility>

#include "QzPlugin/model_utils.h"
#include "QzPlugin/qz_reza_dive.h"
#include "QzPlugin/qz_sync.h"
#include "QzPlugin/text_conversion.h"
#include "ms/entity_converter.h"
#include "ms/mesh.h"
#include "ms/shared_text.h"
#include "mu/kernels/transform.h"
#include "mu/parallel.h"
#include "mu/vector_math.h"

namespace QzPlugin {

namespace {

// Column-major identity, used as the mesh transform when the real matrix is kept for baking
// instead.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Takes 16 floats as four groups of four, group c becoming out.m[c], so the input is read column
// by column.
mu::float4x4 toFloat4x4(const float m[16]) {
    mu::float4x4 out;
    for (int c = 0; c < 4; ++c) out.m[c] = {m[4 * c], m[4 * c + 1], m[4 * c + 2], m[4 * c + 3]};
    return out;
}

mu::float3 cross(const mu::float4& a, const mu::float4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The native scene's axes: (x, y, z) -> (-z, -x, y).
mu::float3 toNativeAxes(const mu::float3& v) {
    return {-v.z, -v.x, v.y};
}

mu::float3 xyz(const mu::float4& v) {
    return {v.x, v.y, v.z};
}

// "/" and the UTF-8 of the name: the path of an object's entity. Plain ASCII names, the
// usual case, are copied without a conversion.
std::string entityPath(const std::u16string& name) {
    // Every byte starts as '/', so index 0 already holds the separator and the fast path only
    // fills 1..n.
    std::string path(1 + name.size(), '/');
    for (size_t i = 0; i < name.size(); ++i) {
        // A non-ASCII or NUL unit abandons the byte copy and converts the whole name, e.g. u"Box"
        // stays on the fast path as "/Box".
        if (name[i] >= 0x80 || name[i] == 0) {
            path.assign(1, '/');
            path += toUtf8(name);
            return path;
        }
        path[1 + i] = static_cast<char>(name[i]);
    }
    return path;
}

// Diagnostics only go to the standard error stream; callers return right after, so nothing of the
// part is added.
void reportDropped(const std::u16string& object, const std::u16string& material,
                   const std::string& why) {
    std::cerr << "Adapter: dropped a part of \"" << toUtf8(object) << "\" with material \""
              << toUtf8(material) << "\": " << why << "\n";
}

// Checks a part before anything reads its arrays; false, with a diagnostic, when it must
// be dropped. vertexCount and indexCount are above 0 here; indices may be null (a soup).
bool checkPart(const std::u16string& object, const std::u16string& material, int64_t vertexCount,
               const float* positions, const float* normals, bool normalsRequired,
               int64_t indexCount, const int32_t* indices) {
    if (!positions) {
        reportDropped(object, material, "no positions");
        return false;
    }
    if (normalsRequired && !normals) {
        reportDropped(object, material, "no normals");
        return false;
    }
    // A soup has no indices to check; its vertex count alone bounds what is read.
    if (!indices)
        return true;
    if (indexCount % 3 != 0) {
        reportDropped(object, material,
                      "index count " + std::to_string(indexCount) + " is not a multiple of 3");
        return false;
    }
    // Every index is scanned before any use, e.g. with 4 vertices the index 4 drops the whole
    // part.
    for (int64_t i = 0; i < indexCount; ++i)
        if (indices[i] < 0 || indices[i] >= vertexCount) {
            reportDropped(object, material,
                          "index " + std::to_string(indices[i]) + " is outside the " +
                              std::to_string(vertexCount) + " vertices");
            return false;
        }
    return true;
}

// `count` floats copied, then exchanged in place by the order.
void copyExchanged(std::vector<float>& out, const float* source, int64_t vertexCount,
                   CoordOrder order) {
    // The offset of the new triple block, taken before the insert grows the vector.
    const size_t at = out.size();
    out.insert(out.end(), source, source + 3 * vertexCount);
    // exchangeCoord reads from this separate copy, so its parallel loop never reads the range it
    // writes; for coordXYZ it writes nothing and the plain copy stands.
    std::vector<float> original(source, source + 3 * vertexCount);
    MaxAdapter::exchangeCoord(original.data(), out.data() + at, static_cast<int32_t>(vertexCount),
                              order);
}

// `count` vertices of a checked part: points, normals and, when given, uvs of set 0.
void appendVertices(ms::Mesh& mesh, int64_t count, const float* positions, const float* normals,
                    const float* uvs) {
    // Normals are read unconditionally, so callers must have passed checkPart with normalsRequired
    // true.
    for (int64_t i = 0; i < count; ++i) {
        mesh.points.push_back({positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]});
        mesh.normals.push_back({normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]});
        if (uvs)
            mesh.m_uv[0].push_back({uvs[2 * i], uvs[2 * i + 1]});
    }
}

// `count` triangles of one material.
void appendFaces(ms::Mesh& mesh, int32_t count, int32_t materialId) {
    // One entry per triangle in both arrays keeps face counts and material ids aligned by face.
    for (int32_t t = 0; t < count; ++t) {
        mesh.face_vertex_counts.push_back(3);
        mesh.material_ids.push_back(materialId);
    }
}

}  // namespace

// ---------------------------------------------------------------------------- MaxAdapter

MaxAdapter::MaxAdapter(QzSync* link) : link_(link) {}

MaxAdapter::~MaxAdapter() = default;

std::u16string MaxAdapter::partMeshName(const std::u16string& object,
                                        const std::u16string& material) {
    std::u16string name = object;
    // After the swap the first '_' of the result separates object from material, e.g. object
    // "a_b", material "m" gives "a@b_m".
    std::replace(name.begin(), name.end(), u'_', u'@');
    return name + u"_" + material;
}

const std::vector<Instance*>& MaxAdapter::instancesOf(const std::u16string& name) const {
    // A function-local static gives unknown names a vector whose reference outlives the call.
    static const std::vector<Instance*> none;
    const auto it = objects_.find(name);
    return it == objects_.end() ? none : it->second;
}

void MaxAdapter::exchangeCoord(const float* source, float* destination, int32_t vertexCount,
                               CoordOrder order) {
    // Rejects coordXYZ and out-of-range orders, so the destination is left untouched for them.
    if (vertexCount <= 0 || order < coordXZY || order > coordZYX)
        return;
    // Captures source, destination and order by value, so each parallel iteration works on its own
    // copies.
    auto one = [=](int32_t i) {
        const float x = source[3 * i], y = source[3 * i + 1], z = source[3 * i + 2];
        float* d = destination + 3 * static_cast<size_t>(i);
        switch (order) {
            case coordXZY:
                d[0] = x, d[1] = z, d[2] = y;
                break;
            case coordYXZ:
                d[0] = y, d[1] = x, d[2] = z;
                break;
            case coordYZX:
                d[0] = y, d[1] = z, d[2] = x;
                break;
            case coordZXY:
                d[0] = z, d[1] = x, d[2] = y;
                break;
            // Only coordZYX reaches here, since the range check above returned for every other
            // value.
            default:
                d[0] = z, d[1] = y, d[2] = x;
                break;
        }
    };
    // A single triangle's worth is done inline rather than through parallelFor.
    if (vertexCount == 1) {
        one(0);
        return;
    }
    mu::parallelFor(int32_t(0), vertexCount, one);
}

std::array<float, 16> MaxAdapter::makeMatrix(const ms::Transform& transform) {
    const mu::float4x4 rs = transform.toMatrix();  // R * S, and the position
    // Column j of P * M * P^T is P * M * (P^T e_j), and P^T takes e0, e1, e2 to -e2, -e0, e1.
    const mu::float3 c0 = toNativeAxes(-xyz(rs.m[2]));
    const mu::float3 c1 = toNativeAxes(-xyz(rs.m[0]));
    const mu::float3 c2 = toNativeAxes(xyz(rs.m[1]));
    // Worked example: an identity transform gives c0 = (1,0,0), c1 = (0,1,0), c2 = (0,0,1), and a
    // position (1,2,3) becomes (-300,-100,200).
    const mu::float3 t = toNativeAxes(transform.position) * 100.0f;
    return {c0.x, c0.y, c0.z, 0, c1.x, c1.y, c1.z, 0, c2.x, c2.y, c2.z, 0, t.x, t.y, t.z, 1};
}

void MaxAdapter::addSplitPart(const ms::Mesh& mesh, int32_t vertexOffset,
                              const ms::SubmeshRange& submesh) {
    // Fewer than three indices cannot make a triangle, so such a sub-mesh is skipped like a
    // non-triangle one.
    if (submesh.topology != ms::SubmeshRange::Triangles || submesh.index_count < 3)
        return;
    const int64_t first = submesh.index_offset, count = submesh.index_count;
    const auto& indices = mesh.indices;
    const auto& points = mesh.points;
    const auto& normals = mesh.normals;
    const auto& uvs = mesh.m_uv[0];
    // The index range must lie inside mesh.indices before the loop reads it.
    if (first < 0 || vertexOffset < 0 || first + count > int64_t(indices.size()))
        return;
    const size_t vertices = points.size();
    // Normals and uvs are used only when there is exactly one per point; otherwise the part goes
    // on without them.
    const bool withNormals = normals.size() == vertices, withUvs = uvs.size() == vertices;
    std::vector<float> outPositions, outNormals, outUvs;
    outPositions.reserve(3 * size_t(count));
    if (withNormals)
        outNormals.reserve(3 * size_t(count));
    if (withUvs)
        outUvs.reserve(2 * size_t(count));
    // Walking backwards turns indices 0,1,2 into 2,1,0, reversing each triangle's winding for the
    // native scene.
    for (int64_t i = first + count - 1; i >= first; --i) {
        const int64_t v = int64_t(vertexOffset) + indices[size_t(i)];
        // One bad index returns before addTriangles, so the whole sub-mesh is dropped, not just
        // that triangle.
        if (indices[size_t(i)] < 0 || v >= int64_t(vertices))
            return;
        const mu::float3 p = toNativeAxes(points[size_t(v)]) * 100.0f;
        outPositions.insert(outPositions.end(), {p.x, p.y, p.z});
        if (withNormals) {
            const mu::float3 n = toNativeAxes(normals[size_t(v)]);
            outNormals.insert(outNormals.end(), {n.x, n.y, n.z});
        }
        if (withUvs)
            outUvs.insert(outUvs.end(), {uvs[size_t(v)].x, uvs[size_t(v)].y});
    }
    // Called non-virtually so a RezaDiveAdapter caller reaches the base soup path; coordXYZ
    // because the axes were already exchanged above.
    MaxAdapter::addTriangles(link_->getMaterialName(submesh.material_id),
                             static_cast<int32_t>(count / 3), outPositions.data(),
                             withNormals ? outNormals.data() : nullptr,
                             withUvs ? outUvs.data() : nullptr, coordXYZ);
}

void MaxAdapter::beginObject(const std::u16string& name, const float matrix[16], bool) {
    // An empty name leaves the previous object state as it was, and the add calls then see no open
    // object.
    if (name.empty())
        return;
    // The matrix is kept until endObject places each part's instance with it.
    std::copy(matrix, matrix + 16, matrix_.begin());
    instancePath_.clear();
    objectName_ = name;
    // Registers the name at once, so instancesOf and instanceObject find it even before it has
    // instances.
    objects_.try_emplace(name);
}

void MaxAdapter::beginObjectEx(const std::u16string& name, const float matrix[16], int32_t hint,
                               bool visible) {
    beginObject(name, matrix, visible);
    // Set after beginObject, so the hint is kept even when the name was empty; endObject resets it
    // to 0.
    hint_ = hint;
}

void MaxAdapter::beginObjectWithMaterial(const std::u16string& name, const float matrix[16],
                                         const std::u16string& path, bool visible) {
    beginObject(name, matrix, visible);
    if (!name.empty())
        instancePath_ = path;
}

void MaxAdapter::beginObjectWithMaterialEx(const std::u16string& name, const float matrix[16],
                                           int32_t hint, const std::u16string& path, bool visible) {
    beginObjectWithMaterial(name, matrix, path, visible);
    hint_ = hint;
}

void MaxAdapter::appendPart(const std::u16string& material, int32_t vertexCount,
                            const float* positions, const float* normals, const float* uvs,
                            int32_t indexCount, const int32_t* indices, CoordOrder order) {
    // Parts are keyed by material, so several calls with the same material append to one mesh.
    auto& slot = parts_[material];
    if (!slot) {
        slot = std::make_unique<Part>();
        slot->meshName = partMeshName(objectName_, material);
        // Reservation is bounded by maxReservedTriangles, so a huge hint cannot demand unbounded
        // memory.
        if (hint_ > 0) {
            const size_t vertices =
                3 * size_t(std::min(hint_, RezaDiveAdapter::maxReservedTriangles));
            slot->positions.reserve(3 * vertices);
            slot->normals.reserve(3 * vertices);
            slot->uvs.reserve(2 * vertices);
        }
    }
    Part& part = *slot;
    // Vertex count before this append; indices are shifted by it, e.g. after 6 vertices the new
    // index 0 is stored as 6.
    const auto before = static_cast<int32_t>(part.positions.size() / 3);
    copyExchanged(part.positions, positions, vertexCount, order);
    if (normals)
        copyExchanged(part.normals, normals, vertexCount, order);
    // Missing uvs are zero-filled so uvs stay two per vertex and line up with the positions.
    if (uvs)
        part.uvs.insert(part.uvs.end(), uvs, uvs + 2 * size_t(vertexCount));
    else
        part.uvs.insert(part.uvs.end(), 2 * size_t(vertexCount), 0.0f);
    // A soup appends no indices here; endObject numbers the vertices if the part ends with none.
    if (indices)
        for (int32_t i = 0; i < indexCount; ++i) part.indices.push_back(indices[i] + before);
}

void MaxAdapter::addTriangle(const std::u16string& material, const float* positions,
                             const float* normals, const float* uvs, CoordOrder order) {
    addTriangles(material, 1, positions, normals, uvs, order);
}

void MaxAdapter::addTriangles(const std::u16string& material, int32_t count, const float* positions,
                              const float* normals, const float* uvs, CoordOrder order) {
    // Without an open object the part has nowhere to go.
    if (objectName_.empty() || count <= 0 || count > INT32_MAX / 3)
        return;
    // Normals are optional for this adapter, and a soup needs only the positions checked.
    if (!checkPart(objectName_, material, 3 * int64_t(count), positions, normals, false, 0,
                   nullptr))
        return;
    // The guard above keeps 3 * count within int32 for appendPart.
    appendPart(material, 3 * count, positions, normals, uvs, 0, nullptr, order);
}

void MaxAdapter::addMesh(const std::u16string& material, int32_t vertexCount,
                         const float* positions, const float* normals, const float* uvs,
                         int32_t indexCount, const int32_t* indices, CoordOrder order) {
    if (objectName_.empty() || vertexCount <= 0)
        return;
    // A non-positive index count turns the call into a soup of vertexCount vertices.
    if (indexCount <= 0)
        indices = nullptr;
    if (!checkPart(objectName_, material, vertexCount, positions, normals, false, indexCount,
                   indices))
        return;
    appendPart(material, vertexCount, positions, normals, uvs, indexCount, indices, order);
}

void MaxAdapter::endObject() {
    if (!objectName_.empty()) {
        auto& handles = objects_[objectName_];
        for (auto& [material, part] : parts_) {
            const size_t vertices = part->positions.size() / 3;
            // Normals given for only some appends leave a mismatched array, which is dropped
            // rather than sent.
            if (part->normals.size() != part->positions.size())
                part->normals.clear();
            // A pure soup gets indices 0..n-1, one per vertex in order.
            if (part->indices.empty())
                for (size_t i = 0; i < vertices; ++i)
                    part->indices.push_back(static_cast<int32_t>(i));
            // A mesh name the link already has is updated in place; the arrays are moved out,
            // leaving the part empty before parts_ is cleared.
            if (link_->hasMesh(part->meshName))
                link_->updateMesh(part->meshName, std::move(part->positions),
                                  std::move(part->normals), std::move(part->uvs),
                                  std::move(part->extra), std::move(part->indices));
            else
                link_->addMesh(part->meshName, std::move(part->positions), std::move(part->normals),
                               std::move(part->uvs), std::move(part->extra),
                               std::move(part->indices));
            // Each part gets its own instance at the object's matrix; a null result is not
            // recorded.
            if (Instance* instance =
                    link_->addInstance(part->meshName, material, matrix_.data(), instancePath_))
                handles.push_back(instance);
        }
    }
    // Reset runs even with no object open, so a stray endObject also clears any stale state.
    parts_.clear();
    objectName_.clear();
    instancePath_.clear();
    hint_ = 0;
}

void MaxAdapter::instanceObject(const std::u16string& source, const std::u16string& name,
                                const float matrix[16], bool visible) {
    // A plain instance is given the path "/".
    instanceObjectWithMaterial(source, name, matrix, u"/", visible);
}

void MaxAdapter::instanceObjectWithMaterial(const std::u16string& source,
                                            const std::u16string& name, const float matrix[16],
                                            const std::u16string& path, bool) {
    // The target name is registered even when the source is unknown, so it exists for instancesOf
    // and removeObject.
    objects_.try_emplace(name);
    const auto it = objects_.find(source);
    if (it == objects_.end())
        return;
    // The copy matters because objects_[name] below may be the very vector being iterated, and
    // push_back would invalidate it.
    const std::vector<Instance*> sources = it->second;  // name may equal source
    for (const Instance* instance : sources)
        if (Instance* made = link_->addInstanceLike(instance, matrix, path))
            objects_[name].push_back(made);
}

void MaxAdapter::removeObject(const std::u16string& name) {
    const auto it = objects_.find(name);
    if (it == objects_.end())
        return;
    // Removal is only queued on the link; the record is erased immediately.
    for (const Instance* instance : it->second) link_->queueRemoval(instance);
    objects_.erase(it);
}

// ----------------------------------------------------------------------- RezaDiveAdapter

// The object a thread is building with one adapter.
struct AdapterThreadState {
    // Read by beginObject to size the mesh arrays; 1 unless an Ex variant sets it.
    int32_t hint = 1;
    // Non-null exactly while this thread has an object open; add calls do nothing without it.
    std::shared_ptr<ms::Mesh> mesh;
    // The entity path of the source last instanced: the instances of one mesh come one
    // after another and share it.
    std::u16string referenceSource;
    ms::SharedText reference;
};

// An adapter's thread states by thread serial number: unlike a thread id, a serial
// number is never given to a later thread.
struct AdapterThreadStates {
    std::mutex mutex;
    std::unordered_map<uint64_t, AdapterThreadState> byThread;
};

namespace {

// The calling thread's serial number and the state tables it has an entry in; when the
// thread ends its entries are dropped from the tables whose adapters still live.
struct ThreadEntries {
    // Taken from a counter that only grows, so entries of an ended thread can never be picked up
    // by a new one.
    uint64_t serial;
    // Weak pointers let the thread's exit skip adapters that were already destroyed.
    std::vector<std::weak_ptr<AdapterThreadStates>> tables;

    // Runs at thread exit, locking each live table so the erase does not race other threads'
    // state() calls.
    ~ThreadEntries() {
        for (const auto& weak : tables)
            if (const auto table = weak.lock()) {
                std::lock_guard lock(table->mutex);
                table->byThread.erase(serial);
            }
    }
};

ThreadEntries& threadEntries() {
    static std::atomic<uint64_t> nextSerial = 0;
    // Created on the thread's first call, taking the next serial number.
    thread_local ThreadEntries entries{nextSerial++, {}};
    return entries;
}

}  // namespace

RezaDiveAdapter::RezaDiveAdapter(QzRezaDive* link)
    : MaxAdapter(link), rezaLink_(link), states_(std::make_shared<AdapterThreadStates>()) {}

RezaDiveAdapter::~RezaDiveAdapter() = default;

AdapterThreadState& RezaDiveAdapter::state() {
    ThreadEntries& thread = threadEntries();
    std::lock_guard lock(states_->mutex);
    // Only the owning thread uses its entry; other threads touch the map under this lock.
    const auto [entry, added] = states_->byThread.try_emplace(thread.serial);
    if (added) {
        // Tables of destroyed adapters are pruned whenever the thread joins a new one, so the list
        // does not grow without bound.
        std::erase_if(thread.tables, [](const auto& table) { return table.expired(); });
        thread.tables.push_back(states_);
    }
    return entry->second;  // references stay valid as the map grows
}

void RezaDiveAdapter::beginObjectEx(const std::u16string& name, const float matrix[16],
                                    int32_t hint, bool visible) {
    // The hint must be stored before beginObject, which reads it to size the arrays.
    state().hint = hint;
    beginObject(name, matrix, visible);
}

void RezaDiveAdapter::beginObjectWithMaterialEx(const std::u16string& name, const float matrix[16],
                                                int32_t hint, const std::u16string&, bool visible) {
    state().hint = hint;
    beginObject(name, matrix, visible);
}

void RezaDiveAdapter::beginObjectWithMaterial(const std::u16string& name, const float matrix[16],
                                              const std::u16string&, bool visible) {
    // Reset so a hint from an earlier Ex call does not carry over.
    state().hint = 1;
    beginObject(name, matrix, visible);
}

void RezaDiveAdapter::beginObject(const std::u16string& name, const float matrix[16],
                                  bool visible) {
    AdapterThreadState& thread = state();
    // A second begin while an object is open is ignored; parts keep going to the open mesh.
    if (thread.mesh)
        return;
    auto mesh = ms::Mesh::create(toUtf8(u"/" + name));
    // The hint only sizes the arrays; a huge one reserves a bounded amount.
    const size_t h = size_t(std::clamp(thread.hint, 0, maxReservedTriangles));
    // Clamping maps a negative hint to 0 and, e.g., 5,000,000 to 1,048,576.
    mesh->indices.reserve(3 * h);
    mesh->points.reserve(3 * h);
    mesh->normals.reserve(3 * h);
    mesh->m_uv[0].reserve(3 * h);
    mesh->material_ids.reserve(h);
    mesh->face_vertex_counts.reserve(h);
    // A matrix the transform can carry becomes it; any other is kept in refine_options for
    // endObject to bake.
    if (QzModelUtils::isOrthogonal(matrix) && !QzModelUtils::hasExtremeScale(matrix)) {
        mesh->setFromMatrix(toFloat4x4(matrix));
    } else {
        mesh->setFromMatrix(toFloat4x4(kIdentity));
        mesh->refine_options.world_matrix = toFloat4x4(matrix);
        mesh->refine_options.flags |= ms::RefineOptions::apply_world_matrix;
    }
    // Clears the low three visibility bits; endObjectNative later drops meshes whose bit 4 is
    // clear.
    if (!visible)
        mesh->visibility.bits &= ~7;
    thread.mesh = std::move(mesh);
}

void RezaDiveAdapter::addTriangle(const std::u16string& material, const float* positions,
                                  const float* normals, const float* uvs, CoordOrder order) {
    addTriangles(material, 1, positions, normals, uvs, order);
}

void RezaDiveAdapter::addTriangles(const std::u16string& material, int32_t count,
                                   const float* positions, const float* normals, const float* uvs,
                                   CoordOrder) {
    ms::Mesh* mesh = state().mesh.get();
    if (!mesh || count <= 0)
        return;
    // The object name for diagnostics is the mesh path without its leading '/'.
    const std::u16string object = fromUtf8(mesh->path.substr(1));
    const int64_t base = int64_t(mesh->points.size());
    const int64_t vertices = 3 * int64_t(count);
    // Indices are int32, so a mesh must stay within INT32_MAX points, e.g. a base of INT32_MAX - 2
    // plus one triangle is refused.
    if (base + vertices > INT32_MAX) {
        reportDropped(object, material, "the mesh would pass 2^31 vertices");
        return;
    }
    if (!checkPart(object, material, vertices, positions, normals, true, 0, nullptr))
        return;
    // Soup vertices are indexed in order, continuing from the points already in the mesh.
    for (int64_t i = 0; i < vertices; ++i) mesh->indices.push_back(int32_t(base + i));
    appendVertices(*mesh, vertices, positions, normals, uvs);
    appendFaces(*mesh, count, rezaLink_->getMaterialId(material));
}

void RezaDiveAdapter::addMesh(const std::u16string& material, int32_t vertexCount,
                              const float* positions, const float* normals, const float* uvs,
                              int32_t indexCount, const int32_t* indices, CoordOrder order) {
    // No indices, or none with vertices, makes a soup of vertexCount / 3 triangles, e.g. 7
    // vertices give 2 triangles and the seventh is unused.
    if (!indices || (indexCount == 0 && vertexCount != 0)) {
        addTriangles(material, vertexCount / 3, positions, normals, uvs, order);
        return;
    }
    ms::Mesh* mesh = state().mesh.get();
    if (!mesh || vertexCount <= 0 || indexCount <= 0)
        return;
    const std::u16string object = fromUtf8(mesh->path.substr(1));
    const int64_t base = int64_t(mesh->points.size());
    if (base + vertexCount > INT32_MAX) {
        reportDropped(object, material, "the mesh would pass 2^31 vertices");
        return;
    }
    if (!checkPart(object, material, vertexCount, positions, normals, true, indexCount, indices))
        return;
    // Part indices are local to the part and are shifted by the mesh's earlier point count.
    for (int32_t i = 0; i < indexCount; ++i) mesh->indices.push_back(int32_t(base + indices[i]));
    appendVertices(*mesh, vertexCount, positions, normals, uvs);
    // One material id per triangle; checkPart has made indexCount a multiple of 3.
    appendFaces(*mesh, indexCount / 3, rezaLink_->getMaterialId(material));
}

void RezaDiveAdapter::endObject() {
    AdapterThreadState& thread = state();
    if (!thread.mesh)
        return;
    // Moving the mesh out frees the thread's slot, so the next beginObject opens a new mesh.
    std::shared_ptr<ms::Mesh> mesh = std::move(thread.mesh);
    thread.mesh.reset();
    auto& flags = mesh->refine_options.flags;
    if (rezaLink_->getUpAxisMode() == 0)
        flags |= ms::RefineOptions::reverse_winding;
    flags |= ms::RefineOptions::generate_tangents;
    // A kept matrix is baked here, points by it and normals by the cofactor matrix, whose
    // translation column is zeroed.
    if (flags & ms::RefineOptions::apply_world_matrix) {
        const mu::float4x4& m = mesh->refine_options.world_matrix;
        // Normals by the cofactor matrix: columns c1 x c2, c2 x c0, c0 x c1.
        mu::float4x4 cofactor{};
        const mu::float3 n0 = cross(m.m[1], m.m[2]), n1 = cross(m.m[2], m.m[0]),
                         n2 = cross(m.m[0], m.m[1]);
        cofactor.m[0] = {n0.x, n0.y, n0.z, 0};
        cofactor.m[1] = {n1.x, n1.y, n1.z, 0};
        cofactor.m[2] = {n2.x, n2.y, n2.z, 0};
        cofactor.m[3] = {0, 0, 0, 1};
        mu::TransformPoints(m, mesh->points.data(), mesh->points.data(), mesh->points.size());
        mu::TransformVectors(cofactor, mesh->normals.data(), mesh->normals.data(),
                             mesh->normals.size());
        // Cleared because the matrix now lives in the points, so it is not applied again.
        flags &= ~uint32_t(ms::RefineOptions::apply_world_matrix);
    }
    // Link flag 0 sends the mesh to the entity manager; any other value takes the native path.
    if (rezaLink_->getLinkFlag() == 0)
        rezaLink_->entityManager().add(std::move(mesh));
    else
        endObjectNative(std::move(mesh));
}

void RezaDiveAdapter::endObjectNative(std::shared_ptr<ms::Mesh> mesh) {
    // Several threads can end objects at once, and the base-class members written below are
    // shared.
    std::lock_guard lock(mutex_);
    if (!(mesh->visibility.bits & 4))
        return;
    // Refinement splits the mesh; the splits and sub-meshes it makes are walked below.
    mesh->refine_options.flags |= ms::RefineOptions::split;
    mesh->refine();
    for (const auto& converter : rezaLink_->getConverters()) converter->convertEntity(*mesh);
    // The mesh's own transform, converted by makeMatrix, places every part's instance.
    std::copy_n(makeMatrix(*mesh).begin(), 16, matrix_.begin());
    // The full path with its leading '/' names the native object, matching the "/" + source used
    // by instanceObject.
    objectName_ = fromUtf8(mesh->path);
    instancePath_ = objectName_;
    objects_.try_emplace(objectName_);
    const auto& submeshes = std::as_const(mesh->submeshes);
    const auto& splits = std::as_const(mesh->splits);
    if (splits.empty()) {
        // Not reindexed: every sub-mesh counts from the first vertex.
        for (const ms::SubmeshRange& submesh : submeshes) addSplitPart(*mesh, 0, submesh);
    } else {
        // Each split's sub-mesh range is clipped to the sub-mesh array, and its vertex offset
        // makes the indices global.
        for (const ms::SplitRange& split : splits)
            for (int64_t s = split.submesh_offset;
                 s >= 0 && s < int64_t(split.submesh_offset) + split.submesh_count &&
                 s < int64_t(submeshes.size());
                 ++s)
                addSplitPart(*mesh, split.vertex_offset, submeshes[size_t(s)]);
    }
    // Flushes the parts as meshes and instances and resets objectName_, instancePath_ and hint_
    // for the next object.
    MaxAdapter::endObject();
}

void RezaDiveAdapter::instanceObject(const std::u16string& source, const std::u16string& name,
                                     const float matrix[16], bool visible) {
    AdapterThreadState& thread = state();
    if (thread.mesh)
        return;
    auto transform = ms::Transform::create(entityPath(name));
    transform->setFromMatrix(toFloat4x4(matrix));
    // Consecutive instances of one source reuse the cached shared path instead of building a new
    // one.
    if (thread.reference.empty() || thread.referenceSource != source) {
        thread.reference = entityPath(source);
        thread.referenceSource = source;
    }
    transform->reference = thread.reference;
    if (!visible)
        transform->visibility.bits &= ~7;
    // Taken before the link flag is read; the entity-manager branch releases it before add, the
    // native branch holds it to the end.
    std::unique_lock lock(mutex_);
    if (rezaLink_->getLinkFlag() == 0) {
        lock.unlock();
        rezaLink_->entityManager().add(std::move(transform));
        return;
    }
    // Converters run on the transform before makeMatrix reads its position, rotation and scale.
    for (const auto& converter : rezaLink_->getConverters()) converter->convertEntity(*transform);
    const std::u16string path = u"/" + name;
    // Copies the native instances of "/" + source under "/" + name, with the instance path set to
    // that name.
    MaxAdapter::instanceObjectWithMaterial(u"/" + source, path, makeMatrix(*transform).data(), path,
                                           true);
}

void RezaDiveAdapter::instanceObjectWithMaterial(const std::u16string& source,
                                                 const std::u16string& name, const float matrix[16],
                                                 const std::u16string&, bool visible) {
    instanceObject(source, name, matrix, visible);
}

void RezaDiveAdapter::removeObject(const std::u16string& name) {
    // Native instances are removed under mutex_, since endObjectNative and instanceObject write
    // the same map.
    if (rezaLink_->getLinkFlag() != 0) {
        // The native objects are named by the paths of their meshes and transforms.
        std::lock_guard lock(mutex_);
        MaxAdapter::removeObject(u"/" + name);
    }
    // The entity is erased from the entity manager whatever the link flag.
    rezaLink_->entityManager().erase(toUtf8(u"/" + name));
}

}  // namespace QzPlugin
