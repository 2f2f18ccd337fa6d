// What the demo reports after each step: the renderer's counts, the pictures' folders and
// the close-up's framing.
#include "tools/demo/step_report.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ms/instance_info.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/scene.h"
#include "ms/texture.h"
#include "tools/demo/ifc_scene.h"

namespace {

using platform::vgs::HostId;

std::shared_ptr<ms::Mesh> meshOf(const std::string& path, std::vector<int32_t> faceCorners,
                                 size_t indices) {
    auto mesh = ms::Mesh::create(path);
    mesh->points.resize(4);
    mesh->indices.resize(indices);
    mesh->face_vertex_counts.assign(faceCorners.data(), faceCorners.data() + faceCorners.size());
    return mesh;
}

std::shared_ptr<ms::Transform> instanceOf(const std::string& path, const std::string& mesh) {
    auto transform = ms::Transform::create(path);
    transform->reference = mesh;
    return transform;
}

// Every kind the counts tell apart, with figures worked out by hand.
TEST(StepReport, CountsInstancesMeshesAndTriangles) {
    auto scene = ms::Scene::create();
    // "/quad": faces of 4 and 3 corners, and two that make no triangle: 2 + 1 triangles.
    scene->entities.push_back(meshOf("/quad", {4, 3, 2, 0}, 9));
    // "/tris": no face counts, 12 indices: 4 triangles.
    scene->entities.push_back(meshOf("/tris", {}, 12));
    // A hidden carrier that nothing places: 1 triangle.
    auto carrier = meshOf("/red_mtlCache", {3}, 3);
    carrier->visibility = ms::VisibilityFlags(false, false, false, true, true);
    scene->entities.push_back(carrier);
    // An instance mesh placed by an instance info: 5 triangles.
    scene->instance_meshes.push_back(meshOf("/tree", {7}, 7));

    scene->entities.push_back(instanceOf("/a", "/quad"));
    scene->entities.push_back(instanceOf("/b", "/quad"));
    scene->entities.push_back(instanceOf("/c", "/tris"));
    scene->entities.push_back(instanceOf("/lost", "/no-such-mesh"));  // places nothing
    scene->entities.push_back(ms::Transform::create("/group"));       // neither
    auto trees = ms::InstanceInfo::create();
    trees->path = "/tree";
    trees->transforms.resize(3);
    scene->instance_infos.push_back(trees);

    scene->assets.push_back(ms::Material::create());
    scene->assets.push_back(ms::Material::create());
    scene->assets.push_back(ms::Texture::create());

    const demo::RendererCounts c = demo::countScene(*scene);
    EXPECT_EQ(c.instances, 6u);             // a, b, c and three trees
    EXPECT_EQ(c.placedMeshes, 3u);          // quad, tris, tree
    EXPECT_EQ(c.unplacedMeshes, 1u);        // the carrier
    EXPECT_EQ(c.placedTriangles, 25u);      // 3 + 3 + 4 + 3 x 5
    EXPECT_EQ(c.placedMeshTriangles, 12u);  // 3 + 4 + 5
    EXPECT_EQ(c.unplacedMeshTriangles, 1u);
    EXPECT_EQ(c.materials, 2u);

    const demo::RendererCounts none = demo::countScene(*ms::Scene::create());
    EXPECT_EQ(none.instances + none.placedMeshes + none.unplacedMeshes + none.materials, 0u);
    EXPECT_EQ(none.placedTriangles + none.placedMeshTriangles + none.unplacedMeshTriangles, 0u);
}

// Each document gets its own folder of pictures, named by the model and the grid.
TEST(StepReport, NamesTheDocumentByModelAndGrid) {
    struct Case {
        const char* model;
        int columns, rows;
        const char* name;
    };
    const Case cases[] = {
        {"/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc", 1, 1, "AC14-FZK-Haus-1x1"},
        {"/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc", 10, 10, "AC14-FZK-Haus-10x10"},
        {"AC14-FZK-Haus.ifc", 3, 2, "AC14-FZK-Haus-3x2"},
        {"models/house.v2.ifc", 1, 1, "house.v2-1x1"},
        {"models/..", 1, 1, "..-1x1"},  // a name of its own, never a step up
    };
    for (const Case& c : cases)
        EXPECT_EQ(demo::documentName(c.model, c.columns, c.rows), c.name) << c.model;
}

TEST(StepReport, GroupsDigitsInThrees) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {35906, "35,906"},
        {3590600, "3,590,600"},
        {18446744073709551615u, "18,446,744,073,709,551,615"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(demo::withCommas(value), text);
}

// Where a point lands in a picture of `aspect` seen through `view` (the field of view
// across the width): x and y from -1 to 1 inside the picture; nothing behind the eye.
std::optional<std::pair<double, double>> project(const standin::ViewCamera& view, double aspect,
                                                 const platform::vgs::Point3& p) {
    const auto sub = [](standin::Vec3 a, standin::Vec3 b) {
        return standin::Vec3{a.x - b.x, a.y - b.y, a.z - b.z};
    };
    const auto dot = [](standin::Vec3 a, standin::Vec3 b) {
        return a.x * b.x + a.y * b.y + a.z * b.z;
    };
    const auto cross = [](standin::Vec3 a, standin::Vec3 b) {
        return standin::Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const auto unit = [&](standin::Vec3 a) {
        const double n = std::sqrt(dot(a, a));
        return standin::Vec3{a.x / n, a.y / n, a.z / n};
    };
    const standin::Vec3 forward = unit(view.direction);
    const standin::Vec3 right = unit(cross(forward, view.up));
    const standin::Vec3 up = cross(right, forward);
    const standin::Vec3 d = sub({p.x, p.y, p.z}, view.position);
    const double depth = dot(d, forward);
    if (depth <= 0)
        return std::nullopt;
    const double half = std::tan(view.fieldOfView * M_PI / 360);
    return std::pair{dot(d, right) / (depth * half), dot(d, up) / (depth * half / aspect)};
}

// A house of two boxes, tiled 3 x 3; the close-up after an edit in the middle tile.
TEST(StepReport, CloseUpFramesTheEditedHouse) {
    simulated_host::GraphicsScene house;
    platform::vgs::SubPart box;  // corners of a 10 x 8 x 3 m box from the origin
    for (int i = 0; i < 8; ++i)
        box.positions.push_back({i & 1 ? 10000.0 : 0, i & 2 ? 8000.0 : 0, i & 4 ? 3000.0 : 0});
    box.triangles = {{0, 1, 2}, {4, 5, 6}};
    house.tessellations.push_back({{demo::kTessellationIdKind, 1}, {box}});
    simulated_host::SceneObject walls, roof;
    walls.id = {demo::kObjectIdKind, 1};
    roof.id = {demo::kObjectIdKind, 2};
    walls.tessellation = roof.tessellation = {demo::kTessellationIdKind, 1};
    roof.transform[3][2] = 3000;
    house.objects = {walls, roof};
    simulated_host::GraphicsScene grid = demo::tileScene(house, 3, 3, 5000);

    // The middle tile's roof is lifted by 1.5 m, as the demo's move does.
    const HostId edited{demo::kObjectIdKind, uint64_t(4) << 32 | 2};
    for (auto& o : grid.objects)
        if (o.id == edited)
            o.transform[3][2] += 1500;
    constexpr double kAspect = 16.0 / 9;
    const auto view = demo::closeUpView(grid, edited, kAspect);
    ASSERT_TRUE(view);

    // Where the tile's objects, the lifted roof too, land in a picture through `view`:
    // false when a corner falls outside it; else the larger of the widths and heights they
    // span, 2 for the whole picture.
    const auto span = [&](const standin::ViewCamera& view, double& largest) {
        double left = 1, right = -1, bottom = 1, top = -1;
        for (const auto& o : grid.objects) {
            if (demo::tileOf(o.id) != 4)
                continue;
            for (const auto& p : box.positions) {
                const auto at = project(
                    view, kAspect,
                    {p.x + o.transform[3][0], p.y + o.transform[3][1], p.z + o.transform[3][2]});
                if (!at || std::abs(at->first) > 1 || std::abs(at->second) > 1)
                    return false;
                left = std::min(left, at->first);
                right = std::max(right, at->first);
                bottom = std::min(bottom, at->second);
                top = std::max(top, at->second);
            }
        }
        largest = std::max(right - left, top - bottom);
        return true;
    };
    // The close-up shows the whole house over more than half the picture; the overview
    // of the grid, under half as large.
    double closeUp = 0, overview = 0;
    EXPECT_TRUE(span(*view, closeUp));
    EXPECT_GT(closeUp, 1.0);
    const demo::Bounds all = demo::sceneBounds(grid);
    ASSERT_TRUE(span(standin::fittingView({all.min.x, all.min.y, all.min.z},
                                          {all.max.x, all.max.y, all.max.z}, kAspect),
                     overview));
    EXPECT_LT(overview, closeUp / 2);

    // A tile without objects has no close-up.
    EXPECT_FALSE(demo::closeUpView(grid, {demo::kObjectIdKind, uint64_t(9) << 32 | 1}, kAspect));
}

}  // namespace
