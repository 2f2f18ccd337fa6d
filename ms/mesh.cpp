/*
 * Implements the mesh entity and its parts (refinement options, bones, blend shapes and their
 * frames): pooled creation, flag-gated serialization, clearing, cloning, detaching, hashing,
 * checksums, flag derivation and bounds. updateDataFlags sets a bit in mesh_flags for each
 * non-empty section, and serialize writes only the sections whose bit is set. deserialize reads
 * them back in the same order, and with Unchanged set only the Transform part and the flags
 * travel. The forEach helpers below give serialize, deserialize, detach, clear, hash,
 * geometryChecksum and updateDataFlags one shared list of arrays, so all of them visit the
 * sections in the same order.
 */
#include "ms/mesh.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>
#include <unordered_set>

#include "ms/array_delta.h"
#include "ms/mesh_arrays.h"
#include "ms/pool.h"
#include "ms/wire.h"
#include "mu/kernels/bounds.h"
#include "mu/kernels/checksum.h"
#include "mu/vector_math.h"

namespace ms {

namespace {

// Least bytes each record takes on the wire, for bounding counts before lists grow.
constexpr size_t kMinBoneBytes = 4 + sizeof(mu::float4x4) + 4;  // path, matrix, weights
constexpr size_t kMinBlendShapeBytes = 4 + 4 + 4;               // name, weight, frames
constexpr size_t kMinFrameBytes = 4 + 3 * 4;                    // weight, three arrays

// Sums use the raw IEEE bits rather than the float value, so 1.0f adds 0x3F800000, and -0.0f and
// 0.0f give different sums.
uint32_t bitsOf(float f) {
    return std::bit_cast<uint32_t>(f);
}

uint64_t checksumOf(const void* data, size_t bytes) {
    return mu::ChecksumBytes(data, bytes);
}

uint64_t checksumOf(const std::string& s) {
    return checksumOf(s.data(), s.size());
}

// The attribute and topology arrays with the flag bit of their section, in wire order.
// The texture sets come last on the wire, after the bounds, so they are visited apart.
template <class M, class F>
void forEachSectionArray(M& m, F&& f) {
    // Every per-array operation in this file walks this list, so adding, removing or reordering an
    // entry changes the wire layout for both writer and reader at once.
    f(Mesh::HasIndices, m.indices);
    f(Mesh::HasCounts, m.face_vertex_counts);
    f(Mesh::HasPoints, m.points);
    f(Mesh::HasNormals, m.normals);
    f(Mesh::HasTangents, m.tangents);
    f(Mesh::HasColors, m.colors);
    f(Mesh::HasVelocities, m.velocities);
    f(Mesh::HasMaterialIds, m.material_ids);
}

template <class M, class F>
void forEachUV(M& m, F&& f) {
    // The k-th UV set's bit is HasUV0 shifted left by k (k = 2 gives HasUV0 << 2), so the UV flags
    // must be kMaxUVs consecutive bits.
    for (int k = 0; k < Mesh::kMaxUVs; ++k) f(uint32_t(Mesh::HasUV0) << k, m.m_uv[k]);
}

// The arrays that only refinement fills.
template <class M, class F>
void forEachSkinningArray(M& m, F&& f) {
    // These arrays have no flag bit and are never written or read here; they are only detached and
    // released.
    f(m.four_bone_weights);
    f(m.bone_weight_counts);
    f(m.bone_weight_offsets);
    f(m.bone_weight_list);
    f(m.splits);
}

using mesh_arrays::releaseArray;

}  // namespace

// ---- RefineOptions ----

RefineOptions::RefineOptions()
    : world_matrix(mu::float4x4_identity()),
      second_matrix(mu::float4x4_identity()),
      mirror_frame(mu::float4x4_identity()) {}

// Compares every byte of both objects, including the matrices and thresholds that the flags keep
// off the wire.
bool operator==(const RefineOptions& a, const RefineOptions& b) {
    return std::memcmp(&a, &b, sizeof(RefineOptions)) == 0;
}

// Flags, max bone influence and scale are always written; each other field follows only when its
// flag is set. extra_threshold is written once when either of its two flags is set. deserialize
// must read in exactly this order.
void RefineOptions::serialize(std::ostream& os) const {
    writeValue(os, flags);
    writeValue(os, max_bone_influence);
    writeValue(os, scale);
    if (flags & split)
        writeValue(os, split_vertex_limit);
    if (flags & generate_smooth_normals)
        writeValue(os, smoothing_angle);
    if (flags & apply_world_matrix)
        writeValue(os, world_matrix);
    if (flags & apply_second_matrix)
        writeValue(os, second_matrix);
    if (flags & mirror_in_frame)
        writeValue(os, mirror_frame);
    if (flags & (extra_threshold_a | extra_threshold_b))
        writeValue(os, extra_threshold);
}

// Fields whose flag is clear are not read and keep whatever values they held before the call.
void RefineOptions::deserialize(std::istream& is) {
    readValue(is, flags);
    readValue(is, max_bone_influence);
    readValue(is, scale);
    if (flags & split)
        readValue(is, split_vertex_limit);
    if (flags & generate_smooth_normals)
        readValue(is, smoothing_angle);
    if (flags & apply_world_matrix)
        readValue(is, world_matrix);
    if (flags & apply_second_matrix)
        readValue(is, second_matrix);
    if (flags & mirror_in_frame)
        readValue(is, mirror_frame);
    if (flags & (extra_threshold_a | extra_threshold_b))
        readValue(is, extra_threshold);
}

// The terms are added with wrapping, so their order here does not matter even though it differs
// from the wire order. For example, flags 0, max_bone_influence 4 and scale 1.0 give 4 +
// 0x3F800000.
uint64_t RefineOptions::checksum() const {
    uint64_t sum = uint64_t(flags) + uint32_t(max_bone_influence) + bitsOf(scale);
    if (flags & split)
        sum += uint32_t(split_vertex_limit);
    if (flags & generate_smooth_normals)
        sum += bitsOf(smoothing_angle);
    if (flags & (extra_threshold_a | extra_threshold_b))
        sum += bitsOf(extra_threshold);
    if (flags & apply_world_matrix)
        sum += checksumOf(&world_matrix, sizeof(world_matrix));
    if (flags & apply_second_matrix)
        sum += checksumOf(&second_matrix, sizeof(second_matrix));
    if (flags & mirror_in_frame)
        sum += checksumOf(&mirror_frame, sizeof(mirror_frame));
    return sum;
}

// Resets every field to its default before setting the flag, so a refined mesh carries no
// matrices, scale or thresholds from before, only skip_reindex.
void RefineOptions::markRefined() {
    *this = RefineOptions();
    flags = skip_reindex;
}

// ---- BoneData ----

BoneData::BoneData() : bind_matrix(mu::float4x4_identity()) {}

std::shared_ptr<BoneData> BoneData::create() {
    return createPooled<BoneData>();
}

std::shared_ptr<BoneData> BoneData::create(std::istream& is) {
    std::shared_ptr<BoneData> bone = create();
    bone->deserialize(is);
    return bone;
}

// Returns the bone to the state a fresh constructor gives, with an identity bind matrix rather
// than zeros.
void BoneData::clear() {
    path.clear();
    bind_matrix = mu::float4x4_identity();
    releaseArray(weights);
}

std::shared_ptr<BoneData> BoneData::clone() const {
    std::shared_ptr<BoneData> copy = create();
    copy->path = path;
    copy->bind_matrix = bind_matrix;
    copy->weights = weights;
    return copy;
}

void BoneData::detach() {
    weights.detach();
}

void BoneData::serialize(std::ostream& os) const {
    writeString(os, path);
    writeValue(os, bind_matrix);
    writeArray(os, weights);
}

// Reads path, matrix and weights in the order serialize writes them.
void BoneData::deserialize(std::istream& is) {
    readString(is, path);
    readValue(is, bind_matrix);
    readArray(is, weights);
}

// ---- BlendShapeFrameData ----

std::shared_ptr<BlendShapeFrameData> BlendShapeFrameData::create() {
    return createPooled<BlendShapeFrameData>();
}

std::shared_ptr<BlendShapeFrameData> BlendShapeFrameData::create(std::istream& is) {
    std::shared_ptr<BlendShapeFrameData> frame = create();
    frame->deserialize(is);
    return frame;
}

void BlendShapeFrameData::clear() {
    weight = 0.0f;
    releaseArray(points);
    releaseArray(normals);
    releaseArray(tangents);
}

std::shared_ptr<BlendShapeFrameData> BlendShapeFrameData::clone() const {
    std::shared_ptr<BlendShapeFrameData> copy = create();
    copy->weight = weight;
    copy->points = points;
    copy->normals = normals;
    copy->tangents = tangents;
    return copy;
}

void BlendShapeFrameData::detach() {
    points.detach();
    normals.detach();
    tangents.detach();
}

void BlendShapeFrameData::serialize(std::ostream& os) const {
    writeValue(os, weight);
    writeArray(os, points);
    writeArray(os, normals);
    writeArray(os, tangents);
}

void BlendShapeFrameData::deserialize(std::istream& is) {
    readValue(is, weight);
    readArray(is, points);
    readArray(is, normals);
    readArray(is, tangents);
}

// ---- BlendShapeData ----

std::shared_ptr<BlendShapeData> BlendShapeData::create() {
    return createPooled<BlendShapeData>();
}

std::shared_ptr<BlendShapeData> BlendShapeData::create(std::istream& is) {
    std::shared_ptr<BlendShapeData> shape = create();
    shape->deserialize(is);
    return shape;
}

void BlendShapeData::clear() {
    name.clear();
    weight = 0.0f;
    frames.clear();
}

// Each frame is cloned through BlendShapeFrameData::clone, so the new shape holds its own frame
// objects rather than the original's.
std::shared_ptr<BlendShapeData> BlendShapeData::clone() const {
    std::shared_ptr<BlendShapeData> copy = create();
    copy->name = name;
    copy->weight = weight;
    copy->frames.reserve(frames.size());
    for (const auto& frame : frames) copy->frames.push_back(frame->clone());
    return copy;
}

void BlendShapeData::detach() {
    for (const auto& frame : frames) frame->detach();
}

// Orders frames by ascending weight. std::sort is not stable, so frames with equal weights may
// change their relative order.
void BlendShapeData::sortFrames() {
    std::sort(frames.begin(), frames.end(),
              [](const auto& a, const auto& b) { return a->weight < b->weight; });
}

void BlendShapeData::serialize(std::ostream& os) const {
    writeString(os, name);
    writeValue(os, weight);
    writeValue(os, static_cast<uint32_t>(frames.size()));
    for (const auto& frame : frames) frame->serialize(os);
}

// The frame count is read and checked against kMinFrameBytes per frame inside readCountedList, and
// each frame is made from the pool with create(s).
void BlendShapeData::deserialize(std::istream& is) {
    readString(is, name);
    readValue(is, weight);
    readCountedList(is, frames, kMinFrameBytes,
                    [](std::istream& s, auto& frame) { frame = BlendShapeFrameData::create(s); });
}

// ---- Mesh ----

Mesh::Mesh() {
    // Calling clear here puts a newly built mesh in the same state as one reset for the pool.
    clear();
}

std::shared_ptr<Mesh> Mesh::create() {
    return createPooled<Mesh>();
}

std::shared_ptr<Mesh> Mesh::create(std::string path) {
    std::shared_ptr<Mesh> mesh = create();
    mesh->path = std::move(path);
    return mesh;
}

Mesh* Mesh::createRaw() {
    return ObjectPool<Mesh>::instance().pull();
}

// Resets the mesh and puts it back on the pool; the caller must not touch it afterwards.
void Mesh::release() {
    PoolReset<Mesh>::apply(*this);
    ObjectPool<Mesh>::instance().push(this);
}

EntityType Mesh::getType() const {
    return EntityType::Mesh;
}
bool Mesh::isGeometry() const {
    return true;
}

// Wire order: the Transform part, then flags, refine options, section arrays, root bone path,
// bones, blend shapes, submeshes and bounds, with the UV sets last. With Unchanged set, nothing
// follows the flags.
void Mesh::serialize(std::ostream& os) const {
    Transform::serialize(os);
    writeValue(os, mesh_flags);
    if (mesh_flags & Unchanged)
        return;
    if (mesh_flags & HasRefineOptions)
        refine_options.serialize(os);
    forEachSectionArray(*this, [&](uint32_t bit, const auto& array) {
        if (mesh_flags & bit)
            writeArray(os, array);
    });
    if (mesh_flags & HasRootBone)
        writeString(os, root_bone_path);
    // Bone and blend shape lists are written as a uint32 count followed by each record.
    if (mesh_flags & HasBones) {
        writeValue(os, static_cast<uint32_t>(bones.size()));
        for (const auto& bone : bones) bone->serialize(os);
    }
    if (mesh_flags & HasBlendShapeFrames) {
        writeValue(os, static_cast<uint32_t>(blend_shapes.size()));
        for (const auto& shape : blend_shapes) shape->serialize(os);
    }
    if (mesh_flags & HasBlendShapeList)
        refine_options.serialize(os);
    if (mesh_flags & HasSubmeshes)
        writeArray(os, submeshes);
    if (mesh_flags & HasBounds) {
        writeValue(os, bounds_center);
        writeValue(os, bounds_extents);
    }
    forEachUV(*this, [&](uint32_t bit, const auto& uv) {
        if (mesh_flags & bit)
            writeArray(os, uv);
    });
}

// Reads in the same order and under the same flags as serialize, so the two must be changed
// together.
void Mesh::deserialize(std::istream& is) {
    Transform::deserialize(is);
    readValue(is, mesh_flags);
    if (mesh_flags & Unchanged)
        return;
    if (mesh_flags & HasRefineOptions)
        refine_options.deserialize(is);
    forEachSectionArray(*this, [&](uint32_t bit, auto& array) {
        if (mesh_flags & bit)
            readArray(is, array);
    });
    if (mesh_flags & HasRootBone)
        readString(is, root_bone_path);
    if (mesh_flags & HasBones)
        readCountedList(is, bones, kMinBoneBytes,
                        [](std::istream& s, auto& bone) { bone = BoneData::create(s); });
    if (mesh_flags & HasBlendShapeFrames)
        readCountedList(is, blend_shapes, kMinBlendShapeBytes,
                        [](std::istream& s, auto& shape) { shape = BlendShapeData::create(s); });
    if (mesh_flags & HasBlendShapeList)
        refine_options.deserialize(is);
    if (mesh_flags & HasSubmeshes)
        readArray(is, submeshes);
    if (mesh_flags & HasBounds) {
        readValue(is, bounds_center);
        readValue(is, bounds_extents);
    }
    forEachUV(*this, [&](uint32_t bit, auto& uv) {
        if (mesh_flags & bit)
            readArray(is, uv);
    });
    // Bones with an empty path are dropped after reading, so the list can end up shorter than the
    // count on the wire. hash skips such bones for the same reason.
    std::erase_if(bones, [](const auto& bone) { return bone->path.empty(); });
}

// Detaches every array the mesh holds, including the skinning arrays that are never serialized,
// then the arrays inside each bone and each blend shape.
void Mesh::detach() {
    Transform::detach();
    forEachSectionArray(*this, [](uint32_t, auto& array) { array.detach(); });
    forEachUV(*this, [](uint32_t, auto& uv) { uv.detach(); });
    submeshes.detach();
    forEachSkinningArray(*this, [](auto& array) { array.detach(); });
    for (const auto& bone : bones) bone->detach();
    for (const auto& shape : blend_shapes) shape->detach();
}

// Keeps only the bits in the kept mask from the old flags and rebuilds the rest from the current
// contents. MaterialIdHalves survives only when it was already set and material_ids is non-empty.
// HasBlendShapeFrames looks only at the first shape's frames.
void Mesh::updateDataFlags() {
    Transform::updateDataFlags();
    constexpr uint32_t kept = Unchanged | TopologyUnchanged | (1u << 8) | (1u << 9) | 0xF00000u;
    uint32_t flags = mesh_flags & kept;
    const auto setIf = [&](uint32_t bit, bool on) {
        if (on)
            flags |= bit;
    };
    forEachSectionArray(*this,
                        [&](uint32_t bit, const auto& array) { setIf(bit, !array.empty()); });
    forEachUV(*this, [&](uint32_t bit, const auto& uv) { setIf(bit, !uv.empty()); });
    setIf(MaterialIdHalves, (mesh_flags & MaterialIdHalves) && !material_ids.empty());
    setIf(HasRootBone, !root_bone_path.empty());
    setIf(HasBones, !bones.empty());
    setIf(HasBlendShapeFrames, !blend_shapes.empty() && !blend_shapes.front()->frames.empty());
    setIf(HasBlendShapeList, !blend_shapes.empty());
    setIf(HasSubmeshes, !submeshes.empty());
    // HasBounds is set when any of the six components is non-zero and not NaN. For example, center
    // (0,0,0) with extents (0,NaN,0) leaves it clear.
    const float bounds[6] = {bounds_center.x,  bounds_center.y,  bounds_center.z,
                             bounds_extents.x, bounds_extents.y, bounds_extents.z};
    setIf(HasBounds, std::any_of(std::begin(bounds), std::end(bounds),
                                 [](float v) { return v != 0.0f && !std::isnan(v); }));
    // Options at their defaults (flags 0, scale 1) are left off the wire.
    setIf(HasRefineOptions, refine_options.flags != 0 || refine_options.scale != 1.0f);
    mesh_flags = flags;
}

// Both the Transform's Unchanged bit and the mesh's own Unchanged bit must be set.
bool Mesh::isUnchanged() const {
    return (data_flags & Transform::Unchanged) && (mesh_flags & Unchanged);
}

bool Mesh::isTopologyUnchanged() const {
    return (mesh_flags & TopologyUnchanged) != 0;
}

// With no points the bounds become zero, which updateDataFlags reads as no bounds. For example, lo
// (-1,0,2) and hi (3,4,2) give center (1,2,2) and extents (2,2,0).
void Mesh::updateBounds() {
    if (points.empty()) {
        bounds_center = bounds_extents = {0, 0, 0};
        return;
    }
    mu::float3 lo, hi;
    mu::FindMinMax(std::as_const(points).data(), points.size(), lo, hi);
    bounds_center = (lo + hi) * 0.5f;
    const mu::float3 size = hi - lo;
    bounds_extents = mu::float3{std::fabs(size.x), std::fabs(size.y), std::fabs(size.z)} * 0.5f;
}

// Resets every field that serialize, updateDataFlags and the hashes read, so a pooled mesh carries
// nothing over from its last use.
void Mesh::clear() {
    Transform::clear();
    mesh_flags = 0;
    refine_options = RefineOptions();
    forEachSectionArray(*this, [](uint32_t, auto& array) { releaseArray(array); });
    forEachUV(*this, [](uint32_t, auto& uv) { releaseArray(uv); });
    forEachSkinningArray(*this, [](auto& array) { releaseArray(array); });
    root_bone_path.clear();
    bones.clear();
    blend_shapes.clear();
    submeshes.resize_discard(0);  // storage kept for the next refinement
    bone_weight_total = 0;
    bounds_center = bounds_extents = {0, 0, 0};
}

// Returns 0 for an unchanged mesh. Otherwise it adds the tailHash of each flagged array and of the
// bone and frame arrays, with wrapping, so the result does not depend on the order of the terms.
uint64_t Mesh::hash() const {
    if (mesh_flags & Unchanged)
        return 0;
    uint64_t sum = 0;
    const auto add = [&](uint32_t bit, const auto& array) {
        if (mesh_flags & bit)
            sum += tailHash(array);
    };
    forEachSectionArray(*this, add);
    forEachUV(*this, add);
    if (mesh_flags & HasBones) {
        for (const auto& bone : bones)
            if (!bone->path.empty())  // the reader drops it
                sum += tailHash(bone->weights);
    }
    if (mesh_flags & HasBlendShapeFrames) {
        for (const auto& shape : blend_shapes)
            for (const auto& frame : shape->frames)
                sum +=
                    tailHash(frame->points) + tailHash(frame->normals) + tailHash(frame->tangents);
    }
    return sum;
}

// Unlike hash, this ignores mesh_flags and covers every section array, the UV sets, names, bind
// matrices, weights and shape and frame weights. Submeshes, bounds and the skinning arrays take no
// part.
uint64_t Mesh::geometryChecksum() const {
    uint64_t sum = refine_options.checksum();
    const auto add = [&](uint32_t, const auto& array) { sum += checksumOf(array); };
    forEachSectionArray(*this, add);
    forEachUV(*this, add);
    sum += checksumOf(root_bone_path);
    for (const auto& bone : bones)
        sum += checksumOf(bone->path) + checksumOf(&bone->bind_matrix, sizeof(bone->bind_matrix)) +
               checksumOf(bone->weights);
    for (const auto& shape : blend_shapes) {
        sum += checksumOf(shape->name) + bitsOf(shape->weight);
        for (const auto& frame : shape->frames)
            sum += bitsOf(frame->weight) + checksumOf(frame->points) + checksumOf(frame->normals) +
                   checksumOf(frame->tangents);
    }
    return sum;
}

uint64_t Mesh::vertexCount() const {
    return points.size();
}

// The copy is filled by assignment. Only with detach true are the mesh arrays and the bone and
// shape arrays detached; otherwise only the Transform part is.
std::shared_ptr<Entity> Mesh::clone(bool detach) const {
    std::shared_ptr<Mesh> copy = create();
    *copy = *this;
    if (detach)
        copy->detach();
    else
        copy->Transform::detach();
    return copy;
}

// Appends a pooled bone with the given path and returns it for the caller to fill. A bone left
// with an empty path is dropped when read back.
std::shared_ptr<BoneData> Mesh::addBone(const std::string& bone_path) {
    std::shared_ptr<BoneData> bone = BoneData::create();
    bone->path = bone_path;
    bones.push_back(bone);
    return bone;
}

std::shared_ptr<BlendShapeData> Mesh::addBlendShape(const std::string& name) {
    std::shared_ptr<BlendShapeData> shape = BlendShapeData::create();
    shape->name = name;
    blend_shapes.push_back(shape);
    return shape;
}

// False as soon as a material id is seen twice, so ids 0, 1, 0 stop at the third submesh. An empty
// submesh list gives true.
bool Mesh::hasUniqueSubmeshMaterials() const {
    std::unordered_set<int32_t> seen;
    for (const SubmeshRange& s : std::as_const(submeshes))
        if (!seen.insert(s.material_id).second)
            return false;
    return true;
}

}  // namespace ms
