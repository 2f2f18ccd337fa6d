// Mesh refiner: turns a polygon mesh whose attributes (normals, texture sets,
// colours) are given per corner into a mesh whose every vertex carries one value of
// each attribute, cut into splits of bounded vertex count, triangulated, and with its
// faces grouped into sub-meshes by material and primitive kind.
//
// Use: set counts, indices, points and split_vertex_cap, add the per-corner
// attributes with newAttribute, then call updateConnectivity, refine, triangulate and
// buildSubmeshes once. Outputs are appended, so a refiner runs once per mesh or is
// cleared in between. Mesh conventions are those of mu/mesh_topology.h; check the
// inputs with CheckMeshTopology first. On inputs that fail the check the refiner
// reads nothing outside its arrays but drops the faces it cannot read (see refine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "mu/aligned_vector.h"
#include "mu/mesh_topology.h"
#include "mu/types.h"
#include "mu/vertex_connectivity.h"

namespace mu {

class MeshRefiner {
public:
    // A per-corner attribute; s is always an index position (corner), v a new vertex.
    class IAttribute {
    public:
        virtual ~IAttribute() = default;
        // Called once at the start of refine with the point and index counts.
        virtual void prepare(int point_count, int index_count) = 0;
        // Whether new vertex v already holds the value of corner s.
        virtual bool equals(int v, int s) = 0;
        // The value of corner s becomes the value of the next new vertex.
        virtual void push(int s) = 0;
        // Forgets the values produced so far.
        virtual void clear() = 0;
    };

    // Expands an array of per-corner values into one value per new vertex, recording
    // the corner each value came from. Values compare exactly, component by component;
    // a comparison involving NaN counts as equal. Corners beyond source_count read as
    // zero, and a vertex without an output value equals nothing, so a source shorter
    // than the index array is never read past.
    template <class T>
    class ExpandedAttribute : public IAttribute {
    public:
        ExpandedAttribute(const T* source, int source_count, AlignedVector<T>* output,
                          AlignedVector<int>* output_origin)
            : source(source),
              source_count(source_count),
              output(output),
              output_origin(output_origin) {}

        void prepare(int point_count, int index_count) override;  // clears output
        bool equals(int v, int s) override;
        void push(int s) override;
        void clear() override;  // empties output; the origin list is kept

        const T* source;
        int source_count;
        AlignedVector<T>* output;
        AlignedVector<int>* output_origin;
    };

    struct Split {
        int32_t submesh_count = 0;   // set by buildSubmeshes
        int32_t submesh_offset = 0;  // first sub-mesh in submeshes, set by numberSubmeshes
        int32_t vertex_count = 0;
        int32_t vertex_offset = 0;
        int32_t index_count = 0;   // corners of the kept faces
        int32_t index_offset = 0;  // first of them in new_indices
        int32_t face_count = 0;    // kept faces
        int32_t face_offset = 0;   // first of them in new_counts
        int32_t triangle_index_count = 0;
        int32_t line_index_count = 0;
        int32_t point_index_count = 0;
    };

    struct Submesh {
        int32_t topology = kTriangles;
        int32_t split_index = 0;
        int32_t submesh_index = 0;  // position within its split
        int32_t index_count = 0;
        int32_t index_offset = 0;        // first index in submesh_indices
        int32_t material_id = 0;         // triangles only; 0 for lines, points and no ids
        int32_t* fill_cursor = nullptr;  // write position while triangles are grouped
    };

    static constexpr int kMaxAttributes = 16;

    MeshRefiner() = default;
    MeshRefiner(const MeshRefiner&) = delete;
    MeshRefiner& operator=(const MeshRefiner&) = delete;
    ~MeshRefiner();

    // Constructs an attribute in the refiner's storage and appends it to the list;
    // nullptr once kMaxAttributes exist. The refiner destroys it in clear.
    template <class Attribute, class... Args>
    Attribute* newAttribute(Args&&... args);
    std::span<IAttribute* const> attributes() const {
        return {attribute_list_, size_t(attribute_count_)};
    }

    // Rebuilds connectivity (unwelded) when its point count differs from points.
    void updateConnectivity();

    // Makes the new vertices: walking the faces in order, each kept face first closes
    // the current split when its corner count would take the split beyond
    // split_vertex_cap vertices; then each corner reuses the newest vertex made for its
    // point in the current split when every attribute equals it there, and makes a new
    // vertex otherwise. Faces whose corners would run past the index array end the
    // walk; a face with a corner naming no point is dropped like an unkept face.
    void refine();
    // Fans every polygon into triangles from its first corner (reversed with flip);
    // lines and points go to their own lists. Indices stay global new-vertex numbers.
    void triangulate(bool flip);
    // Writes submesh_indices, split-local, and submeshes: per split the triangle
    // sub-meshes (one per material key, in order of first appearance), then at most one
    // line and one point sub-mesh. material_ids holds one id per kept face, or is
    // empty; a negative id counts as 0, a face beyond its end as 0. With packed_key the
    // key is id >> 16 and the stored id its low 16 bits. Produces nothing when the
    // index lists do not match the splits (triangulate was not run).
    void buildSubmeshes(std::span<const int32_t> material_ids, bool packed_key);
    void numberSubmeshes();

    int32_t triangleIndexTotal() const;
    int32_t lineIndexTotal() const;
    int32_t pointIndexTotal() const;

    // split_vertex_cap to 0, inputs emptied, attributes cleared and destroyed, every
    // array emptied (storage kept). The keep flags keep their values.
    void clear();

    int32_t split_vertex_cap = 0;  // 0 or less: no limit
    bool keep_point_faces = true;
    bool keep_line_faces = true;
    bool keep_polygon_faces = true;

    std::span<const int32_t> counts;
    std::span<const int32_t> indices;
    std::span<const float3> points;

    AlignedVector<int32_t> latest_vertex;  // per point: newest vertex of the current split
    AlignedVector<int32_t> new_to_old;
    AlignedVector<int32_t> new_counts;
    AlignedVector<int32_t> new_indices;
    AlignedVector<int32_t> triangle_indices;
    AlignedVector<int32_t> line_indices;
    AlignedVector<int32_t> point_indices;
    AlignedVector<int32_t> submesh_indices;
    AlignedVector<float3> new_points;
    AlignedVector<Split> splits;
    AlignedVector<Submesh> submeshes;
    VertexConnectivity connectivity;

private:
    struct alignas(16) AttributeSlot {
        std::byte bytes[64];
    };

    bool attributesEqual(int32_t vertex, int32_t corner) const;
    void groupTriangles(const Split& split, std::span<const int32_t> material_ids, bool packed_key,
                        size_t& face_cursor, size_t& triangle_cursor, size_t& write);

    std::unique_ptr<AttributeSlot[]> attribute_storage_;
    IAttribute* attribute_list_[kMaxAttributes] = {};
    int attribute_count_ = 0;

    // Scratch of buildSubmeshes, reused across splits: the material keys of the split
    // being grouped, their sub-meshes in order of first appearance, and each face's
    // sub-mesh.
    std::unordered_map<int32_t, int32_t> key_slots_;
    AlignedVector<Submesh> pending_;
    AlignedVector<int32_t> pending_keys_;
    AlignedVector<int32_t> face_slots_;
};

template <class Attribute, class... Args>
Attribute* MeshRefiner::newAttribute(Args&&... args) {
    static_assert(std::is_base_of_v<IAttribute, Attribute>);
    static_assert(sizeof(Attribute) <= sizeof(AttributeSlot) &&
                  alignof(Attribute) <= alignof(AttributeSlot));
    if (attribute_count_ == kMaxAttributes)
        return nullptr;
    if (!attribute_storage_)
        attribute_storage_ = std::make_unique<AttributeSlot[]>(kMaxAttributes);
    auto* attribute =
        new (attribute_storage_[attribute_count_].bytes) Attribute(std::forward<Args>(args)...);
    attribute_list_[attribute_count_++] = attribute;
    return attribute;
}

extern template class MeshRefiner::ExpandedAttribute<float2>;
extern template class MeshRefiner::ExpandedAttribute<float3>;
extern template class MeshRefiner::ExpandedAttribute<float4>;

}  // namespace mu
