// The steps of mesh refinement that the mesh files share: the topology check of refine,
// mirror and back faces, the triangle runs and tangents, and reindexing. Internal to ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ms/mesh.h"
#include "mu/aligned_vector.h"
#include "mu/mesh_topology.h"

namespace mu {
class MeshRefiner;
}

namespace ms::refine_steps {

// Whether counts, indices and material ids describe one mesh over the points (a mesh
// without counts, where triangle_list allows it, is a triangle list whose indices must
// name points), and whether the points can double point_doublings times and the
// corners and faces corner_doublings times within what vertex numbering allows.
mu::TopologyError topologyError(const Mesh& m, bool triangle_list, int point_doublings,
                                int corner_doublings);

// The triangles of a mesh as runs of triangle indices over a range of vertices, for
// the normal and tangent kernels, which read plain triangle lists.
struct TriangleRun {
    int32_t vertex_offset = 0;
    int32_t vertex_count = 0;
    const int32_t* indices = nullptr;
    int32_t triangle_count = 0;
};

struct TriangleRuns {
    std::vector<TriangleRun> runs;
    mu::AlignedVector<int32_t> gathered;  // storage of runs that are not in the mesh as they are

    // One run over all point_count points with the gathered triangles.
    void addGathered(size_t point_count) {
        runs.push_back({0, static_cast<int32_t>(point_count), gathered.data(),
                        static_cast<int32_t>(gathered.size() / 3)});
    }
};

// The triangles of a freshly refined mesh, one run per split (so the runs cover every
// vertex): a split's triangle sub-meshes come first among its sub-meshes and lie one
// after another in the index list.
TriangleRuns splitTriangles(const mu::MeshRefiner& refiner, std::span<const int32_t> indices);

// Tangents from the normals and the first texture set when generate_tangents is set and
// both hold one value per point; otherwise the tangents are not touched.
void computeTangents(Mesh& mesh, const TriangleRuns& triangles);

// Reindexing: the refiner splits vertices, triangulates and builds sub-meshes; its
// outputs are moved into the mesh, and every array that follows the points is
// remapped. The working arrays stay in the calling thread's workspace for its next
// call (see mesh_reindex.cpp).
void reindex(Mesh& m);

}  // namespace ms::refine_steps
