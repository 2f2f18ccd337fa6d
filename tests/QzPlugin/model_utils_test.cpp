/*
 * Checks the QzModelUtils geometry helpers and how QzSync uses them before a transfer. Vertex and
 * normal mapping and the matrix classifiers are compared with values worked by hand. FixingSync
 * overrides transferScene to snapshot each instance's mesh and matrix at transfer time. This shows
 * that sheared and extreme-scale instances travel as world-space copies named @qzfix@ plus a
 * counter plus the mesh name, and are restored afterwards. mergeMeshes is checked for joining
 * once-used meshes per material into one <material>_qz_merged mesh, and for leaving the group
 * alone when that mesh can't be added.
 */
#include "QzPlugin/model_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "QzPlugin/qz_sync.h"
#include "QzPlugin/scene_cache.h"

namespace QzPlugin {
namespace {

using Matrix = std::array<float, 16>;

constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// x axis (2, 0, 0), y axis (0.5, 1, 0) (a shear), z axis (0, 0, 1), moved by (1, 2, 3).
constexpr Matrix kShear = {2, 0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};

// A diagonal scale with no translation.
Matrix scaled(float x, float y, float z) {
    return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
}

TEST(QzModelUtilsTest, WorldVerticesMapWholeTriplesOnly) {
    // By hand: (1,1,1) -> (2+0.5+1, 1+2, 1+3); (0,2,-1) -> (1+1, 2+2, -1+3); the seventh
    // float is an incomplete triple and stays 0.
    const std::vector<float> in = {1, 1, 1, 0, 2, -1, 9};
    EXPECT_EQ(QzModelUtils::calcWorldVertex(in, kShear.data()),
              (std::vector<float>{3.5f, 3, 4, 2, 4, 2, 0}));
    // Empty input gives empty output.
    EXPECT_EQ(QzModelUtils::calcWorldVertex({}, kShear.data()), std::vector<float>{});
    // Many triples go through the parallel loop: each one as if mapped alone.
    std::vector<float> many;
    for (int i = 0; i < 3000; ++i) many.insert(many.end(), {float(i), 1, 1});
    const auto out = QzModelUtils::calcWorldVertex(many, kShear.data());
    for (int i = 0; i < 3000; ++i) {
        // Each (i, 1, 1) maps to (2i + 0.5 + 1, 1 + 2, 1 + 3) = (2i + 1.5, 3, 4).
        ASSERT_EQ(out[3 * i], 2.0f * i + 1.5f) << i;
        ASSERT_EQ(out[3 * i + 1], 3.0f);
        ASSERT_EQ(out[3 * i + 2], 4.0f);
    }
}

TEST(QzModelUtilsTest, NormalsMapByTheCofactorMatrix) {
    // By hand: A = [[2, .5, 0], [0, 1, 0], [0, 0, 1]], det 2, cofactor matrix
    // det * inverse-transpose = [[1, 0, 0], [-.5, 2, 0], [0, 0, 2]], column by column.
    EXPECT_EQ(QzModelUtils::normalMatrix3(kShear.data()),
              (std::array<float, 9>{1, -0.5f, 0, 0, 2, 0, 0, 0, 2}));
    // The same 3x3 embedded in a 4x4, with no translation and 1 in the corner.
    EXPECT_EQ(QzModelUtils::normalMatrix4(kShear.data()),
              (Matrix{1, -0.5f, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}));
    // (1, 0, 0) -> (1, -0.5, 0) / sqrt(1.25); (0, 0, 0) stays; (0, 0, 3) -> (0, 0, 1).
    const auto normals = QzModelUtils::calcWorldNormal({1, 0, 0, 0, 0, 0, 0, 0, 3}, kShear.data());
    ASSERT_EQ(normals.size(), 9u);
    // 1 / sqrt(1.25) = 0.894427 and -0.5 / sqrt(1.25) = -0.447214.
    EXPECT_FLOAT_EQ(normals[0], 0.894427191f);
    EXPECT_FLOAT_EQ(normals[1], -0.447213595f);
    EXPECT_EQ(normals[2], 0.0f);
    // The zero normal stays zero rather than turning into NaN. (0, 0, 3) maps through the factor 2
    // to (0, 0, 6), which normalizes to (0, 0, 1).
    EXPECT_EQ((std::vector<float>(normals.begin() + 3, normals.end())),
              (std::vector<float>{0, 0, 0, 0, 0, 1}));
    // A mirror on x: the cofactor matrix is diag(1, -1, -1), so (1, 0, 0) stays (1, 0, 0).
    const Matrix mirror = scaled(-1, 1, 1);
    EXPECT_EQ(QzModelUtils::calcWorldNormal({1, 0, 0}, mirror.data()),
              (std::vector<float>{1, 0, 0}));

    float x = 0, y = 0, z = 0;
    QzModelUtils::normalize(x, y, z);
    // A zero vector is left at zero, so the sum is 0.
    EXPECT_EQ(x + y + z, 0.0f);
    x = 3, y = 0, z = 4;
    QzModelUtils::normalize(x, y, z);
    // (3, 0, 4) has length 5, giving (0.6, 0, 0.8).
    EXPECT_FLOAT_EQ(x, 0.6f);
    EXPECT_FLOAT_EQ(z, 0.8f);
}

TEST(QzModelUtilsTest, MatrixTests) {
    struct Case {
        const char* what;
        Matrix m;
        bool orthogonal, extreme;
    };
    const Case cases[] = {
        {"identity", kIdentity, true, false},
        {"quarter turn about z", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 5, 5, 1}, true, false},
        {"shear", kShear, false, false},
        {"dot 1e-6", {1, 0, 0, 0, 1e-6f, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false, false},
        {"x by 0.0005", scaled(0.0005f, 1, 1), true, true},
        {"y by 0.0009", scaled(1, 0.0009f, 1), true, true},
        {"z by 200", scaled(1, 1, 200), true, true},
        {"x by 50", scaled(50, 1, 1), true, false},
    };
    // Translation does not matter, since the moved quarter turn is orthogonal. An axis dot product
    // of only 1e-6 already fails orthogonality. Scales of 0.0005, 0.0009 and 200 count as extreme
    // while 50 does not, and the extreme ones are still orthogonal.
    for (const Case& c : cases) {
        EXPECT_EQ(QzModelUtils::isOrthogonal(c.m.data()), c.orthogonal) << c.what;
        EXPECT_EQ(QzModelUtils::hasExtremeScale(c.m.data()), c.extreme) << c.what;
    }
}

// Records every instance's mesh, mesh positions and matrix as the transfer saw them.
class FixingSync : public QzSync {
public:
    // Holds copies of the vectors, because the cache is restored once the transfer returns.
    struct Seen {
        std::u16string mesh;
        std::vector<float> positions;
        std::vector<float> normals;
        Matrix matrix;
    };
    std::vector<Seen> seen;
    size_t fixedDuringTransfer = 0;
    // fixedInstances_ lists the instances replaced for the transfer; its size during and after
    // transferScene shows when the copies exist.
    size_t fixedAfter() const { return fixedInstances_.size(); }

protected:
    // Called by syncRaw with the cache as it will be sent; this override only records and sends
    // nothing.
    void transferScene(SceneCache& cache, bool) override {
        for (const auto& i : cache.instances)
            seen.push_back({i->mesh->name, i->mesh->positions, i->mesh->normals, i->matrix});
        fixedDuringTransfer = fixedInstances_.size();
    }
};

TEST(QzModelUtilsTest, SkewedAndExtremeInstancesTravelAsWorldSpaceCopies) {
    FixingSync link;
    SceneCache* cache = link.resetSceneCache();
    link.addMesh(u"Chair", {1, 1, 1, 0, 2, -1, 0, 0, 0}, {1, 0, 0, 1, 0, 0, 1, 0, 0},
                 {0, 0, 1, 0, 0, 1}, {7}, {0, 1, 2});
    // Bare has no normals, so its world-space copy must have none either.
    link.addMesh(u"Bare", {1, 1, 1}, {}, {0, 0}, {}, {0, 0, 0});
    const Matrix quarterTurn = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 5, 5, 1};
    const Matrix by200 = scaled(200, 1, 1);
    const Matrix by50 = scaled(50, 1, 1);
    // The cases are /a identity (kept), /b shear (copy 0), /c quarter turn (kept), /d scale 200
    // (copy 1), /e scale 50 (kept) and /f shear (copy 2).
    link.addInstance(u"Chair", u"M", kIdentity.data(), u"/a");
    link.addInstance(u"Chair", u"M", kShear.data(), u"/b");
    link.addInstance(u"Chair", u"M", quarterTurn.data(), u"/c");
    link.addInstance(u"Bare", u"M", by200.data(), u"/d");
    link.addInstance(u"Chair", u"M", by50.data(), u"/e");
    link.addInstance(u"Chair", u"M", kShear.data(), u"/f");
    std::vector<Instance*> before;
    for (const auto& i : cache->instances) before.push_back(i.get());

    link.syncRaw(false);
    ASSERT_EQ(link.seen.size(), 6u);
    // Three of the six are replaced: the two sheared Chairs and the Bare scaled by 200.
    EXPECT_EQ(link.fixedDuringTransfer, 3u);
    // The counter runs across all meshes, so Bare's copy takes 1 between the two Chair copies.
    const std::u16string meshes[] = {u"Chair",        u"@qzfix@0Chair", u"Chair",
                                     u"@qzfix@1Bare", u"Chair",         u"@qzfix@2Chair"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(link.seen[i].mesh, meshes[i]) << i;
    // A copy's matrix becomes identity because its positions are already in world space.
    EXPECT_EQ(link.seen[1].matrix, kIdentity);
    EXPECT_EQ(link.seen[2].matrix, quarterTurn);
    // By hand, as in WorldVerticesMapWholeTriplesOnly and NormalsMapByTheCofactorMatrix.
    EXPECT_EQ(link.seen[1].positions, (std::vector<float>{3.5f, 3, 4, 2, 4, 2, 1, 2, 3}));
    EXPECT_FLOAT_EQ(link.seen[1].normals[0], 0.894427191f);
    EXPECT_FLOAT_EQ(link.seen[1].normals[1], -0.447213595f);
    // Bare's (1, 1, 1) scaled by 200 on x gives (200, 1, 1).
    EXPECT_EQ(link.seen[3].positions, (std::vector<float>{200, 1, 1}));
    EXPECT_TRUE(link.seen[3].normals.empty());  // the source has none

    // Restored: former meshes and matrices, the list empty, the copies gone.
    EXPECT_EQ(link.fixedAfter(), 0u);
    ASSERT_EQ(cache->instances.size(), 6u);
    // Restoration puts back the original Instance object rather than a new one.
    EXPECT_EQ(cache->instances[1].get(), before[1]);
    EXPECT_EQ(cache->instances[1]->mesh->name, u"Chair");
    EXPECT_EQ(cache->instances[1]->matrix, kShear);
    EXPECT_EQ(cache->instances[3]->mesh->name, u"Bare");
    EXPECT_EQ(cache->instances[3]->matrix, by200);
    // The three copy meshes are removed again, leaving Chair and Bare.
    EXPECT_EQ(cache->meshes.size(), 2u);
}

TEST(QzModelUtilsTest, FixedCopyThatCannotBeAddedLeavesTheInstanceAsItIs) {
    FixingSync link;
    link.resetSceneCache();
    link.addMesh(u"Chair", {1, 1, 1}, {}, {0, 0}, {}, {0, 0, 0});
    link.addMesh(u"@qzfix@0Chair", {}, {}, {}, {}, {});  // the name is taken
    link.addInstance(u"Chair", u"M", kShear.data(), u"/a");
    link.addInstance(u"@qzfix@0Chair", u"M", kIdentity.data(), u"/keep");
    link.addInstance(u"Chair", u"M", kShear.data(), u"/b");
    link.syncRaw(false);
    ASSERT_EQ(link.seen.size(), 3u);
    // With @qzfix@0Chair taken, /a is sent with its own mesh and shear. /keep, whose matrix is
    // identity, is not copied.
    EXPECT_EQ(link.seen[0].mesh, u"Chair");
    EXPECT_EQ(link.seen[0].matrix, kShear);
    // The failed attempt still used counter 0, so the next copy is @qzfix@1Chair, and only that
    // one is counted as fixed.
    EXPECT_EQ(link.seen[2].mesh, u"@qzfix@1Chair");
    EXPECT_EQ(link.fixedDuringTransfer, 1u);
}

TEST(QzModelUtilsTest, MergeJoinsOnceUsedMeshesPerMaterial) {
    auto cache = SceneCache::create();
    cache->addMaterial(u"M", u"<m/>");
    cache->addMaterial(u"N", u"<n/>");
    cache->addMesh(u"A", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1},
                   {0, 0, 1, 0, 0, 1}, {1}, {0, 1, 2});
    cache->addMesh(u"B", {0, 0, 0, 2, 0, 0, 0, 2, 0, 2, 2, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
                   {0, 0, 1, 0, 0, 1, 1, 1}, {2}, {0, 1, 2, 2, 1, 3});
    cache->addMesh(u"Shared", {5, 5, 5}, {}, {0, 0}, {}, {0, 0, 0});
    cache->addMesh(u"Lone", {6, 6, 6}, {}, {0, 0}, {}, {0, 0, 0});
    const Matrix moved = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
    Matrix flipped = scaled(1, 1, -1);  // normals (0, 0, 1) -> (0, 0, -1)
    cache->addInstance(u"A", u"M", kIdentity.data(), u"/a");
    cache->addInstance(u"Shared", u"M", kIdentity.data(), u"/s1");
    cache->addInstance(u"B", u"M", moved.data(), u"/b");
    cache->addInstance(u"Shared", u"M", moved.data(), u"/s2");
    cache->addInstance(u"Lone", u"N", flipped.data(), u"/l");

    QzModelUtils::mergeMeshes(*cache);
    const Mesh* merged = cache->getMesh(u"M_qz_merged");
    ASSERT_TRUE(merged);
    // A's three vertices come first as they are. B's four follow, moved by 10 on x:
    // (0,0,0)→(10,0,0), (2,0,0)→(12,0,0), (0,2,0)→(10,2,0), (2,2,0)→(12,2,0).
    EXPECT_EQ(merged->positions, (std::vector<float>{0, 0,  0, 1, 0,  0, 0, 1,  0, 10, 0,
                                                     0, 12, 0, 0, 10, 2, 0, 12, 2, 0}));
    // B's indices raised by A's 3 vertices.
    EXPECT_EQ(merged->indices, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 5, 4, 6}));
    // uvs are 6 from A plus 8 from B, normals 9 plus 12, and extra bytes are appended in mesh
    // order.
    EXPECT_EQ(merged->uvs.size(), 14u);
    EXPECT_EQ(merged->extra, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(merged->normals.size(), 21u);
    // Shared (two users) and Lone (alone in N) keep their instances; the merged one is last.
    ASSERT_EQ(cache->instances.size(), 4u);
    EXPECT_EQ(cache->instances[0]->path, u"/s1");
    EXPECT_EQ(cache->instances[1]->path, u"/s2");
    EXPECT_EQ(cache->instances[2]->path, u"/l");
    EXPECT_EQ(cache->instances[3]->mesh, merged);
    // The merged instance has no path and an identity matrix, since its vertices are already
    // placed.
    EXPECT_EQ(cache->instances[3]->path, u"");
    EXPECT_EQ(cache->instances[3]->matrix, kIdentity);
    EXPECT_EQ(cache->instances[3]->material->getName(), u"M");
}

TEST(QzModelUtilsTest, MergeThatCannotAddItsMeshKeepsTheGroup) {
    auto cache = SceneCache::create();
    cache->addMaterial(u"M", u"<m/>");
    cache->addMesh(u"A", {0, 0, 0}, {0, 0, 1}, {0, 0}, {}, {0, 0, 0});
    cache->addMesh(u"B", {1, 1, 1}, {}, {0, 0}, {}, {0, 0, 0});  // no normals: arrays disagree
    cache->addInstance(u"A", u"M", kIdentity.data(), u"/a");
    cache->addInstance(u"B", u"M", kIdentity.data(), u"/b");
    QzModelUtils::mergeMeshes(*cache);
    // When the merged mesh cannot be added, nothing is removed and both instances keep their
    // order.
    EXPECT_FALSE(cache->hasMesh(u"M_qz_merged"));
    ASSERT_EQ(cache->instances.size(), 2u);
    EXPECT_EQ(cache->instances[0]->path, u"/a");
    EXPECT_EQ(cache->instances[1]->path, u"/b");
}

}  // namespace
}  // namespace QzPlugin
