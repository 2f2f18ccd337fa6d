/*
 * Exercises two adapters over a link. RezaDiveAdapter gathers every part between beginObject and
 * endObject into one ms::Mesh in the link's entity manager or, once the link flag is set, into
 * per-material meshes and instances of the native scene cache. MaxAdapter writes one cache mesh
 * and one instance per material of an object. Each test calls adapter methods in order and then
 * looks the results up by path, in the cache or through instancesOf. Bad parts, calls with no
 * object open, and objects left open by ended threads are checked to leave nothing behind.
 */
#include "QzPlugin/adapters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QzPlugin/qz_reza_dive.h"
#include "QzPlugin/scene_cache.h"
#include "ms/async_scene_sender.h"
#include "ms/mesh.h"

namespace QzPlugin {
namespace {

using Matrix = std::array<float, 16>;
// Sixteen floats in groups of four with the translation in elements 12 to 14: the moved matrices
// below put (1, 2, 3) there and expect it back as the position.
constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Spreads the points into x, y, z triples so they compare directly with the raw float arrays.
std::vector<float> flat(const mu::SharedAlignedVector<mu::float3>& v) {
    std::vector<float> out;
    for (const auto& p : v) out.insert(out.end(), {p.x, p.y, p.z});
    return out;
}
// Copies into a std::vector so EXPECT_EQ can compare the result with a braced list.
template <class T>
std::vector<T> plain(const mu::SharedAlignedVector<T>& v) {
    return std::vector<T>(v.begin(), v.end());
}

class RezaDiveAdapterTest : public ::testing::Test {
protected:
    // A new link and adapter for each test, so entities and cache contents never carry over from
    // an earlier test.
    void SetUp() override {
        link = std::make_unique<QzRezaDive>(sender);
        link->resetSceneCache();
        adapter = std::make_unique<RezaDiveAdapter>(link.get());
    }
    // A linear search by path; dynamic_pointer_cast yields null when the entity has another type,
    // so mesh() on a transform's path fails just like a missing path.
    template <class E>
    std::shared_ptr<E> entity(const std::string& path) {
        for (const auto& e : link->entityManager().getAllEntities())
            if (e->path == path)
                return std::dynamic_pointer_cast<E>(e);
        return nullptr;
    }
    std::shared_ptr<ms::Mesh> mesh(const std::string& path) { return entity<ms::Mesh>(path); }

    ms::AsyncSceneSender sender;  // never started
    std::unique_ptr<QzRezaDive> link;
    std::unique_ptr<RezaDiveAdapter> adapter;
};

// Two triangles: (0,0,0) (1,0,0) (0,1,0) and (0,0,1) (1,0,1) (0,1,1), normals +z.
const float kSoupPositions[18] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1};
const float kSoupNormals[18] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
// Two floats per vertex, for all six soup vertices.
const float kSoupUvs[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
// A quad of four vertices.
const float kQuadPositions[12] = {0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 2};
const float kQuadNormals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
// Two triangles, 0-1-2 and 0-2-3, covering the quad.
const int32_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};

// The six soup vertices come first, so the quad's indices 0 to 3 appear shifted to 6 to 9 in the
// shared index list.
TEST_F(RezaDiveAdapterTest, SoupAndIndexedPartsShareOneMesh) {
    adapter->beginObject(u"A", kIdentity.data(), true);
    adapter->addTriangles(u"M", 2, kSoupPositions, kSoupNormals, kSoupUvs, coordXYZ);
    adapter->addMesh(u"N", 4, kQuadPositions, kQuadNormals, nullptr, 6, kQuadIndices, coordXYZ);
    EXPECT_FALSE(mesh("/A"));  // handed over at the end only
    adapter->endObject();

    const auto m = mesh("/A");
    ASSERT_TRUE(m);
    // "No Material" is 0, so M is 1 and N is 2.
    EXPECT_EQ(plain(m->indices), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 8, 9}));
    // Four triangles in all: two from the soup and two from the quad.
    EXPECT_EQ(plain(m->face_vertex_counts), (std::vector<int32_t>{3, 3, 3, 3}));
    EXPECT_EQ(plain(m->material_ids), (std::vector<int32_t>{1, 1, 2, 2}));
    std::vector<float> points(kSoupPositions, kSoupPositions + 18);
    points.insert(points.end(), kQuadPositions, kQuadPositions + 12);
    EXPECT_EQ(flat(m->points), points);
    // One normal per point: 6 from the soup plus 4 from the quad.
    EXPECT_EQ(m->normals.size(), 10u);
    EXPECT_EQ(m->m_uv[0].size(), 6u);  // the quad came without uvs
    EXPECT_EQ(m->refine_options.flags, 0x40u | 0x1000u);
    EXPECT_EQ(m->position.x, 0.0f);
    EXPECT_EQ(m->scale.x, 1.0f);
    EXPECT_EQ(m->scale.z, 1.0f);
    EXPECT_EQ(m->rotation.w, 1.0f);
    EXPECT_EQ(m->visibility.bits, -1);  // untouched
}

// An indexed part with an index count of 0 is read as consecutive triangles; with 7 vertices only
// whole triangles count, so both objects end with the same 6 points.
TEST_F(RezaDiveAdapterTest, IndexedPartWithoutIndicesIsASoup) {
    const int32_t unused[3] = {0, 0, 0};
    for (int32_t vertices : {6, 7}) {
        // Builds the names S6 and S7 from the vertex count.
        adapter->beginObject(u"S" + std::u16string(1, char16_t(u'0' + vertices)), kIdentity.data(),
                             true);
        float positions[21] = {}, normals[21] = {};
        adapter->addMesh(u"M", vertices, positions, normals, nullptr, 0, unused, coordXYZ);
        adapter->endObject();
    }
    for (const char* path : {"/S6", "/S7"}) {
        const auto m = mesh(path);
        ASSERT_TRUE(m) << path;
        EXPECT_EQ(m->points.size(), 6u) << path;
        EXPECT_EQ(plain(m->indices), (std::vector<int32_t>{0, 1, 2, 3, 4, 5})) << path;
        EXPECT_EQ(m->material_ids.size(), 2u) << path;
    }
}

// None of these matrices is accepted as a transform: a scale of 200, an axis 0.0009 long, and axes
// whose dot product is only 1e-6. Each one is baked instead: points go through the matrix and its
// translation, and normals through the column cross products without being normalised.
TEST_F(RezaDiveAdapterTest, RejectedMatricesAreBakedWithCofactorNormals) {
    const float points[6] = {1, 1, 1, 2, 0, 0};
    const float normals[6] = {1, 0, 0, 0, 1, 0};
    struct Case {
        const char* what;
        Matrix m;
        std::vector<float> points, normals;  // worked out by hand
    };
    const float e = 1e-6f;
    const Case cases[] = {
        // Normals by columns c1 x c2 = (1,0,0), c2 x c0 = (0,200,0), c0 x c1 = (0,0,200).
        {"x by 200",
         {200, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1},
         {201, 3, 4, 401, 2, 3},
         {1, 0, 0, 0, 200, 0}},
        // c1 x c2 = (0.0009, 0, 0), c2 x c0 = (0, 1, 0).
        {"y 0.0009 long",
         {1, 0, 0, 0, 0, 0.0009f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         {1, 0.0009f, 1, 2, 0, 0},
         {0.0009f, 0, 0, 0, 1, 0}},
        // c0 . c1 = 1e-6: c1 x c2 = (1, -1e-6, 0), c2 x c0 = (0, 1, 0).
        {"dot 1e-6",
         {1, 0, 0, 0, e, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         {1 + e, 1, 1, 2, 0, 0},
         {1, -e, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        adapter->beginObject(u"B", c.m.data(), true);
        adapter->addTriangles(u"M", 0, points, normals, nullptr, coordXYZ);  // adds nothing
        // The indices stay within the two vertices, so the part passes the checks and both points
        // are baked.
        const int32_t indices[3] = {0, 1, 1};
        adapter->addMesh(u"M", 2, points, normals, nullptr, 3, indices, coordXYZ);
        adapter->endObject();
        const auto m = mesh("/B");
        ASSERT_TRUE(m);
        // Worked for the first case: (1, 1, 1) scaled in x by 200 and moved by (1, 2, 3) gives
        // (201, 3, 4), and (2, 0, 0) gives (401, 2, 3).
        EXPECT_EQ(flat(m->points), c.points);
        EXPECT_EQ(flat(m->normals), c.normals);
        EXPECT_EQ(m->refine_options.flags, 0x1040u);  // 0x4 cleared once baked
        // With the matrix baked in, the transform stays at identity: no position and unit scale.
        EXPECT_EQ(m->position.x, 0.0f);
        EXPECT_EQ(m->position.y, 0.0f);
        EXPECT_EQ(m->scale.x, 1.0f);
        EXPECT_EQ(m->scale.y, 1.0f);
    }
}

// A pure rotation stays out of the points, which match the input; the matrix becomes position and
// rotation instead.
TEST_F(RezaDiveAdapterTest, OrthogonalMatrixBecomesTheTransform) {
    // A quarter turn about z, moved by (5, 6, 7): rotation (0, 0, sin 45, cos 45).
    const Matrix turn = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    adapter->beginObject(u"T", turn.data(), false);
    adapter->addTriangles(u"M", 1, kSoupPositions, kSoupNormals, nullptr, coordXYZ);
    adapter->endObject();
    const auto m = mesh("/T");
    ASSERT_TRUE(m);
    EXPECT_EQ(flat(m->points), std::vector<float>(kSoupPositions, kSoupPositions + 9));
    EXPECT_EQ(m->position.x, 5.0f);
    EXPECT_EQ(m->position.y, 6.0f);
    EXPECT_EQ(m->position.z, 7.0f);
    EXPECT_NEAR(m->rotation.z, 0.70710678f, 1e-6);
    EXPECT_NEAR(m->rotation.w, 0.70710678f, 1e-6);
    EXPECT_EQ(m->visibility.bits, -8);  // bits 0 to 2 cleared, the others as they were
    // No part supplied uvs, so the uv channel stays empty.
    EXPECT_TRUE(m->m_uv[0].empty());
}

// The good quad goes in first, and each bad part after it must be refused with a stderr diagnostic
// naming the object and the material. The null positions and normals can only pass without a fault
// if the checks come before any read.
TEST_F(RezaDiveAdapterTest, BadPartsAreDroppedBeforeAnythingIsRead) {
    adapter->beginObject(u"Q", kIdentity.data(), true);
    adapter->addMesh(u"M", 4, kQuadPositions, kQuadNormals, nullptr, 6, kQuadIndices, coordXYZ);
    struct Case {
        const char* what;
        const float* positions;
        const float* normals;
        int32_t vertices, indexCount;
        std::vector<int32_t> indices;
    };
    // The cases are a missing array, an index count that is not a multiple of 3, an index equal to
    // the vertex count, and a negative index.
    const Case cases[] = {
        {"no normals", kQuadPositions, nullptr, 4, 6, {0, 1, 2, 0, 2, 3}},
        {"no positions", nullptr, kQuadNormals, 4, 6, {0, 1, 2, 0, 2, 3}},
        {"5 indices", kQuadPositions, kQuadNormals, 4, 5, {0, 1, 2, 0, 2}},
        {"index 4 of 4 vertices", kQuadPositions, kQuadNormals, 4, 3, {0, 1, 4}},
        {"index -1", kQuadPositions, kQuadNormals, 4, 3, {0, -1, 2}},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        adapter->addMesh(u"Bad", c.vertices, c.positions, c.normals, nullptr, c.indexCount,
                         c.indices.data(), coordXYZ);
        const std::string diagnostic = testing::internal::GetCapturedStderr();
        EXPECT_NE(diagnostic.find("dropped a part of \"Q\" with material \"Bad\""),
                  std::string::npos)
            << c.what << ": " << diagnostic;
    }
    testing::internal::CaptureStderr();
    adapter->addTriangles(u"Bad", 1, kSoupPositions, nullptr, nullptr, coordXYZ);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no normals"), std::string::npos);
    adapter->endObject();
    const auto m = mesh("/Q");
    ASSERT_TRUE(m);
    // None of the refused parts added points, indices or materials.
    EXPECT_EQ(m->points.size(), 4u);  // only the good quad
    EXPECT_EQ(plain(m->indices), (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(m->material_ids.size(), 2u);
}

TEST_F(RezaDiveAdapterTest, InstancesAndRemoval) {
    const Matrix moved = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    adapter->beginObject(u"A", kIdentity.data(), true);
    adapter->addTriangles(u"M", 1, kSoupPositions, kSoupNormals, nullptr, coordXYZ);
    adapter->instanceObject(u"A", u"Ignored", moved.data(), true);  // an object is open
    adapter->endObject();
    adapter->instanceObject(u"A", u"B", moved.data(), true);
    adapter->instanceObjectWithMaterial(u"A", u"C", moved.data(), u"/path", false);
    // The instance asked for while A was still open was never made.
    EXPECT_FALSE(entity<ms::Transform>("/Ignored"));
    const auto b = entity<ms::Transform>("/B");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->reference, "/A");
    EXPECT_EQ(b->position.x, 1.0f);
    EXPECT_EQ(b->position.z, 3.0f);
    // Visibility true leaves all bits set (-1); false gives -8, the same as for meshes.
    EXPECT_EQ(b->visibility.bits, -1);
    const auto c = entity<ms::Transform>("/C");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->reference, "/A");
    EXPECT_EQ(c->visibility.bits, -8);
    // The instances of one source share its path; another source in between gets its own.
    EXPECT_EQ(b->reference.data(), c->reference.data());
    // No object Other exists, yet D still refers to /Other: the reference comes from the source
    // name alone.
    adapter->instanceObject(u"Other", u"D", moved.data(), true);
    adapter->instanceObject(u"A", u"E", moved.data(), true);
    const auto d = entity<ms::Transform>("/D");
    const auto e = entity<ms::Transform>("/E");
    ASSERT_TRUE(d && e);
    EXPECT_EQ(d->reference, "/Other");
    EXPECT_EQ(e->reference, "/A");

    // Called before the removals, so the deleted list holds only what follows.
    link->entityManager().clearDirtyFlags();
    adapter->removeObject(u"A");
    // Removing an unknown name adds no entry, which leaves /A as the only one.
    adapter->removeObject(u"Nobody");
    const auto& deleted = link->entityManager().getDeleted();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].name, "/A");
}

// Each adapter keeps one open object per thread: the worker starts with none, and neither the
// worker nor the second adapter disturbs Main.
TEST_F(RezaDiveAdapterTest, OpenObjectsArePerThreadAndPerAdapter) {
    RezaDiveAdapter other(link.get());
    adapter->beginObject(u"Main", kIdentity.data(), true);
    other.beginObject(u"Other", kIdentity.data(), true);  // another adapter: its own object
    std::thread worker([&] {
        adapter->addTriangles(u"M", 1, kSoupPositions, kSoupNormals, nullptr, coordXYZ);  // none
        adapter->beginObject(u"Worker", kIdentity.data(), true);
        adapter->addTriangles(u"M", 2, kSoupPositions, kSoupNormals, nullptr, coordXYZ);
        adapter->endObject();
    });
    worker.join();
    adapter->addTriangles(u"M", 1, kSoupPositions, kSoupNormals, nullptr, coordXYZ);
    adapter->endObject();
    other.endObject();
    ASSERT_TRUE(mesh("/Worker"));
    ASSERT_TRUE(mesh("/Main"));
    ASSERT_TRUE(mesh("/Other"));
    EXPECT_EQ(mesh("/Worker")->points.size(), 6u);
    EXPECT_EQ(mesh("/Main")->points.size(), 3u);
    // Other was opened and ended with no parts, so its mesh exists but is empty.
    EXPECT_EQ(mesh("/Other")->points.size(), 0u);
}

// A thread that ends with its object open leaves nothing behind: the next thread (which
// the system commonly gives the same id) builds its own object from scratch.
TEST_F(RezaDiveAdapterTest, ObjectLeftOpenByAnEndedThreadIsDropped) {
    // The thread ends while Abandoned is still open.
    std::thread abandoning([&] {
        adapter->beginObject(u"Abandoned", kIdentity.data(), true);
        adapter->addTriangles(u"M", 2, kSoupPositions, kSoupNormals, nullptr, coordXYZ);
    });
    abandoning.join();
    std::thread next([&] {
        adapter->beginObject(u"Clean", kIdentity.data(), true);
        adapter->addTriangles(u"M", 1, kSoupPositions, kSoupNormals, nullptr, coordXYZ);
        adapter->endObject();
    });
    next.join();
    // The abandoned object is neither sent nor merged into Clean, which holds only its own
    // triangle.
    EXPECT_FALSE(mesh("/Abandoned"));
    ASSERT_TRUE(mesh("/Clean"));
    EXPECT_EQ(mesh("/Clean")->points.size(), 3u);
}

// With the link flag set, the parts go to the native scene cache as one mesh per material, named
// path_material, and the object's matrix goes to instances rather than into the points.
TEST_F(RezaDiveAdapterTest, LinkFlagFillsTheNativeSceneCache) {
    link->setSceneSettings(200.0f, 0, 0);  // lengths times 100 / 200 = 0.5, converted by 2
    link->setLinkFlag(1);
    // A half turn about x with the scale (2, 3, 4), moved by (1, 2, 3).
    const Matrix turned = {2, 0, 0, 0, 0, -3, 0, 0, 0, 0, -4, 0, 1, 2, 3, 1};
    const float quadUvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    adapter->beginObject(u"A", turned.data(), true);
    adapter->addTriangles(u"M", 1, kSoupPositions, kSoupNormals, kSoupUvs, coordXYZ);
    adapter->addMesh(u"N", 4, kQuadPositions, kQuadNormals, quadUvs, 6, kQuadIndices, coordXYZ);
    adapter->endObject();
    adapter->beginObject(u"Hidden", kIdentity.data(), false);
    adapter->addTriangles(u"M", 1, kSoupPositions, kSoupNormals, nullptr, coordXYZ);
    adapter->endObject();
    EXPECT_FALSE(mesh("/A"));  // the native scene instead of the entity manager
    EXPECT_FALSE(mesh("/Hidden"));

    SceneCache* cache = link->sceneCache();
    // Worked out by hand. Refinement reverses each triangle (a, b, c) to (a, c, b) and the
    // walk from the last index gives (b, c, a); points are scaled by 2, then
    // (x, y, z) -> (-z, -x, y) * 100. The triangle's corners 1, 2, 0:
    const Mesh* m = cache->getMesh(u"/A_M");
    ASSERT_TRUE(m);
    // The first corner, (1, 0, 0), doubles to (2, 0, 0) and maps to (0, -2, 0) * 100.
    EXPECT_EQ(m->positions, (std::vector<float>{0, -200, 0, 0, 0, 200, 0, 0, 0}));
    // The +z normal maps to -x.
    EXPECT_EQ(m->normals, (std::vector<float>{-1, 0, 0, -1, 0, 0, -1, 0, 0}));
    EXPECT_EQ(m->uvs, (std::vector<float>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(m->indices, (std::vector<int32_t>{0, 1, 2}));
    // The quad's triangles (3, 4, 5) and (3, 5, 6) become (3, 5, 4) (3, 6, 5), walked back
    // as 5, 6, 3, 4, 5, 3: its vertices 2, 3, 0, 1, 2, 0.
    const Mesh* n = cache->getMesh(u"/A_N");
    ASSERT_TRUE(n);
    // Quad vertex 2, (1, 1, 2), doubles to (2, 2, 4) and maps to (-4, -2, 2) * 100, the first
    // triple.
    EXPECT_EQ(n->positions, (std::vector<float>{-400, -200, 200, -400, 0, 200, -400, 0, 0, -400,
                                                -200, 0, -400, -200, 200, -400, 0, 0}));
    EXPECT_EQ(n->normals.size(), 18u);
    // The quad's uvs in the walked order 2, 3, 0, 1, 2, 0.
    EXPECT_EQ(n->uvs, (std::vector<float>{1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0}));
    EXPECT_EQ(n->indices, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(cache->hasMesh(u"/Hidden_M"));  // visibility bit 4 clear: dropped

    // The native matrix: with P = (x, y, z) -> (-z, -x, y), P * diag(2, -3, -4) * P^T is
    // diag(-4, 2, -3); the position (1, 2, 3) converted to (2, 4, 6) becomes
    // (-6, -2, 4) * 100.
    const Matrix native = {-4, 0, 0, 0, 0, 2, 0, 0, 0, 0, -3, 0, -600, -200, 400, 1};
    // One instance per material mesh, both with the same native matrix.
    const auto& placed = adapter->instancesOf(u"/A");
    ASSERT_EQ(placed.size(), 2u);
    for (const Instance* i : placed) {
        EXPECT_EQ(i->matrix, native);
        EXPECT_EQ(i->path, u"/A");
        EXPECT_EQ(i->material->getName(), i->mesh == m ? u"M" : u"N");
    }

    // An instance copies the native instances; (1, 0, 0) converted to (2, 0, 0) becomes
    // (0, -2, 0) * 100.
    const Matrix moved = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    // The copy repeats the source's instances with the new matrix, and no ms::Transform entity is
    // made.
    adapter->instanceObject(u"A", u"B", moved.data(), false);
    EXPECT_FALSE(entity<ms::Transform>("/B"));
    const auto& copies = adapter->instancesOf(u"/B");
    ASSERT_EQ(copies.size(), 2u);
    const Matrix movedNative = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -200, 0, 1};
    for (const Instance* i : copies) {
        EXPECT_EQ(i->matrix, movedNative);
        EXPECT_EQ(i->path, u"/B");
    }
    // Two instances for A plus the two copies for B.
    EXPECT_EQ(link->instanceCount(), 4u);

    adapter->removeObject(u"A");
    // instancesOf drops A at once, while the link's count changes only after syncRaw.
    EXPECT_TRUE(adapter->instancesOf(u"/A").empty());
    // The qualified name calls QzSync's own syncRaw, bypassing any override in QzRezaDive.
    link->QzSync::syncRaw(false);  // applies the queued removals
    EXPECT_EQ(link->instanceCount(), 2u);
}

// makeMatrix builds the native matrix from the position, the rotation as (x, y, z, w) and the
// scale, using the same axis mapping and factor 100 as the cache tests.
TEST(MaxAdapterTest, MakeMatrix) {
    ms::Transform t;
    t.position = {1, 2, 3};
    t.rotation = {1, 0, 0, 0};  // a half turn about x
    t.scale = {2, 3, 4};
    // Worked out by hand: P * diag(2, -3, -4) * P^T = diag(-4, 2, -3), and P * (1, 2, 3)
    // = (-3, -1, 2).
    EXPECT_EQ(MaxAdapter::makeMatrix(t),
              (Matrix{-4, 0, 0, 0, 0, 2, 0, 0, 0, 0, -3, 0, -300, -100, 200, 1}));
    // A quarter turn about z (x -> y): the host's x axis is the native -y axis and its y
    // axis the native z axis, so the native -y axis goes to the native z axis.
    const float s = 0.70710678f;
    t.position = {0, 0, 0};
    t.rotation = {0, 0, s, s};
    t.scale = {1, 1, 1};
    const Matrix quarter = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    const Matrix made = MaxAdapter::makeMatrix(t);
    // s is rounded, so each element is compared within 1e-6.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(made[i], quarter[i], 1e-6) << i;
}

// The refused split parts add nothing; only the last, valid one becomes the mesh S_.
TEST(MaxAdapterTest, SplitPartsCountFromTheirSplit) {
    QzSync link;
    SceneCache* cache = link.resetSceneCache();
    MaxAdapter adapter(&link);
    ms::Mesh mesh;
    const mu::float3 points[6] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const int32_t indices[9] = {0, 1, 2, 0, 1, 2, 0, 1, 3};
    mesh.points.assign(points, points + 6);
    mesh.indices.assign(indices, indices + 9);
    using Sub = ms::SubmeshRange;
    adapter.beginObject(u"S", kIdentity.data(), true);
    adapter.addSplitPart(mesh, 3, Sub{3, 0, Sub::Lines, 0});      // not triangles
    adapter.addSplitPart(mesh, 3, Sub{3, 6, Sub::Triangles, 0});  // vertex 3 + 3 is outside
    adapter.addSplitPart(mesh, 3, Sub{6, 6, Sub::Triangles, 0});  // indices 6 to 11 of 9
    EXPECT_FALSE(cache->hasMesh(u"S_"));                          // nothing added yet
    // The kept part reads indices 3 to 5, {0, 1, 2}, which the offset 3 turns into points 3, 4 and
    // 5.
    adapter.addSplitPart(mesh, 3, Sub{3, 3, Sub::Triangles, 0});
    adapter.endObject();
    // Vertices 3 + (2, 1, 0), each (-z, -x, y) * 100; no normals, zero uvs.
    const Mesh* part = cache->getMesh(u"S_");  // a plain link names no material
    ASSERT_TRUE(part);
    // These positions are reordered and multiplied by 100 with no doubling, since this link never
    // got setSceneSettings.
    EXPECT_EQ(part->positions,
              (std::vector<float>{-900, -700, 800, -600, -400, 500, -300, -100, 200}));
    EXPECT_TRUE(part->normals.empty());
    EXPECT_EQ(part->uvs, std::vector<float>(6, 0.0f));
    EXPECT_EQ(part->indices, (std::vector<int32_t>{0, 1, 2}));
}

// Orders 1 to 5 each permute (1, 2, 3); orders 0 and 6 write nothing and leave the 9s in place.
TEST(MaxAdapterTest, ExchangeCoord) {
    struct Case {
        int32_t order;
        std::array<float, 3> out;
    };
    const Case cases[] = {{0, {9, 9, 9}}, {1, {1, 3, 2}}, {2, {2, 1, 3}}, {3, {2, 3, 1}},
                          {4, {3, 1, 2}}, {5, {3, 2, 1}}, {6, {9, 9, 9}}};
    const float in[3] = {1, 2, 3};
    for (const Case& c : cases) {
        std::array<float, 3> out = {9, 9, 9};
        MaxAdapter::exchangeCoord(in, out.data(), 1, CoordOrder(c.order));
        EXPECT_EQ(out, c.out) << c.order;
    }
    // Many vertices: the parallel loop gives each vertex as alone.
    std::vector<float> many, out(3000);
    for (int i = 0; i < 1000; ++i) many.insert(many.end(), {float(i), 1, 2});
    // coordZXY puts z first, so (i, 1, 2) becomes (2, i, 1).
    MaxAdapter::exchangeCoord(many.data(), out.data(), 1000, coordZXY);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ((std::vector<float>(out.begin() + 3 * i, out.begin() + 3 * i + 3)),
                  (std::vector<float>{2, float(i), 1}));
}

TEST(MaxAdapterTest, ObjectsBecomeMeshesAndInstancesPerMaterial) {
    QzSync link;
    SceneCache* cache = link.resetSceneCache();
    MaxAdapter adapter(&link);
    const Matrix moved = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    // Neither a part nor an end with no object open adds anything to the cache.
    adapter.addTriangles(u"M", 1, kSoupPositions, nullptr, nullptr, coordXYZ);  // none open
    adapter.endObject();
    EXPECT_TRUE(cache->meshes.empty());

    // Mesh names replace the underscore of a_b with @, while instancesOf still takes the name a_b.
    adapter.beginObjectWithMaterial(u"a_b", moved.data(), u"/inst", true);
    // Adds the second soup triangle, read with y and z exchanged.
    adapter.addTriangle(u"M", kSoupPositions + 9, nullptr, nullptr, coordXZY);
    adapter.addMesh(u"N", 4, kQuadPositions, kQuadNormals, nullptr, 6, kQuadIndices, coordXYZ);
    adapter.endObject();

    const Mesh* m = cache->getMesh(u"a@b_M");
    ASSERT_TRUE(m);
    // (0,0,1) (1,0,1) (0,1,1) with y and z exchanged; no uvs given: zeros; indices made.
    EXPECT_EQ(m->positions, (std::vector<float>{0, 1, 0, 1, 1, 0, 0, 1, 1}));
    EXPECT_TRUE(m->normals.empty());
    EXPECT_EQ(m->uvs, std::vector<float>(6, 0.0f));
    EXPECT_EQ(m->indices, (std::vector<int32_t>{0, 1, 2}));
    const Mesh* n = cache->getMesh(u"a@b_N");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->indices, (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(n->normals.size(), 12u);
    ASSERT_EQ(adapter.instancesOf(u"a_b").size(), 2u);
    for (const Instance* i : adapter.instancesOf(u"a_b")) {
        EXPECT_EQ(i->matrix, moved);
        EXPECT_EQ(i->path, u"/inst");
    }

    adapter.instanceObject(u"a_b", u"copy", kIdentity.data(), true);
    ASSERT_EQ(adapter.instancesOf(u"copy").size(), 2u);
    EXPECT_EQ(adapter.instancesOf(u"copy")[0]->path, u"/");
    // Two instances of a_b plus the two copies.
    EXPECT_EQ(cache->instances.size(), 4u);

    // A bad part is dropped; the object still ends cleanly.
    adapter.beginObject(u"bad", kIdentity.data(), true);
    testing::internal::CaptureStderr();
    const int32_t outside[3] = {0, 1, 7};
    // Null normals are allowed here, as in the parts above; what drops the part is index 7 of 4
    // vertices, which the diagnostic names.
    adapter.addMesh(u"M", 4, kQuadPositions, nullptr, nullptr, 3, outside, coordXYZ);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("index 7"), std::string::npos);
    adapter.endObject();
    // The object ended with no valid part, so no mesh bad_M exists.
    EXPECT_FALSE(cache->hasMesh(u"bad_M"));

    // The removal empties instancesOf at once, but the cache's instances shrink only after
    // syncRaw.
    adapter.removeObject(u"a_b");
    EXPECT_TRUE(adapter.instancesOf(u"a_b").empty());
    link.syncRaw(false);  // applies the queued removals
    EXPECT_EQ(cache->instances.size(), 2u);
}

}  // namespace
}  // namespace QzPlugin
