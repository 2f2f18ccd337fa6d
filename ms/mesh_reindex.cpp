// Reindexing, the last step of refinement: mu::MeshRefiner splits vertices, triangulates
// and builds sub-meshes; its outputs are moved into the mesh, and every array that
// follows the points (attributes, skinning, blend shapes) is remapped to the new vertices.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "ms/mesh.h"
#include "ms/mesh_arrays.h"
#include "ms/mesh_refine_steps.h"
#include "mu/mesh_refiner.h"
#include "mu/vector_math.h"
#include "mu/vertex_connectivity.h"

namespace ms {
namespace {

using namespace mesh_arrays;
using mu::float2;
using mu::float3;
using mu::float4;

// The working arrays of one per-corner attribute handed to the refiner: the values,
// and the corner each came from (storage of the thread's workspace).
template <class T>
struct Expansion {
    mu::AlignedVector<T> values;
    mu::AlignedVector<int>* origins = nullptr;
    bool used = false;

    // Hands source to the refiner when it holds one value per corner. There is at most
    // one new vertex per corner, so room for that many is reserved up front and the
    // arrays never grow by copying (room left untouched costs no memory).
    //
    // When the mesh owns source, the new values are written over it: the refiner makes
    // a vertex only at a corner, numbered after the vertices of the corners before, so
    // value v comes from a corner at or after v and overwrites only corners already
    // read. The mesh's array stays empty until apply.
    void attach(mu::MeshRefiner& refiner, mu::SharedAlignedVector<T>& source, size_t corner_count,
                mu::AlignedVector<int>& origin_storage) {
        if (source.empty() || source.size() != corner_count)
            return;
        const T* read;
        if (source.is_shared()) {
            values.reserve(corner_count);
            read = std::as_const(source).data();
        } else {
            values.swap(source);
            read = values.data();
            values.clear();
        }
        origins = &origin_storage;
        origins->reserve(corner_count);
        refiner.newAttribute<mu::MeshRefiner::ExpandedAttribute<T>>(
            read, static_cast<int>(corner_count), &values, origins);
        used = true;
    }

    // The attribute's values for the new vertices: its expansion (storage cut to size
    // when the corners shared most vertices), or the values of the old points gathered
    // through new_to_old.
    void apply(mu::SharedAlignedVector<T>& target, std::span<const int32_t> new_to_old) {
        if (used) {
            if (values.size() < values.capacity() / 2) {
                mu::AlignedVector<T> exact;
                exact.resize_discard(values.size());
                std::memcpy(static_cast<void*>(exact.data()), values.data(),
                            values.size() * sizeof(T));
                values.swap(exact);
            }
            takeOver(target, values);
        } else if (!target.empty()) {
            gather(target, new_to_old);
        }
    }

    std::span<const int32_t> originsIfUsed() const {
        return used ? std::span<const int32_t>(origins->data(), origins->size())
                    : std::span<const int32_t>();
    }
};

// The bone-weight runs of the old points copied for the new vertices.
void remapBoneWeightList(Mesh& m, std::span<const int32_t> new_to_old, size_t old_point_count) {
    if (m.bone_weight_list.empty() || m.bone_weight_counts.size() != old_point_count ||
        m.bone_weight_offsets.size() != old_point_count)
        return;
    const uint8_t* counts = std::as_const(m.bone_weight_counts).data();
    const int32_t* offsets = std::as_const(m.bone_weight_offsets).data();
    const size_t list_size = m.bone_weight_list.size();
    // Runs are read only when they lie inside the list; a list that does not match its
    // counts and offsets is dropped.
    for (size_t i = 0; i < old_point_count; ++i)
        if (offsets[i] < 0 || size_t(offsets[i]) + counts[i] > list_size) {
            releaseArray(m.bone_weight_list);
            releaseArray(m.bone_weight_counts);
            releaseArray(m.bone_weight_offsets);
            m.bone_weight_total = 0;
            return;
        }
    const size_t n = new_to_old.size();
    mu::AlignedVector<uint8_t> new_counts;
    mu::AlignedVector<int32_t> new_offsets;
    new_counts.resize_discard(n);
    new_offsets.resize_discard(n);
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        new_counts[i] = counts[new_to_old[i]];
        new_offsets[i] = static_cast<int32_t>(total);
        total += new_counts[i];
    }
    if (total > INT32_MAX) {
        total = 0;
        new_counts.resize_discard(0);
        new_offsets.resize_discard(0);
    }
    mu::AlignedVector<BoneWeight> list;
    list.resize_discard(total);
    const BoneWeight* old_list = std::as_const(m.bone_weight_list).data();
    // copy_n, not memcpy: a list of no weights has no storage, and memcpy must not see null.
    for (size_t i = 0; i < new_counts.size(); ++i)
        std::copy_n(old_list + offsets[new_to_old[i]], new_counts[i], list.data() + new_offsets[i]);
    takeOver(m.bone_weight_counts, new_counts);
    takeOver(m.bone_weight_offsets, new_offsets);
    takeOver(m.bone_weight_list, list);
    m.bone_weight_total = total;
}

// Frames in weight order, their per-point deltas gathered for the new vertices and their
// per-corner normals taken from the corners the new vertices came from (when the mesh
// normals were expanded per corner).
void remapBlendShapes(Mesh& m, std::span<const int32_t> new_to_old,
                      std::span<const int32_t> normal_origins, size_t old_point_count,
                      size_t old_corner_count) {
    for (const auto& shape : m.blend_shapes) {
        shape->sortFrames();
        for (const auto& frame : shape->frames) {
            if (frame->points.size() == old_point_count)
                gather(frame->points, new_to_old);
            if (frame->tangents.size() == old_point_count)
                gather(frame->tangents, new_to_old);
            if (frame->normals.size() == old_point_count)
                gather(frame->normals, new_to_old);
            else if (frame->normals.size() == old_corner_count && !normal_origins.empty())
                gather(frame->normals, normal_origins);
        }
    }
}

template <class T>
size_t bytesOf(const mu::AlignedVector<T>& v) {
    return v.capacity() * sizeof(T);
}

// Working memory of reindexing, kept per thread from one call to the next. Memory
// written for the first time costs a page fault per page, and on the default heap a
// large block that is freed and asked for again comes back as fresh memory, so a
// refinement that allocated its working arrays anew on every call would spend much of
// its time in faults. The workspace holds the refiner (adjacency, vertex maps, index
// lists), the origin lists of the expanded attributes, and the index block the last
// mesh gave up, which becomes the next mesh's new index list. Arrays that end up in
// the mesh are the mesh's own and are not kept. The price is a higher peak within a
// call, as the adjacency is no longer freed before the outputs are made.
//
// All threads' workspaces together keep at most kMaxKeptBytes between calls; one that
// would go past it frees its storage at the end of its call instead.
class ReindexWorkspace {
public:
    static constexpr size_t kMaxKeptBytes = size_t(1) << 30;
    static constexpr int kExpansions = Mesh::kMaxUVs + 2;  // normals, texture sets, colours

    ReindexWorkspace() = default;
    ReindexWorkspace(const ReindexWorkspace&) = delete;
    ReindexWorkspace& operator=(const ReindexWorkspace&) = delete;
    ~ReindexWorkspace() { kept_bytes_.fetch_sub(accounted_); }

    // The calling thread's workspace.
    static ReindexWorkspace& local() {
        thread_local ReindexWorkspace workspace;
        return workspace;
    }

    // A cleared refiner for a mesh of corner_count corners (empty arrays keep their
    // storage). The new points and the new index list become the mesh's: the points
    // start in fresh storage, the index list in the index block the last mesh gave up
    // when that holds the corners at most twice over (the waste the expansions allow
    // too; otherwise the block is freed along the way).
    mu::MeshRefiner& begin(size_t corner_count) {
        if (!refiner_)
            refiner_ = std::make_unique<mu::MeshRefiner>();
        mu::MeshRefiner& r = *refiner_;
        r.clear();
        r.new_points.release();
        const auto fits = [&](size_t capacity) {
            return capacity >= corner_count && capacity / 2 <= corner_count;
        };
        if (!fits(r.new_indices.capacity())) {
            r.new_indices.release();
            if (fits(r.triangle_indices.capacity()))
                r.new_indices.swap(r.triangle_indices);
        }
        return r;
    }

    mu::AlignedVector<int>& origins(int expansion) { return origins_[expansion]; }

    // Ends the use begun by begin: the refiner is cleared (its attributes, which point
    // at the caller's expansions, destroyed) and the storage kept or freed.
    void end() {
        refiner_->clear();
        for (auto& o : origins_) o.clear();
        kept_bytes_.fetch_sub(accounted_);
        accounted_ = 0;
        const size_t bytes = heldBytes();
        if (kept_bytes_.fetch_add(bytes) + bytes <= kMaxKeptBytes) {
            accounted_ = bytes;
            return;
        }
        kept_bytes_.fetch_sub(bytes);
        refiner_.reset();
        for (auto& o : origins_) o.release();
    }

private:
    size_t heldBytes() const {
        const mu::MeshRefiner& r = *refiner_;
        const mu::VertexConnectivity& c = r.connectivity;
        size_t bytes = bytesOf(r.latest_vertex) + bytesOf(r.new_to_old) + bytesOf(r.new_counts) +
                       bytesOf(r.new_indices) + bytesOf(r.triangle_indices) +
                       bytesOf(r.line_indices) + bytesOf(r.point_indices) +
                       bytesOf(r.submesh_indices) + bytesOf(r.new_points) + bytesOf(r.splits) +
                       bytesOf(r.submeshes) + bytesOf(c.face_counts) + bytesOf(c.face_offsets) +
                       bytesOf(c.faces) + bytesOf(c.corner_positions) + bytesOf(c.weld_map) +
                       bytesOf(c.weld_counts) + bytesOf(c.weld_offsets) + bytesOf(c.weld_members);
        for (const auto& o : origins_) bytes += bytesOf(o);
        return bytes;
    }

    static inline std::atomic<size_t> kept_bytes_{0};  // accounted by every thread's workspace
    std::unique_ptr<mu::MeshRefiner> refiner_;
    mu::AlignedVector<int> origins_[kExpansions];
    size_t accounted_ = 0;  // this workspace's part of kept_bytes_
};

// Calls ReindexWorkspace::end on every way out of reindex, also when an allocation
// fails; made after the expansions, so it runs while they still exist.
struct WorkspaceUse {
    ReindexWorkspace& workspace;
    ~WorkspaceUse() { workspace.end(); }
};

}  // namespace

namespace refine_steps {

void reindex(Mesh& m) {
    const RefineOptions& options = m.refine_options;
    const size_t P0 = m.points.size(), I0 = m.indices.size();

    // The refiner's attributes write into the expansions up to the end of the workspace's
    // use, so they are made first and go last.
    ReindexWorkspace& workspace = ReindexWorkspace::local();
    Expansion<float3> normals;
    Expansion<float2> uvs[Mesh::kMaxUVs];
    Expansion<float4> colors;
    mu::MeshRefiner& refiner = workspace.begin(I0);
    const WorkspaceUse use{workspace};
    refiner.split_vertex_cap =
        (options.flags & RefineOptions::split) ? options.split_vertex_limit : INT32_MAX;
    refiner.points = view(m.points);
    refiner.indices = view(m.indices);
    refiner.counts = view(m.face_vertex_counts);
    refiner.updateConnectivity();

    normals.attach(refiner, m.normals, I0, workspace.origins(0));
    for (int k = 0; k < Mesh::kMaxUVs; ++k)
        uvs[k].attach(refiner, m.m_uv[k], I0, workspace.origins(1 + k));
    colors.attach(refiner, m.colors, I0, workspace.origins(1 + Mesh::kMaxUVs));

    refiner.refine();
    refiner.points = {};
    refiner.indices = {};
    refiner.counts = {};

    // Everything that follows the points, while the old arrays can be freed one by one.
    const std::span<const int32_t> new_to_old = refiner.new_to_old;
    takeOver(m.points, refiner.new_points);
    remapBlendShapes(m, new_to_old, normals.originsIfUsed(), P0, I0);
    normals.apply(m.normals, new_to_old);
    for (int k = 0; k < Mesh::kMaxUVs; ++k) uvs[k].apply(m.m_uv[k], new_to_old);
    colors.apply(m.colors, new_to_old);
    // Supplied tangents follow their points; per-corner ones cannot and are dropped
    // (the tangent step below makes new ones when asked).
    if (m.tangents.size() == P0)
        gather(m.tangents, new_to_old);
    else
        releaseArray(m.tangents);
    if (m.velocities.size() == P0)
        gather(m.velocities, new_to_old);
    if (m.four_bone_weights.size() == P0)
        gather(m.four_bone_weights, new_to_old);
    remapBoneWeightList(m, new_to_old, P0);

    // The old index list is read no more: its storage takes the triangle indices, and
    // the corner list's storage then the sub-mesh indices, so that neither list needs
    // memory of its own (each is as long as the corners when all faces are triangles).
    if (!m.indices.is_shared()) {
        refiner.triangle_indices.swap(m.indices);
        refiner.triangle_indices.clear();
    }
    releaseArray(m.indices);
    refiner.triangulate((options.flags & RefineOptions::reverse_winding) != 0);
    refiner.submesh_indices.swap(refiner.new_indices);
    refiner.submesh_indices.clear();
    refiner.buildSubmeshes(view(m.material_ids), (m.mesh_flags & Mesh::MaterialIdHalves) != 0);

    takeOver(m.indices, refiner.submesh_indices);
    m.submeshes.resize_discard(refiner.submeshes.size());
    SubmeshRange* sub = m.submeshes.data();
    for (const mu::MeshRefiner::Submesh& s : refiner.submeshes)
        *sub++ = {s.index_count, s.index_offset, s.topology, s.material_id};
    m.splits.resize_discard(refiner.splits.size());
    SplitRange* split = m.splits.data();
    for (const mu::MeshRefiner::Split& s : refiner.splits)
        *split++ = {s.vertex_offset, s.vertex_count, s.submesh_offset, s.submesh_count};

    computeTangents(m, splitTriangles(refiner, view(m.indices)));

    // The topology now lives in the indices and sub-meshes. The bones keep one weight
    // per point as it was; the new vertices' skinning is in the arrays remapped above.
    releaseArray(m.face_vertex_counts);
    releaseArray(m.material_ids);
}

}  // namespace refine_steps
}  // namespace ms
