/*
 * Tests the scene cache, which holds meshes and materials under exact, case-sensitive names and
 * instances that point at them. Most tests start from a fresh cache from `SceneCache::create`, add
 * meshes and materials first, then instances bound to both by name. The checks cover malformed
 * mesh arrays, names already taken, edits sent to the wrong kind of material, and removals that
 * would leave an instance pointing at a freed record. A copy shares the mesh and instance records
 * themselves but keeps its own containers.
 */
#include "QzPlugin/scene_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QzPlugin/plain_material.h"
#include "QzPlugin/qz_material.h"

namespace QzPlugin {
namespace {

// Identity 4x4 matrix for instances whose placement no test checks.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Only the lengths of these arrays matter to the checks, so every entry is simply 0.5.
std::vector<float> values(size_t n) {
    return std::vector<float>(n, 0.5f);
}

TEST(SceneCacheTest, MeshArrayChecks) {
    struct Case {
        const char* what;
        size_t positions, normals, uvs;
        bool accepted;
    };
    // The cases follow one rule: positions come in triples (one vertex each), UVs hold two per
    // vertex, and normals are either absent or as long as positions. For example, 9 positions make
    // 3 vertices and need 6 UVs, so 4 UVs are refused.
    const Case cases[] = {
        {"empty mesh", 0, 0, 0, true},
        {"no normals", 9, 0, 6, true},
        {"with normals", 9, 9, 6, true},
        {"short normals", 9, 6, 6, false},
        {"short uvs", 9, 0, 4, false},
        {"uvs missing", 9, 9, 0, false},
        {"positions not triples", 8, 0, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh cache per case keeps the names "m" and "u" free for each case.
        auto cache = SceneCache::create();
        Mesh* mesh = cache->addMesh(u"m", values(c.positions), values(c.normals), values(c.uvs),
                                    {1, 2}, {0, 1, 5});
        EXPECT_EQ(mesh != nullptr, c.accepted);
        EXPECT_EQ(cache->hasMesh(u"m"), c.accepted);
        // The same checks guard an update of an accepted mesh.
        ASSERT_TRUE(cache->addMesh(u"u", values(3), {}, values(2), {}, {}));
        EXPECT_EQ(
            cache->updateMesh(u"u", values(c.positions), values(c.normals), values(c.uvs), {}, {7}),
            c.accepted);
        EXPECT_EQ(cache->getMesh(u"u")->positions.size(), c.accepted ? c.positions : 3);
    }
}

TEST(SceneCacheTest, NamesInUseAreRefusedAndKept) {
    auto cache = SceneCache::create();
    Mesh* mesh = cache->addMesh(u"m", values(3), {}, values(2), {}, {0});
    ASSERT_TRUE(mesh);
    // A second add under a taken name fails and leaves the first mesh as it was, pointer and data
    // alone.
    EXPECT_FALSE(cache->addMesh(u"m", values(6), {}, values(4), {}, {}));
    EXPECT_EQ(cache->getMesh(u"m"), mesh);
    EXPECT_EQ(mesh->positions.size(), 3u);
    EXPECT_FALSE(cache->updateMesh(u"absent", {}, {}, {}, {}, {}));

    IQzMaterial* plain = cache->addMaterial(u"A", u"<x/>");
    ASSERT_TRUE(plain);
    // Plain, default and typed materials share one set of names, so any kind blocks the others.
    EXPECT_FALSE(cache->addMaterial(u"A", u"<y/>"));
    EXPECT_FALSE(cache->addDefaultMaterial(u"A"));
    EXPECT_FALSE(cache->addQzMaterial(u"A"));
    EXPECT_EQ(cache->findMaterial(u"A"), plain);
    EXPECT_EQ(plain->toXml(), u"<x/>");
    EXPECT_FALSE(cache->findMaterial(u"a"));  // exact, case-sensitive keys

    // A default material takes its XML from `defaultMaterialXml` and its name from the key it was
    // added under.
    IQzMaterial* byDefault = cache->addDefaultMaterial(u"D");
    EXPECT_EQ(byDefault->toXml(), std::u16string(defaultMaterialXml));
    EXPECT_EQ(byDefault->getName(), u"D");
}

// A plain material only accepts new XML, and a typed `QzMaterial` only accepts a template index
// and parameter edits. A refused edit returns false and changes nothing.
TEST(SceneCacheTest, MaterialKindsAcceptOnlyTheirOwnEdits) {
    auto cache = SceneCache::create();
    cache->addMaterial(u"plain", u"<x/>");
    QzMaterial* typed = cache->addQzMaterial(u"typed");
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->templateIndex(), 0);

    EXPECT_FALSE(cache->setMaterialXml(u"typed", u"<y/>"));
    EXPECT_FALSE(cache->setMaterialType(u"plain", 1));
    EXPECT_FALSE(cache->setMaterialInt(u"plain", u"p", 1));
    EXPECT_FALSE(cache->clearMaterialParams(u"plain"));
    EXPECT_EQ(cache->findMaterial(u"plain")->toXml(), u"<x/>");

    EXPECT_TRUE(cache->setMaterialXml(u"plain", u"<y/>"));
    EXPECT_EQ(cache->findMaterial(u"plain")->toXml(), u"<y/>");
    EXPECT_TRUE(cache->setMaterialType(u"typed", 4));
    EXPECT_EQ(typed->templateIndex(), 4);
    // Index 4 is accepted and 10 refused, so the index is checked against the template table
    // before it is stored.
    EXPECT_FALSE(cache->setMaterialType(u"typed", 10));  // outside the table: refused
    EXPECT_EQ(typed->templateIndex(), 4);

    EXPECT_TRUE(cache->setMaterialInt(u"typed", u"i", 1));
    EXPECT_TRUE(cache->setMaterialFloat(u"typed", u"f", 0.5f));
    EXPECT_TRUE(cache->setMaterialString(u"typed", u"s", u"t", 2));
    // The int, float and string parameters are counted together in one list, and removing a key a
    // second time fails.
    EXPECT_EQ(typed->params().size(), 3u);
    EXPECT_TRUE(cache->removeMaterialParam(u"typed", u"i"));
    EXPECT_FALSE(cache->removeMaterialParam(u"typed", u"i"));
    EXPECT_EQ(typed->params().size(), 2u);
    EXPECT_TRUE(cache->clearMaterialParams(u"typed"));
    EXPECT_TRUE(typed->params().empty());
    EXPECT_FALSE(cache->setMaterialInt(u"absent", u"i", 1));
}

// The fixture gives "six" 6 indices and "seven" 7 indices. No instance here uses "unused" or
// material B unless a test binds them.
class SceneCacheInstancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        cache = SceneCache::create();
        cache->addMesh(u"six", values(9), {}, values(6), {}, {0, 1, 2, 0, 2, 1});
        cache->addMesh(u"seven", values(9), {}, values(6), {}, {0, 1, 2, 0, 2, 1, 0});
        cache->addMesh(u"unused", values(3), {}, values(2), {}, {});
        cache->addMaterial(u"A", u"<a/>");
        cache->addMaterial(u"B", u"<b/>");
    }
    Instance* add(const std::u16string& mesh, const std::u16string& path) {
        return cache->addInstance(mesh, u"A", kIdentity, path);
    }
    std::vector<std::u16string> paths() const {
        std::vector<std::u16string> out;
        for (const auto& i : cache->instances) out.push_back(i->path);
        return out;
    }
    std::unique_ptr<SceneCache> cache;
};

TEST_F(SceneCacheInstancesTest, AddRebindAndCount) {
    EXPECT_FALSE(cache->addInstance(u"absent", u"A", kIdentity, u"p"));
    EXPECT_FALSE(cache->addInstance(u"six", u"absent", kIdentity, u"p"));
    EXPECT_TRUE(cache->instances.empty());

    const float matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 7, 8, 9, 1};
    Instance* first = cache->addInstance(u"six", u"A", matrix, u"/a");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mesh, cache->getMesh(u"six"));
    EXPECT_EQ(first->material, cache->findMaterial(u"A"));
    EXPECT_EQ(first->matrix[12], 7.0f);
    add(u"six", u"/b");
    add(u"seven", u"/c");
    // Each instance adds its mesh's index count divided by 3. The integer division drops the
    // seventh index of "seven".
    EXPECT_EQ(cache->triangleCount(), 2u + 2u + 2u);  // 6/3 twice, 7/3 once

    // A rebind that fails on either name leaves both the mesh and the material of the instance
    // unchanged.
    EXPECT_FALSE(cache->rebindInstance(first, u"absent", u"B"));
    EXPECT_FALSE(cache->rebindInstance(first, u"seven", u"absent"));
    EXPECT_EQ(first->mesh, cache->getMesh(u"six"));
    EXPECT_TRUE(cache->rebindInstance(first, u"seven", u"B"));
    EXPECT_EQ(first->mesh, cache->getMesh(u"seven"));
    EXPECT_EQ(first->material, cache->findMaterial(u"B"));
}

TEST_F(SceneCacheInstancesTest, RemovalOrders) {
    Instance* first = add(u"six", u"1");
    add(u"six", u"2");
    add(u"six", u"3");
    // Removing one instance moves the last one into its slot, so the order 1, 2, 3 becomes 3, 2.
    cache->removeInstance(first);
    EXPECT_EQ(paths(), (std::vector<std::u16string>{u"3", u"2"}));
    Instance other;
    // An instance the cache does not hold is ignored.
    cache->removeInstance(&other);
    EXPECT_EQ(paths().size(), 2u);

    auto again = SceneCache::create();
    // An empty mesh and empty material XML are both accepted here.
    again->addMesh(u"m", {}, {}, {}, {}, {});
    again->addMaterial(u"A", u"");
    Instance* a = again->addInstance(u"m", u"A", kIdentity, u"1");
    again->addInstance(u"m", u"A", kIdentity, u"2");
    again->addInstance(u"m", u"A", kIdentity, u"3");
    // Removing a set of instances keeps the others in their original order.
    again->removeInstances({a});
    ASSERT_EQ(again->instances.size(), 2u);
    EXPECT_EQ(again->instances[0]->path, u"2");
    EXPECT_EQ(again->instances[1]->path, u"3");
}

// Records that instances use are never removed, so no instance is left pointing at a
// freed mesh or material; once the instances are gone the removal goes through.
TEST_F(SceneCacheInstancesTest, RecordsInUseAreNotRemoved) {
    Instance* instance = add(u"six", u"/a");
    EXPECT_FALSE(cache->removeMesh(u"six"));
    EXPECT_FALSE(cache->removeMaterial(u"A"));
    // `clearMaterials` returns how many materials it removed and skips any that an instance still
    // uses.
    EXPECT_EQ(cache->clearMaterials(), 1u);  // B goes, A stays
    EXPECT_TRUE(cache->hasMaterial(u"A"));
    EXPECT_FALSE(cache->hasMaterial(u"B"));
    EXPECT_EQ(instance->mesh->indices.size(), 6u);

    EXPECT_TRUE(cache->removeMesh(u"unused"));
    EXPECT_FALSE(cache->removeMesh(u"unused"));
    cache->removeInstance(instance);
    EXPECT_TRUE(cache->removeMesh(u"six"));
    EXPECT_TRUE(cache->removeMaterial(u"A"));
    EXPECT_FALSE(cache->removeMaterial(u"A"));
    EXPECT_EQ(cache->clearMaterials(), 0u);
}

TEST_F(SceneCacheInstancesTest, UnreferencedMeshesGo) {
    add(u"seven", u"/a");
    // Every mesh that no instance uses is dropped, including "six", which was never bound in this
    // test.
    cache->removeUnreferencedMeshes();
    EXPECT_TRUE(cache->hasMesh(u"seven"));
    EXPECT_FALSE(cache->hasMesh(u"six"));
    EXPECT_FALSE(cache->hasMesh(u"unused"));
}

TEST_F(SceneCacheInstancesTest, CopySharesRecords) {
    add(u"six", u"/a");
    cache->name = u"textures";
    // The copy keeps the name and reports format version 11.
    auto copy = SceneCache::copy(*cache);
    EXPECT_EQ(copy->formatVersion, 11);
    EXPECT_EQ(copy->name, u"textures");
    copy->instances[0]->path = u"/changed";
    copy->getMesh(u"six")->indices.push_back(9);
    // The change made through the copy shows in the original because both hold the same instance
    // and mesh objects; the index count goes from 6 to 7.
    EXPECT_EQ(cache->instances[0]->path, u"/changed");
    EXPECT_EQ(cache->getMesh(u"six")->indices.size(), 7u);
    // The containers themselves are separate.
    copy->addMesh(u"new", {}, {}, {}, {}, {});
    EXPECT_FALSE(cache->hasMesh(u"new"));
}

}  // namespace
}  // namespace QzPlugin
