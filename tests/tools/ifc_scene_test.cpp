#include "tools/demo/ifc_scene.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using platform::vgs::HostId;
using simulated_host::GraphicsScene;

class HouseModel : public testing::Test {
protected:
    static void SetUpTestSuite() {
        house_ = new GraphicsScene;
        std::string error;
        loaded_ = demo::loadModel(demo::kHouseModel, *house_, error, &counts_);
        ASSERT_TRUE(loaded_) << error;
    }
    static void TearDownTestSuite() { delete house_; }
    void SetUp() override { ASSERT_TRUE(loaded_); }

    static GraphicsScene* house_;
    static demo::ModelCounts counts_;
    static bool loaded_;
};
GraphicsScene* HouseModel::house_ = nullptr;
demo::ModelCounts HouseModel::counts_;
bool HouseModel::loaded_ = false;

// Every object's tessellation and material exist, and no id is used twice.
void expectConsistent(const GraphicsScene& scene) {
    std::set<HostId> materials, tessellations, objects;
    for (const auto& m : scene.materials) EXPECT_TRUE(materials.insert(m.id).second);
    for (const auto& t : scene.tessellations) EXPECT_TRUE(tessellations.insert(t.id).second);
    for (const auto& o : scene.objects) {
        EXPECT_TRUE(objects.insert(o.id).second);
        EXPECT_TRUE(tessellations.count(o.tessellation));
        for (const auto& slot : o.slots)
            for (const HostId& m : slot) EXPECT_TRUE(materials.count(m));
    }
}

TEST_F(HouseModel, HoldsTheModelsMeshesMaterialsAndPlacements) {
    // Counted by a separate walk over assimp's import with the same steps: 216 nodes,
    // 66 meshes of 31235 triangles, 11 materials in use, 175 mesh uses by nodes that
    // place 35906 triangles.
    EXPECT_EQ(counts_.nodes, 216u);
    EXPECT_EQ(counts_.meshes, 66u);
    EXPECT_EQ(counts_.materials, 11u);
    EXPECT_EQ(counts_.meshTriangles, 31235u);
    EXPECT_EQ(house_->materials.size(), 11u);
    EXPECT_EQ(house_->tessellations.size(), 66u);
    EXPECT_EQ(house_->objects.size(), 175u);
    EXPECT_EQ(demo::tessellationTriangles(*house_), 31235u);
    EXPECT_EQ(demo::placedTriangles(*house_), 35906u);
    expectConsistent(*house_);
    for (const auto& t : house_->tessellations) {
        ASSERT_EQ(t.subParts.size(), 1u);
        EXPECT_EQ(t.subParts[0].normals.size(), t.subParts[0].positions.size());
    }
}

TEST_F(HouseModel, IsInMillimetresWithZUp) {
    // assimp's y-up bounds of the model are x -3..15, y -1..6.3177, z -13..3 metres; z up
    // turns (x, y, z) into (x, -z, y).
    const demo::Bounds b = demo::sceneBounds(*house_);
    EXPECT_NEAR(b.min.x, -3000, 1);
    EXPECT_NEAR(b.max.x, 15000, 1);
    EXPECT_NEAR(b.min.y, -3000, 1);
    EXPECT_NEAR(b.max.y, 13000, 1);
    EXPECT_NEAR(b.min.z, -1000, 1);
    EXPECT_NEAR(b.max.z, 6317.7, 1);
}

TEST_F(HouseModel, TenByTenGridSharesTessellations) {
    const GraphicsScene grid = demo::tileScene(*house_, 10, 10, 5000);
    EXPECT_EQ(grid.materials.size(), 11u);
    EXPECT_EQ(grid.tessellations.size(), 66u);
    EXPECT_EQ(grid.objects.size(), 17500u);
    EXPECT_EQ(demo::placedTriangles(grid), 3590600u);  // 100 x 35906
    expectConsistent(grid);
    // The last tile sits 9 steps of (18 m + 5 m, 16 m + 5 m) away.
    const demo::Bounds b = demo::sceneBounds(grid);
    EXPECT_NEAR(b.max.x, 15000 + 9 * 23000, 1);
    EXPECT_NEAR(b.max.y, 13000 + 9 * 21000, 1);
}

TEST(IfcScene, MissingFileIsAnError) {
    GraphicsScene scene;
    scene.materials.resize(1);
    std::string error;
    EXPECT_FALSE(demo::loadModel("/nonexistent/model.ifc", scene, error));
    EXPECT_NE(error.find("/nonexistent/model.ifc"), std::string::npos);
    EXPECT_EQ(scene.materials.size(), 1u);
}

TEST(IfcScene, TilesMoveCopiesByBoundsAndGap) {
    GraphicsScene scene;
    platform::vgs::SubPart part;
    part.positions = {{0, 0, 0}, {1000, 0, 0}, {0, 2000, 0}};
    part.triangles = {{0, 1, 2}};
    scene.tessellations.push_back({{2, 1}, {part}});
    simulated_host::SceneObject object;
    object.id = {3, 1};
    object.tessellation = {2, 1};
    object.transform[3] = {10, 20, 0, 1};
    scene.objects.push_back(object);

    // Bounds x 10..1010, y 20..2020; with a gap of 500 the steps are 1500 and 2500.
    const GraphicsScene grid = demo::tileScene(scene, 3, 2, 500);
    ASSERT_EQ(grid.objects.size(), 6u);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column) {
            const auto& o = grid.objects[size_t(row * 3 + column)];
            const uint64_t tile = uint64_t(row * 3 + column);
            EXPECT_EQ(o.id, (HostId{3, tile << 32 | 1}));
            EXPECT_EQ(o.tessellation, (HostId{2, 1}));
            EXPECT_EQ(o.transform[3][0], 10 + 1500.0 * column);
            EXPECT_EQ(o.transform[3][1], 20 + 2500.0 * row);
            EXPECT_EQ(o.transform[3][2], 0);
        }
    // Tile 4 (column 1, row 1) holds the one object moved by (1500, 2500); tile 6 none.
    const demo::Bounds tile = demo::tileBounds(grid, 4);
    EXPECT_EQ(tile.min.x, 1510);
    EXPECT_EQ(tile.max.x, 2510);
    EXPECT_EQ(tile.min.y, 2520);
    EXPECT_EQ(tile.max.y, 4520);
    EXPECT_EQ(demo::tileOf(grid.objects[4].id), 4u);
    EXPECT_TRUE(demo::tileBounds(grid, 6).empty());
    EXPECT_EQ(demo::tileScene(scene, 1, 1, 500).objects.size(), 1u);
    EXPECT_EQ(demo::tileScene(scene, 0, 4, 500).objects.size(), 1u);
}

}  // namespace
