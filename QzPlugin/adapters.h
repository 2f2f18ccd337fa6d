// Geometry adapters: a host hands its objects over one at a time (begin an object with a
// name, a 4x4 world matrix and a visibility; add its parts as triangle soups or indexed
// meshes, each with a material name; end it), instances an object under a new name, or
// removes one.
//
// MaxAdapter turns objects into meshes and instances of the link's scene cache, one mesh
// per material. RezaDiveAdapter turns every object into one pooled ms::Mesh and every
// instance into one pooled ms::Transform for the scene-protocol link's entity manager;
// the object it is building is kept per adapter and per calling thread, and dropped when
// that thread ends (a later thread never sees it).
//
// Both check what they are handed: a part without positions (or, for RezaDiveAdapter,
// without normals), whose index count is not a multiple of three, or with an index below
// 0 or at or beyond its vertex count is dropped with a line on the standard error stream
// before any array is read. Counts of 0 or less add nothing. Nothing throws.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "mu/types.h"

namespace ms {
class Mesh;
class Transform;
struct SubmeshRange;
}  // namespace ms

namespace QzPlugin {

class QzSync;
class QzRezaDive;
struct Instance;
struct AdapterThreadState;
struct AdapterThreadStates;

// The order in which xyz triples are copied: the destination of (x, y, z).
enum CoordOrder : int32_t {
    coordXYZ = 0,  // and any other value
    coordXZY = 1,
    coordYXZ = 2,
    coordYZX = 3,
    coordZXY = 4,
    coordZYX = 5,
};

class MaxAdapter {
public:
    // One part of the current object: the arrays of one material.
    struct Part {
        std::u16string meshName;
        std::vector<float> positions;
        std::vector<float> normals;
        std::vector<float> uvs;
        std::vector<uint8_t> extra;  // never filled here
        std::vector<int32_t> indices;
    };

    explicit MaxAdapter(QzSync* link);
    virtual ~MaxAdapter();
    MaxAdapter(const MaxAdapter&) = delete;
    MaxAdapter& operator=(const MaxAdapter&) = delete;

    virtual void beginObjectEx(const std::u16string& name, const float matrix[16], int32_t hint,
                               bool visible);
    virtual void beginObject(const std::u16string& name, const float matrix[16], bool visible);
    virtual void beginObjectWithMaterialEx(const std::u16string& name, const float matrix[16],
                                           int32_t hint, const std::u16string& path, bool visible);
    virtual void beginObjectWithMaterial(const std::u16string& name, const float matrix[16],
                                         const std::u16string& path, bool visible);
    virtual void endObject();
    // One triangle: 9 position floats, 9 normal floats (may be null), 6 uv floats (may be
    // null).
    virtual void addTriangle(const std::u16string& material, const float* positions,
                             const float* normals, const float* uvs, CoordOrder order);
    // A soup of `count` triangles: 9 floats per triangle of positions and normals, 6 of uvs.
    virtual void addTriangles(const std::u16string& material, int32_t count, const float* positions,
                              const float* normals, const float* uvs, CoordOrder order);
    // An indexed part: 3 floats per vertex of positions and normals, 2 of uvs, and
    // `indexCount` indices (three per triangle).
    virtual void addMesh(const std::u16string& material, int32_t vertexCount,
                         const float* positions, const float* normals, const float* uvs,
                         int32_t indexCount, const int32_t* indices, CoordOrder order);
    virtual void instanceObject(const std::u16string& source, const std::u16string& name,
                                const float matrix[16], bool visible);
    virtual void instanceObjectWithMaterial(const std::u16string& source,
                                            const std::u16string& name, const float matrix[16],
                                            const std::u16string& path, bool visible);
    virtual void removeObject(const std::u16string& name);

    // Writes every source triple into `destination` in the given order; order 0 (and any
    // unknown order) writes nothing. More than one vertex runs as a parallel loop.
    static void exchangeCoord(const float* source, float* destination, int32_t vertexCount,
                              CoordOrder order);

    // The name of a part's mesh: the object name with '_' turned into '@', '_', material.
    static std::u16string partMeshName(const std::u16string& object,
                                       const std::u16string& material);

    // The instances made for an object (empty when it has none).
    const std::vector<Instance*>& instancesOf(const std::u16string& name) const;

    // The matrix of the native scene (16 floats, column by column) for a transform of
    // the scene protocol: with P the axis exchange (x, y, z) -> (-z, -x, y), the upper
    // 3x3 is P * R(rotation) * S(scale) * P^T and the translation P * position * 100.
    static std::array<float, 16> makeMatrix(const ms::Transform& transform);

    // Adds one triangle sub-mesh of a refined mesh to the current object as a triangle
    // soup of the material named by its material id: its indices (counted from
    // vertexOffset, the first vertex of its split) walked from the last to the first,
    // points as (-z, -x, y) * 100, normals as (-z, -x, y), uvs as they are. Sub-meshes of
    // another topology, and any whose indices or vertices lie outside the mesh's arrays,
    // add nothing.
    void addSplitPart(const ms::Mesh& mesh, int32_t vertexOffset, const ms::SubmeshRange& submesh);

protected:
    // A checked part's arrays appended to the part of `material`.
    void appendPart(const std::u16string& material, int32_t vertexCount, const float* positions,
                    const float* normals, const float* uvs, int32_t indexCount,
                    const int32_t* indices, CoordOrder order);

    QzSync* link_;
    std::u16string objectName_;
    std::u16string instancePath_;
    std::array<float, 16> matrix_{};
    std::unordered_map<std::u16string, std::unique_ptr<Part>> parts_;
    std::unordered_map<std::u16string, std::vector<Instance*>> objects_;
    int32_t hint_ = 0;
};

class RezaDiveAdapter : public MaxAdapter {
public:
    explicit RezaDiveAdapter(QzRezaDive* link);
    ~RezaDiveAdapter() override;

    void beginObjectEx(const std::u16string& name, const float matrix[16], int32_t hint,
                       bool visible) override;
    // Opens the calling thread's mesh "/" + name (ignored while one is open). A matrix
    // that is orthogonal with axis lengths within 0.001 to 100 becomes the mesh's
    // transform; any other is kept to be baked into points and normals at the end.
    void beginObject(const std::u16string& name, const float matrix[16], bool visible) override;
    void beginObjectWithMaterialEx(const std::u16string& name, const float matrix[16], int32_t hint,
                                   const std::u16string& path, bool visible) override;
    void beginObjectWithMaterial(const std::u16string& name, const float matrix[16],
                                 const std::u16string& path, bool visible) override;
    // Sets the refine flags (reverse winding when the up-axis mode is 0, tangents), bakes
    // a kept matrix (points by it, normals by its cofactor matrix) and hands the mesh to
    // the entity manager. With the link flag set the mesh goes to the native scene cache
    // instead: a mesh whose visibility bit 4 is clear is dropped; any other is split,
    // refined and converted, and its triangle sub-meshes become the parts of the object
    // named by its path, placed by its transform (makeMatrix).
    void endObject() override;
    void addTriangle(const std::u16string& material, const float* positions, const float* normals,
                     const float* uvs, CoordOrder order) override;
    void addTriangles(const std::u16string& material, int32_t count, const float* positions,
                      const float* normals, const float* uvs, CoordOrder order) override;
    void addMesh(const std::u16string& material, int32_t vertexCount, const float* positions,
                 const float* normals, const float* uvs, int32_t indexCount, const int32_t* indices,
                 CoordOrder order) override;
    // A transform "/" + name referring to "/" + source (ignored while the calling thread
    // has an object open). With the link flag set, the converted transform instead places
    // copies of the native instances of "/" + source as the object "/" + name.
    void instanceObject(const std::u16string& source, const std::u16string& name,
                        const float matrix[16], bool visible) override;
    void instanceObjectWithMaterial(const std::u16string& source, const std::u16string& name,
                                    const float matrix[16], const std::u16string& path,
                                    bool visible) override;
    // Queues the deletion of "/" + name (with the link flag set, also of the native
    // instances of the object "/" + name).
    void removeObject(const std::u16string& name) override;

    // The largest triangle hint that reserves room; a larger one reserves this many.
    static constexpr int32_t maxReservedTriangles = 1 << 20;

private:
    // The calling thread's state, created on first use.
    AdapterThreadState& state();

    // The link-flag path of endObject: the mesh into the native scene cache.
    void endObjectNative(std::shared_ptr<ms::Mesh> mesh);

    QzRezaDive* rezaLink_;
    // Guards the native object state of the base class on the link-flag path.
    std::mutex mutex_;
    std::shared_ptr<AdapterThreadStates> states_;
};

}  // namespace QzPlugin
