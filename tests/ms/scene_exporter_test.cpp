// The exporter's lists and the per-path id table.
#include "ms/scene_exporter.h"

#include <gtest/gtest.h>

#include "ms/animation_clip.h"
#include "ms/constraints.h"
#include "ms/file_asset.h"
#include "ms/instance_info.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/property_info.h"
#include "ms/texture.h"
#include "ms/transform.h"

namespace ms {
namespace {

// The abstract operations do nothing here; only the lists matter.
class ListsOnly : public SceneExporter {
public:
    bool isSending() override { return false; }
    void wait() override {}
    void start() override {}
};

// Ids start at 1 and rise by one for each new path; a path asked for again returns the id it got
// first.
TEST(IdTable, PathsKeepTheirIdsAndNewOnesTakeTheNext) {
    IdTable table;
    EXPECT_EQ(table.getId("/a"), 1);
    EXPECT_EQ(table.getId("/b"), 2);
    EXPECT_EQ(table.getId("/a"), 1);

    auto c = Transform::create("/c");
    auto a = Transform::create("/a");
    // assignIds writes each transform's id from the table: /c is new and takes 3, while /a keeps
    // 1.
    table.assignIds({c, a});
    EXPECT_EQ(c->id, 3);
    EXPECT_EQ(a->id, 1);

    // A renamed path takes its id along, replacing the target's; a path
    // unknown to the table renames nothing.
    table.rename("/a", "/b");
    EXPECT_EQ(table.getId("/b"), 1);
    // After the rename /a is unknown again, so it takes the next id, 4.
    EXPECT_EQ(table.getId("/a"), 4);
    table.rename("/none", "/c");
    EXPECT_EQ(table.getId("/c"), 3);

    // clear forgets every path and restarts the numbering, so /c gets 1.
    table.clear();
    EXPECT_EQ(table.getId("/c"), 1);
}

// add sorts a scene's assets by kind into separate lists, with textures apart from other file
// assets, and splits its entities into geometries (meshes) and transforms.
TEST(SceneExporter, AddTakesASceneApartByKind) {
    auto scene = Scene::create();
    scene->settings = {1, 0.5f};
    scene->assets = {FileAsset::create(), Texture::create(), Material::create(),
                     AnimationClip::create(), Texture::create()};
    scene->entities = {Mesh::create("/m"), Transform::create("/t")};
    scene->property_infos = {PropertyInfo::create()};
    scene->instance_infos = {InstanceInfo::create()};
    scene->instance_meshes = {Mesh::create("/i")};
    scene->constraints = {AimConstraint::create()};

    ListsOnly exporter;
    exporter.add(scene);
    EXPECT_EQ(exporter.scene_settings, (SceneSettings{1, 0.5f}));
    EXPECT_EQ(exporter.assets.size(), 1u);
    EXPECT_EQ(exporter.textures.size(), 2u);
    EXPECT_EQ(exporter.materials.size(), 1u);
    EXPECT_EQ(exporter.animations.size(), 1u);
    ASSERT_EQ(exporter.geometries.size(), 1u);
    EXPECT_EQ(exporter.geometries[0]->path, "/m");
    ASSERT_EQ(exporter.transforms.size(), 1u);
    EXPECT_EQ(exporter.transforms[0]->path, "/t");
    EXPECT_EQ(exporter.property_infos.size(), 1u);
    // Instance records and instance meshes are not taken.
    EXPECT_TRUE(exporter.instance_infos.empty());
    EXPECT_TRUE(exporter.instance_meshes.empty());

    // deleted_entities is filled by hand to show that clear empties it as well.
    exporter.deleted_entities = {{"/x", -1}};
    exporter.clear();
    EXPECT_TRUE(exporter.assets.empty() && exporter.textures.empty() &&
                exporter.materials.empty() && exporter.animations.empty() &&
                exporter.geometries.empty() && exporter.transforms.empty() &&
                exporter.deleted_entities.empty());
    // property_infos are not among the lists that clear empties.
    EXPECT_EQ(exporter.property_infos.size(), 1u);
}

}  // namespace
}  // namespace ms
