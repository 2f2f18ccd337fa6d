// Mesh refinement on a decoded mesh entity, as its own refine options say. A refined
// mesh must still write bytes that read back as a mesh.
#include <initializer_list>
#include <sstream>

#include "ms/mesh.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/ms_inputs.h"

namespace {

std::string written(const ms::Entity& entity) {
    return fuzz::bytesOf([&](std::ostream& os) { entity.serialize(os); });
}

// The entity factory reads any entity type; the cast gives null for anything that is not a mesh,
// so those inputs are skipped just like refused ones.
std::shared_ptr<ms::Mesh> decode(std::istream& in) {
    return std::dynamic_pointer_cast<ms::Mesh>(
        fuzz::readOrNull(in, [](std::istream& is) { return ms::Entity::create(is); }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::forEachStream(data, size, [](std::istream& in) {
        const auto mesh = decode(in);
        if (!mesh)
            return;
        // Refinement follows the refine options decoded with the mesh itself, so the input picks
        // the flags and influence limit.
        mesh->refine();
        // Only that the refined mesh reads back as a mesh is checked, not that its bytes match; a
        // refused or non-mesh read aborts.
        std::istringstream again(written(*mesh));
        if (!decode(again))
            std::abort();
    });
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    using O = ms::RefineOptions;
    // Each case is one seed: the sample mesh at "/m" with these refine flags, which travel inside
    // its bytes.
    const struct {
        const char* name;
        uint32_t flags;
    } cases[] = {
        {"reindex", 0},
        {"skip_reindex", O::skip_reindex},
        {"split", O::split},
        {"normals", O::generate_normals},
        {"smooth_normals", O::generate_smooth_normals | O::invert_normals},
        {"tangents", O::generate_tangents},
        {"mirrors", O::mirror_x | O::mirror_y},
        {"mirror_in_frame", O::mirror_z | O::mirror_in_frame},
        {"back_faces", O::add_back_faces | O::reverse_winding},
        {"flips", O::flip_u | O::flip_v},
        {"matrices", O::apply_world_matrix | O::apply_second_matrix},
        {"skip_reindex_mirror", O::skip_reindex | O::mirror_x},
    };
    std::vector<fuzz::Seed> seeds;
    for (const auto& c : cases)
        seeds.push_back({c.name, written(*fuzz::sampleMesh("/m", c.flags))});
    // A triangle list (no face counts) mirrored without reindexing.
    auto list = fuzz::sampleMesh("/list", O::skip_reindex | O::mirror_x);
    // Turns the sample into a single triangle given only by indices, with its per-face counts and
    // material ids gone and the second UV set emptied.
    const int32_t triangle[] = {0, 1, 2};
    list->indices.assign(triangle, triangle + 3);
    list->face_vertex_counts.clear();
    list->material_ids.clear();
    list->m_uv[1].clear();
    // Called after the arrays are edited, so the data flags written match what the mesh now holds.
    list->updateDataFlags();
    seeds.push_back({"mirror_without_face_counts", written(*list)});
    // Skinning arrays that come out empty: no points at all (both influence limits), and
    // a weight list whose only weighted point is one that reindexing drops.
    const auto skinned = [](const std::string& path, int influence,
                            std::initializer_list<mu::float3> points,
                            std::initializer_list<int32_t> indices,
                            std::initializer_list<float> weights, uint32_t flags) {
        // Builds a mesh from the given points and indices with one bone carrying the given
        // weights, and returns its bytes.
        auto mesh = ms::Mesh::create(path);
        mesh->points.assign(points.begin(), points.end());
        mesh->indices.assign(indices.begin(), indices.end());
        // One face count of 3 per three indices: {0, 1, 2} gives a single count, and an empty
        // index list gives none.
        for (size_t i = 0; i < indices.size(); i += 3) mesh->face_vertex_counts.push_back(3);
        mesh->addBone(path + "/bone")->weights.assign(weights.begin(), weights.end());
        mesh->refine_options.flags = flags;
        // The seeds below use 4 and 255 here, the two influence limits.
        mesh->refine_options.max_bone_influence = influence;
        mesh->updateDataFlags();
        return written(*mesh);
    };
    seeds.push_back(
        {"four_bone_weights_without_points", skinned("/four", 4, {}, {}, {}, O::skip_reindex)});
    seeds.push_back(
        {"bone_weight_list_without_points", skinned("/list", 255, {}, {}, {}, O::skip_reindex)});
    // Four points but faces only on the first three, and weight 1 only on the fourth; with no
    // flags set, reindexing runs and drops that point.
    seeds.push_back({"bone_weight_list_of_a_dropped_point",
                     skinned("/dropped", 255, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}},
                             {0, 1, 2}, {0, 0, 0, 1}, 0)});
    return seeds;
}
