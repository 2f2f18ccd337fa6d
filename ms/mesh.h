// The mesh entity: a polygon mesh (faces of any corner count; one-corner faces are points,
// two-corner faces lines) with per-vertex or per-corner attributes, up to eight texture
// sets, skinning data, blend shapes, the options that say how it is to be refined, the
// sub-meshes refinement produces and its bounds. Every mesh is also a transform node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ms/transform.h"
#include "mu/aligned_vector.h"
#include "mu/mesh_topology.h"
#include "mu/types.h"

namespace ms {

// How a mesh is to be refined. Compared and copied as one block of bytes.
struct RefineOptions {
    // Bits of flags. Bits not named here are carried unchanged and have no effect.
    enum Flag : uint32_t {
        skip_reindex = 1u << 0,
        split = 1u << 1,  // split into parts of at most split_vertex_limit vertices
        apply_world_matrix = 1u << 2,
        apply_second_matrix = 1u << 3,
        reverse_winding = 1u << 6,
        flip_u = 1u << 7,
        flip_v = 1u << 8,
        generate_normals = 1u << 9,
        generate_smooth_normals = 1u << 10,
        invert_normals = 1u << 11,
        generate_tangents = 1u << 12,
        mirror_x = 1u << 13,
        mirror_y = 1u << 14,
        mirror_z = 1u << 15,
        mirror_in_frame = 1u << 19,
        add_back_faces = 1u << 20,
        // Either bit puts extra_threshold on the wire; nothing here reads it.
        extra_threshold_a = 1u << 23,
        extra_threshold_b = 1u << 24,
    };

    uint32_t flags = 0;
    int32_t split_vertex_limit = -1;   // 0 or less never splits
    int32_t max_bone_influence = 255;  // 4 or 255
    float scale = 1.0f;                // carried only; refinement does not apply it
    float smoothing_angle = 0.0f;      // degrees, for generate_smooth_normals
    float extra_threshold = 15.0f;     // carried only
    mu::float4x4 world_matrix;         // identity
    mu::float4x4 second_matrix;        // identity
    mu::float4x4 mirror_frame;         // identity

    RefineOptions();

    // Byte-for-byte comparison of the whole record.
    friend bool operator==(const RefineOptions& a, const RefineOptions& b);

    // Wire form: flags, max_bone_influence, scale, then only where the flags select them:
    // split_vertex_limit (split), smoothing_angle (generate_smooth_normals), world_matrix
    // (apply_world_matrix), second_matrix (apply_second_matrix), mirror_frame
    // (mirror_in_frame), extra_threshold (extra_threshold_a or _b). Reading follows the
    // flags just read; a field not on the wire keeps its value.
    void serialize(std::ostream& os) const;
    void deserialize(std::istream& is);

    // Wrapping sum of the 32-bit patterns of the fields on the wire (floats as their bits)
    // plus mu::ChecksumBytes of each matrix on the wire.
    uint64_t checksum() const;

    // Back to the defaults with skip_reindex set: a refined mesh is only validated when
    // refined again.
    void markRefined();
};
static_assert(sizeof(RefineOptions) == 6 * 4 + 3 * 64, "compared as one block of bytes");

// One sub-mesh of a refined mesh: a run of indices of one topology and one material.
struct SubmeshRange {
    using Topology = mu::Topology;
    static constexpr Topology Points = mu::kPoints, Lines = mu::kLines, Triangles = mu::kTriangles;

    int32_t index_count = 0;
    int32_t index_offset = 0;  // first index of the sub-mesh in Mesh::indices
    int32_t topology = Points;
    int32_t material_id = 0;
};
static_assert(sizeof(SubmeshRange) == 16, "written element by element as four int32");

// Skinning of one vertex by up to four bones; unused slots hold weight 0 and bone 0.
struct FourBoneWeights {
    float weight[4];
    int32_t bone_index[4];  // into Mesh::bones
};

struct BoneWeight {
    float weight;
    int32_t bone_index;  // into Mesh::bones
};

// Scales the weights of count entries so that they sum to 1; nothing when they sum to 0.
void normalizeBoneWeights(BoneWeight* weights, int count);

// One split of a refined mesh: a run of new vertices and the sub-meshes drawn from it.
// Indices of those sub-meshes count from vertex_offset.
struct SplitRange {
    int32_t vertex_offset = 0;
    int32_t vertex_count = 0;
    int32_t submesh_offset = 0;  // first sub-mesh of the split in Mesh::submeshes
    int32_t submesh_count = 0;
};

// One bone of a skinned mesh. Pooled; shared between meshes that copy one another.
class BoneData {
public:
    std::string path;                        // the bone's transform entity
    mu::float4x4 bind_matrix;                // identity
    mu::SharedAlignedVector<float> weights;  // the bone's weight for each vertex

    BoneData();

    // A cleared record from its pool.
    static std::shared_ptr<BoneData> create();
    // A pooled record read from the stream.
    static std::shared_ptr<BoneData> create(std::istream& is);

    // Empty path, identity bind matrix, no weights.
    void clear();
    // A pooled copy whose weights view this record's.
    std::shared_ptr<BoneData> clone() const;
    // Gives the weights their own copy of viewed memory.
    void detach();

    // path (string), bind_matrix (64 bytes), weights (float array).
    void serialize(std::ostream& os) const;
    void deserialize(std::istream& is);
};

// One frame of a blend shape: per-vertex deltas reached at the frame's weight.
class BlendShapeFrameData {
public:
    float weight = 0.0f;  // frames are ordered by it
    mu::SharedAlignedVector<mu::float3> points;
    mu::SharedAlignedVector<mu::float3> normals;  // per vertex or per corner
    mu::SharedAlignedVector<mu::float3> tangents;

    static std::shared_ptr<BlendShapeFrameData> create();
    static std::shared_ptr<BlendShapeFrameData> create(std::istream& is);

    // Weight 0, arrays emptied.
    void clear();
    // A pooled copy whose three arrays view this frame's.
    std::shared_ptr<BlendShapeFrameData> clone() const;
    void detach();

    // weight (float32), points, normals, tangents (float3 arrays).
    void serialize(std::ostream& os) const;
    void deserialize(std::istream& is);
};

class BlendShapeData {
public:
    std::string name;
    float weight = 0.0f;
    std::vector<std::shared_ptr<BlendShapeFrameData>> frames;

    static std::shared_ptr<BlendShapeData> create();
    static std::shared_ptr<BlendShapeData> create(std::istream& is);

    // Empty name, weight 0, frames released.
    void clear();
    // A pooled copy: name and weight copied, each frame a clone viewing the source frame.
    std::shared_ptr<BlendShapeData> clone() const;
    // Gives every frame its own copy of viewed memory.
    void detach();
    // Frames in ascending weight; equal weights in no particular order.
    void sortFrames();

    // name (string), weight (float32), uint32 frame count, the frames.
    void serialize(std::ostream& os) const;
    void deserialize(std::istream& is);
};

// Attribute arrays are per vertex (as many elements as points), per corner (as many as
// indices) or, for material ids, per face (as many as face_vertex_counts).
//
// Copy assignment copies the scalars and strings, makes every array a view of the
// source's elements (nothing copied; valid while the source's arrays live) and shares
// the bone and blend-shape records.
class Mesh : public Transform {
public:
    // Bits of mesh_flags. A Has bit puts its section on the wire.
    enum MeshFlag : uint32_t {
        Unchanged = 1u << 0,          // equals its base; nothing follows the flag word
        TopologyUnchanged = 1u << 1,  // counts, indices and material ids equal the base
        HasRefineOptions = 1u << 2,
        HasIndices = 1u << 3,
        HasCounts = 1u << 4,
        HasPoints = 1u << 5,
        HasNormals = 1u << 6,
        HasTangents = 1u << 7,
        HasColors = 1u << 10,
        HasVelocities = 1u << 11,
        HasMaterialIds = 1u << 12,
        // No section: each material id holds a sub-mesh key in its high 16 bits and the
        // material id in its low 16 bits. Never set here; kept while material ids exist.
        MaterialIdHalves = 1u << 13,
        HasRootBone = 1u << 14,
        HasBones = 1u << 15,
        HasBlendShapeFrames = 1u << 16,
        HasBlendShapeList = 1u << 17,  // a second copy of the refine options
        HasSubmeshes = 1u << 18,
        HasBounds = 1u << 19,
        HasUV0 = 1u << 24,  // HasUV0 << k announces m_uv[k]
    };
    static constexpr int kMaxUVs = 8;

    uint32_t mesh_flags = 0;
    RefineOptions refine_options;
    mu::SharedAlignedVector<mu::float3> points;
    mu::SharedAlignedVector<mu::float3> normals;
    mu::SharedAlignedVector<mu::float4> tangents;  // w = handedness
    mu::SharedAlignedVector<mu::float4> colors;
    mu::SharedAlignedVector<mu::float3> velocities;
    mu::SharedAlignedVector<int32_t> face_vertex_counts;  // corners per face
    mu::SharedAlignedVector<int32_t> indices;             // point index per corner
    mu::SharedAlignedVector<int32_t> material_ids;        // per face
    mu::SharedAlignedVector<mu::float2> m_uv[kMaxUVs];
    std::string root_bone_path;
    std::vector<std::shared_ptr<BoneData>> bones;
    std::vector<std::shared_ptr<BlendShapeData>> blend_shapes;
    mu::SharedAlignedVector<SubmeshRange> submeshes;  // produced by refinement
    mu::float3 bounds_center = {0, 0, 0};
    mu::float3 bounds_extents = {0, 0, 0};
    // Filled by refinement for the connector; never serialised.
    mu::SharedAlignedVector<FourBoneWeights> four_bone_weights;
    mu::SharedAlignedVector<uint8_t> bone_weight_counts;   // per vertex
    mu::SharedAlignedVector<int32_t> bone_weight_offsets;  // per vertex, into the list
    mu::SharedAlignedVector<BoneWeight> bone_weight_list;
    uint64_t bone_weight_total = 0;
    // Filled by refinement (reindexing): the splits, in order; never serialised.
    mu::SharedAlignedVector<SplitRange> splits;

    Mesh();
    Mesh(const Mesh&) = default;
    Mesh& operator=(const Mesh&) = default;

    // A cleared mesh from the Mesh pool, returned to it when the last reference goes.
    static std::shared_ptr<Mesh> create();
    static std::shared_ptr<Mesh> create(std::string path);
    // A bare pointer from the Mesh pool; hand it back with release.
    static Mesh* createRaw();
    // Clears this mesh and puts it back on the Mesh pool.
    void release();

    EntityType getType() const override;
    bool isGeometry() const override;
    // Entity and transform parts, mesh_flags, then the sections whose bits are set.
    void serialize(std::ostream& os) const override;
    // Reads what serialize writes; afterwards bones with an empty path are dropped. Read
    // from a mu::MemoryStream, the arrays view the stream's buffer. A malformed body fails
    // the stream (see ms/wire.h).
    void deserialize(std::istream& is) override;
    // Copies every viewed array (the mesh's, its bones' and its blend-shape frames') into
    // owned storage; shared records are detached in place.
    void detach() override;
    // The transform part's update, then every Has bit from the members: arrays and lists
    // non-empty, bounds not all zero, refine options with flags or a scale other than 1.
    // HasBlendShapeFrames needs frames in the first blend shape. MaterialIdHalves is only
    // kept, and only while material ids exist; the other bits stay as they are.
    void updateDataFlags() override;
    bool isUnchanged() const override;
    bool isTopologyUnchanged() const override;
    // Delta operations. Each runs the transform part's first and returns false when that
    // refuses (Frozen, other kinds) or when the other entities are not meshes.
    //
    // Tracked arrays: counts, indices and material ids (equal when the bytes are), and
    // points, normals, tangents, colors, velocities and the texture sets (equal when every
    // component is within 0.0001; a NaN difference counts as equal). Unchanged also asks
    // that everything merge takes from the base agrees: refine options, root bone, bones
    // and blend shapes (the same records or equal bytes), sub-meshes and bounds.
    //
    // strip empties every tracked array equal to the base's and clears its Has bit; every
    // other tracked array gets its Has bit, so that one which is empty here but not in the
    // base travels as present and empty. TopologyUnchanged: counts, indices and material
    // ids equal. Nothing else is touched.
    bool strip(const Entity& base) override;
    // With Unchanged: everything strip compares comes from the base, arrays as views of
    // the base's and records shared. Otherwise each tracked array that is empty and whose
    // Has bit is clear (left out by strip or absent from the wire) becomes a view of the
    // base's. Views stay valid while the base's arrays (or the buffer they view) live.
    bool merge(const Entity& base) override;
    // Unchanged and TopologyUnchanged of this mesh from comparing e1 and e2, as strip would.
    bool diff(const Entity& e1, const Entity& e2) override;
    // Needs equal point and index counts (else false after the transform part). Points,
    // texture sets, colors and velocities blend e1 * (1 - t) + e2 * t, normals and tangents
    // are blended and renormalised (tangent w from e1), each over e1's element count into
    // storage this mesh owns; an array whose count differs in e2 takes e1's values. Then the
    // bounds are updated. Topology and the rest are this mesh's own (normally a clone of e1).
    bool lerp(const Entity& e1, const Entity& e2, float t) override;
    // Axis-aligned bounds of the points; zero without points.
    void updateBounds() override;
    // Back to the created state; owned array storage is released except the sub-meshes'.
    void clear() override;
    // Cheap change hash summed into the scene hash: the last 8 bytes (little-endian
    // uint64, 0 for shorter arrays) of every array on the wire, wrapping sum. It covers
    // exactly what serialize writes (the sections that mesh_flags selects, nothing when
    // Unchanged, no bone with an empty path), so a reader that rebuilds the mesh from
    // those bytes computes the same hash.
    uint64_t hash() const override;
    // Wrapping sum of mu::ChecksumBytes over the geometry, strings and records, the
    // refine options' checksum and the bit patterns of the blend-shape and frame weights.
    // Flags, sub-meshes, bounds and the skinning arrays of refinement are not covered.
    uint64_t geometryChecksum() const override;
    uint64_t vertexCount() const override;
    // A pooled copy made by copy assignment (arrays view this mesh's, records shared);
    // with detach, the copy owns every array. Named values are always owned by the copy.
    std::shared_ptr<Entity> clone(bool detach = false) const override;

    // A pooled bone with this path appended to bones; the caller fills weights (one per
    // point) and bind_matrix.
    std::shared_ptr<BoneData> addBone(const std::string& path);
    // A pooled blend shape with this name (weight 0, no frames) appended to blend_shapes.
    std::shared_ptr<BlendShapeData> addBlendShape(const std::string& name);
    // Appends other's geometry as it stands (no transform is applied): points, face counts,
    // indices offset by this mesh's point count, material ids (zeros for a mesh without
    // them), and each attribute in a domain both parts fit: per vertex, or per corner when
    // either part is per corner (a per-vertex part is spread over its corners); a missing
    // part is zeros. An attribute here that fits neither domain stays as it is; one of
    // other's that fits neither counts as missing. Root bone, bones, blend shapes and the
    // skinning arrays are emptied; sub-meshes, bounds and mesh_flags are kept. other may be
    // this mesh or view its arrays; views of this mesh's old arrays end with the call.
    void appendMesh(const Mesh& other);
    // False when two sub-meshes carry the same material id; true otherwise (and when empty).
    bool hasUniqueSubmeshMaterials() const;

    // Prepares the mesh for the renderer as refine_options say: texture flips, matrices,
    // mirroring, bone weights, normals, back faces, then either validation of the
    // per-vertex arrays (skip_reindex) or reindexing: vertices split so that each carries
    // one value of every attribute, faces triangulated into sub-meshes (indices counted
    // from their split's first vertex, see splits), face counts and material ids emptied.
    // Ends with refine_options marked refined and updateDataFlags. A frozen mesh is left
    // alone; a mesh whose counts, indices, material ids or (when reindexing) attribute
    // lengths do not fit together is left unchanged with a warning. See mesh_refine.cpp.
    void refine();
    // Points, normals (renormalised) and velocities through m; nothing when m is within
    // 0.0001 of the identity in every element.
    void transformGeometry(const mu::float4x4& m);
    // Adds the reflection of the mesh across the plane dot(p, plane_n) = plane_d (in the
    // frame refine_options.mirror_frame when mirror_in_frame is set): off-plane points are
    // copied and reflected, every face is copied with its corners reversed, per-vertex and
    // per-corner attributes follow (vectors reflected), points on the plane are shared.
    // A mesh whose topology does not hold is left unchanged with a warning.
    void mirror(const mu::float3& plane_n, float plane_d);
    // Appends a reversed copy of every polygon (3 or more corners), with negated normals
    // and tangents; per-vertex normals and tangents become per-corner first. A mesh whose
    // topology does not hold is left unchanged with a warning.
    void addBackFaces();
    // four_bone_weights from the bones' weights: per point the four largest (more than 0),
    // normalised. Bones must hold one weight per point.
    void buildFourBoneWeights();
    // bone_weight_counts, bone_weight_offsets and bone_weight_list from the bones'
    // weights: per point up to 255 weights above 0, normalised, largest first.
    void buildBoneWeightList();
};

}  // namespace ms
