#include "ms/scene_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ms/animation.h"
#include "ms/animation_clip.h"
#include "ms/audio.h"
#include "ms/camera.h"
#include "ms/entity_converter.h"
#include "ms/instance_info.h"
#include "ms/light.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/points.h"
#include "ms/property_info.h"
#include "ms/texture.h"
#include "ms/transform.h"
#include "mu/debug.h"
#include "mu/vector_math.h"

namespace ms {
namespace {

using mu::float3;
using mu::float4x4;
using mu::quatf;

constexpr quatf kIdentity = {0, 0, 0, 1};

template <class T = Transform>
std::shared_ptr<T> make(const std::string& path, int32_t id, float3 position,
                        quatf rotation = kIdentity, float3 scale = {1, 1, 1}) {
    std::shared_ptr<T> e = T::create();
    e->path = path;
    e->id = id;
    e->position = position;
    e->rotation = rotation;
    e->scale = scale;
    return e;
}

std::shared_ptr<Mesh> makeMesh(const std::string& path, int32_t id, std::vector<float3> points,
                               float3 position = {0, 0, 0}) {
    std::shared_ptr<Mesh> m = make<Mesh>(path, id, position);
    m->points.assign(points.data(), points.data() + points.size());
    return m;
}

std::vector<float3> pointsOf(const Mesh& m) {
    const auto& p = std::as_const(m.points);
    return std::vector<float3>(p.data(), p.data() + p.size());
}

// Same kind, ids, path and, through each kind's own comparison, the same values.
void expectSameEntity(const Transform& a, const Transform& b) {
    ASSERT_EQ(a.getType(), b.getType()) << a.path;
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.path, b.path);
    EXPECT_TRUE(a.equals(b)) << a.path;
    if (const auto* ca = dynamic_cast<const Camera*>(&a)) {
        EXPECT_TRUE(ca->equals(dynamic_cast<const Camera&>(b))) << a.path;
    } else if (const auto* la = dynamic_cast<const Light*>(&a)) {
        EXPECT_TRUE(la->equals(dynamic_cast<const Light&>(b))) << a.path;
    } else if (const auto* ma = dynamic_cast<const Mesh*>(&a)) {
        EXPECT_EQ(pointsOf(*ma), pointsOf(dynamic_cast<const Mesh&>(b))) << a.path;
    }
}

void expectMatrix(const float4x4& m, const float4x4& expected) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(mu::at(m, i, j), mu::at(expected, i, j)) << "column " << i << " row " << j;
}

// Debug lines go to `printed` for the length of a test.
class SceneOperations : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = mu::SetDebugOutput([this](std::string_view text) {
            std::lock_guard<std::mutex> lock(mutex_);
            printed_ += text;
        });
    }
    void TearDown() override { mu::SetDebugOutput(previous_); }

    std::string printed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return printed_;
    }

    // n entities "/e<i>" with id i, cycling through transform, camera, light and mesh; the
    // base of the delta tests.
    static std::shared_ptr<Scene> baseScene(int n) {
        auto s = Scene::create();
        s->settings = {1, 2.0f};
        for (int i = 0; i < n; ++i) {
            const std::string path = "/e" + std::to_string(i);
            const float3 p = {float(i), 0, 0};
            switch (i % 4) {
                case 0:
                    s->entities.push_back(make(path, i, p));
                    break;
                case 1: {
                    auto c = make<Camera>(path, i, p);
                    c->field_of_view = 60;
                    s->entities.push_back(c);
                    break;
                }
                case 2: {
                    auto l = make<Light>(path, i, p);
                    l->intensity = 2;
                    s->entities.push_back(l);
                    break;
                }
                default:
                    s->entities.push_back(makeMesh(path, i, {p, {0, 1, 0}, {0, 0, 1}}));
            }
            s->entities.back()->updateDataFlags();
        }
        return s;
    }

    // A detached copy of base in which every third entity has moved and, for a camera, a
    // new field of view.
    static std::shared_ptr<Scene> changedScene(const Scene& base) {
        auto s = base.clone(true);
        for (size_t i = 0; i < s->entities.size(); i += 3) {
            s->entities[i]->position.y = 5;
            if (auto* c = dynamic_cast<Camera*>(s->entities[i].get()))
                c->field_of_view = 45;
            s->entities[i]->updateDataFlags();
        }
        return s;
    }

private:
    std::mutex mutex_;
    std::string printed_;
    mu::DebugOutput previous_;
};

TEST_F(SceneOperations, CloneCopiesEntitiesAndSharesEverythingElse) {
    auto src = Scene::create();
    src->data_flags = 0x80;
    src->settings = {3, 10.0f};
    src->assets.push_back(Material::create());
    src->instance_infos.push_back(InstanceInfo::create());
    src->property_infos.push_back(PropertyInfo::create());
    src->instance_meshes.push_back(makeMesh("/source", 9, {{1, 2, 3}}));
    src->entities = {make("/a", 1, {1, 0, 0}), makeMesh("/a/m", 2, {{0, 0, 0}, {1, 1, 1}})};
    src->resolveTransforms();

    for (const bool detach : {false, true}) {
        SCOPED_TRACE(detach);
        std::shared_ptr<Scene> copy = src->clone(detach);
        EXPECT_EQ(copy->data_flags, 0x80u);
        EXPECT_EQ(copy->settings, src->settings);
        EXPECT_EQ(copy->assets, src->assets);
        EXPECT_EQ(copy->instance_infos, src->instance_infos);
        EXPECT_EQ(copy->property_infos, src->property_infos);
        EXPECT_EQ(copy->instance_meshes, src->instance_meshes);
        ASSERT_EQ(copy->entities.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_NE(copy->entities[i], src->entities[i]);
            expectSameEntity(*copy->entities[i], *src->entities[i]);
        }
        const auto& mesh = dynamic_cast<const Mesh&>(*copy->entities[1]);
        const auto& source_mesh = dynamic_cast<const Mesh&>(*src->entities[1]);
        // Without detach the clone views the source's points; with it, it owns a copy.
        EXPECT_EQ(std::as_const(mesh.points).data() == std::as_const(source_mesh.points).data(),
                  !detach);
        // The clone's parent link points into the clone, not into the source.
        EXPECT_EQ(copy->entities[1]->parent, copy->entities[0].get());
    }

    std::shared_ptr<Scene> copy = src->clone(true);
    src.reset();
    ASSERT_NE(copy->entities[1]->parent, nullptr);
    EXPECT_EQ(copy->entities[1]->parent->path, "/a");
}

// 3 entities run as one work item on the calling thread, 41 as five items in parallel.
TEST_F(SceneOperations, DiffThenMergeGivesTheOriginalBack) {
    for (const int n : {3, 41}) {
        SCOPED_TRACE(n);
        const auto base = baseScene(n);
        const auto current = changedScene(*base);

        auto delta = Scene::create();
        delta->diff(*current, *base);
        EXPECT_EQ(delta->settings, current->settings);
        ASSERT_EQ(delta->entities.size(), size_t(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_NE(delta->entities[i], current->entities[i]);
            EXPECT_EQ(delta->entities[i]->isUnchanged(), i % 3 != 0) << i;
        }

        // Through the wire, as a receiver holding the base would get it.
        std::stringstream wire;
        delta->serialize(wire);
        auto received = Scene::create(wire);
        received->merge(*base);
        ASSERT_EQ(received->entities.size(), size_t(n));
        for (int i = 0; i < n; ++i) expectSameEntity(*received->entities[i], *current->entities[i]);
    }
    EXPECT_EQ(printed(), "");
}

TEST_F(SceneOperations, DiffOfAPairWithOtherIdsKeepsTheWholeEntityAndReports) {
    const auto s2 = baseScene(3);
    const auto s1 = s2->clone(true);
    s2->entities[1]->id = 99;
    for (auto& e : s1->entities) e->order = 7;

    auto delta = Scene::create();
    delta->diff(*s1, *s2);
    ASSERT_EQ(delta->entities.size(), 3u);
    EXPECT_TRUE(delta->entities[0]->isUnchanged());
    EXPECT_TRUE(delta->entities[2]->isUnchanged());
    // Equal values, but no pair to compare: a full copy of s1's entity.
    EXPECT_FALSE(delta->entities[1]->isUnchanged());
    EXPECT_NE(delta->entities[1], s1->entities[1]);
    expectSameEntity(*delta->entities[1], *s1->entities[1]);

    EXPECT_EQ(printed(),
              "RezaDive error: Scene::diff(): should not be here\n"
              "RezaDive info:   id:0 order:7 /e0\n"
              "RezaDive info:   id:1 order:7 /e1\n"
              "RezaDive info:   id:2 order:7 /e2\n"
              "RezaDive info: \n"
              "RezaDive info:   id:0 order:0 /e0\n"
              "RezaDive info:   id:99 order:0 /e1\n"
              "RezaDive info:   id:2 order:0 /e2\n"
              "RezaDive info: \n");

    // Merging onto s2 skips the odd pair, which stands for itself.
    delta->merge(*s2);
    for (int i = 0; i < 3; ++i) expectSameEntity(*delta->entities[i], *s1->entities[i]);
}

TEST_F(SceneOperations, StripMarksWhatEqualsTheBaseAndMergeRestoresIt) {
    const auto base = baseScene(12);
    base->entities[11]->id = 50;  // no pair: left alone
    const auto current = changedScene(*base);
    current->entities[11]->id = 51;

    auto stripped = current->clone(true);
    stripped->strip(*base);
    for (int i = 0; i < 12; ++i) {
        const Transform& e = *stripped->entities[i];
        const bool unchanged = i % 3 != 0 && i != 11;
        EXPECT_EQ(e.isUnchanged(), unchanged) << i;
        EXPECT_EQ(e.path.empty(), i != 11) << i;
    }
    expectSameEntity(*stripped->entities[11], *current->entities[11]);

    stripped->merge(*base);
    for (int i = 0; i < 12; ++i) expectSameEntity(*stripped->entities[i], *current->entities[i]);
}

TEST_F(SceneOperations, DeltaOperationsLeaveScenesOfOtherSizesAlone) {
    const auto two = baseScene(2);
    const auto three = baseScene(3);
    three->settings = {2, 5.0f};

    const auto kept = make("/kept", 0, {0, 0, 0});
    auto target = Scene::create();
    target->entities = {kept};
    target->diff(*three, *two);
    EXPECT_EQ(target->settings, SceneSettings());
    EXPECT_EQ(target->entities, std::vector<std::shared_ptr<Transform>>{kept});

    auto stripped = two->clone(true);
    stripped->strip(*three);
    stripped->merge(*three);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(stripped->entities[i]->isUnchanged());
        expectSameEntity(*stripped->entities[i], *two->entities[i]);
    }

    // Interpolation takes the settings of s1 all the same.
    target->lerp(*three, *two, 0.5f);
    EXPECT_EQ(target->settings, three->settings);
    EXPECT_EQ(target->entities, std::vector<std::shared_ptr<Transform>>{kept});
    EXPECT_EQ(printed(), "");
}

TEST_F(SceneOperations, LerpInterpolatesAndSharesGeometryNotMarkedForIt) {
    const auto build = [](float3 p, int32_t last_id) {
        auto s = Scene::create();
        s->entities = {make("/t", 1, p), makeMesh("/m", 2, {p}, p), makeMesh("/g", 3, {p}, p),
                       make("/x", last_id, p)};
        s->entities[2]->runtime_flags |= Entity::LerpGeometry;
        return s;
    };
    const auto s1 = build({0, 0, 0}, 4);
    s1->settings = {1, 3.0f};
    const auto s2 = build({4, 8, -4}, 5);

    auto r = Scene::create();
    r->lerp(*s1, *s2, 0.25f);
    EXPECT_EQ(r->settings, s1->settings);
    ASSERT_EQ(r->entities.size(), 4u);
    // (0, 0, 0) + 0.25 * (4, 8, -4)
    const float3 quarter = {1, 2, -1};
    EXPECT_NE(r->entities[0], s1->entities[0]);
    EXPECT_EQ(r->entities[0]->position, quarter);
    // A mesh without LerpGeometry is s1's object itself.
    EXPECT_EQ(r->entities[1], s1->entities[1]);
    EXPECT_NE(r->entities[2], s1->entities[2]);
    EXPECT_EQ(r->entities[2]->position, quarter);
    EXPECT_EQ(pointsOf(dynamic_cast<const Mesh&>(*r->entities[2])), std::vector<float3>{quarter});
    EXPECT_EQ(pointsOf(dynamic_cast<const Mesh&>(*s1->entities[2])),
              (std::vector<float3>{{0, 0, 0}}));
    // Other ids: no pair to interpolate, s1's entity as it is.
    EXPECT_EQ(r->entities[3], s1->entities[3]);
    EXPECT_EQ(s1->entities[0]->position, (float3{0, 0, 0}));
}

// Settings {3, 4}: quarter lengths, mirror X, then Y/Z swap (x, y, z) -> (x, z, -y); so a
// point (x, y, z) lands at (-x/4, z/4, -y/4). Powers of two keep every value exact.
TEST_F(SceneOperations, ImportBringsTheSceneIntoTheCanonicalFrame) {
    auto s = Scene::create();
    s->settings = {3, 4.0f};
    const auto t = make("/a", 1, {4, 8, 12});
    const auto source = make("/source", 2, {4, 0, 0});
    // Two unit quads side by side, scaled by 4: six points.
    const auto strip =
        makeMesh("/a/strip", 3, {{0, 0, 0}, {4, 0, 0}, {8, 0, 0}, {0, 4, 0}, {4, 4, 0}, {8, 4, 0}});
    const int32_t counts[] = {4, 4};
    const int32_t indices[] = {0, 1, 4, 3, 1, 2, 5, 4};
    strip->face_vertex_counts.assign(std::begin(counts), std::end(counts));
    strip->indices.assign(std::begin(indices), std::end(indices));
    // An object held twice, and once more as an instance source, is converted once.
    s->entities = {t, strip, t};
    s->instance_meshes = {source, t};

    const auto material = Material::create();
    material->name = "tex/dir\\name.png";
    const auto clip = AnimationClip::create();
    const auto animation = Animation::create();
    animation->entity_type = EntityType::Transform;
    animation->path = "/a";
    const auto translation =
        animation->addCurve("Transform.translation", AnimationCurve::DataType::Float3);
    translation->flags = AnimationCurve::ApplyScale | AnimationCurve::ApplyAxisConversion;
    const Keyframe<float3> key = {0.5f, {4, 8, 12}};
    translation->data.assign(reinterpret_cast<const char*>(&key), sizeof(key));
    animation->addCurve("Transform.scale", AnimationCurve::DataType::Float3);  // no keys
    clip->addAnimation(animation);
    clip->addAnimation(animation);
    s->assets = {material, clip};

    ConversionSettings cs;
    cs.split_vertex_limit = 4;  // each quad in a split of its own
    s->import(cs);

    EXPECT_EQ(s->settings, SceneSettings());
    EXPECT_EQ(t->position, (float3{-1, 3, -2}));
    EXPECT_EQ(t->rotation, kIdentity);
    EXPECT_EQ(source->position, (float3{-1, 0, 0}));

    // Refined with split and the limit: two splits of four vertices, triangles only.
    EXPECT_EQ(strip->splits.size(), 2u);
    EXPECT_EQ(strip->indices.size(), 12u);
    EXPECT_TRUE(strip->face_vertex_counts.empty());
    std::vector<float3> points = pointsOf(*strip);
    const auto byComponents = [](const float3& a, const float3& b) {
        return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    };
    std::sort(points.begin(), points.end(), byComponents);
    const std::vector<float3> expected = {{-2, 0, -1}, {-2, 0, 0}, {-1, 0, -1}, {-1, 0, -1},
                                          {-1, 0, 0},  {-1, 0, 0}, {0, 0, -1},  {0, 0, 0}};
    EXPECT_EQ(points, expected);
    EXPECT_EQ(strip->bounds_center, (float3{-1, 0, -0.5f}));
    EXPECT_EQ(strip->bounds_extents, (float3{1, 0, 0.5f}));

    EXPECT_EQ(material->name, "tex_dir_name.png");
    // Validated (the empty curve is gone) and converted once.
    ASSERT_EQ(animation->curves.size(), 1u);
    TypedCurve<float3> keys(animation->curves[0]);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.at(0)->time, 0.5f);
    EXPECT_EQ(keys.at(0)->value, (float3{-1, 3, -2}));

    // Already canonical: no converter, meshes are only refined again.
    s->import(cs);
    EXPECT_EQ(t->position, (float3{-1, 3, -2}));
    EXPECT_EQ(strip->indices.size(), 12u);
}

// A clone made without detach shares the mesh's arrays and its bone and blend-shape
// records with the source; importing the clone (settings {0, 4}: quarter lengths) must
// leave every one of them in the source as it was. The two triangles of the square carry
// opposite per-corner normals, so refinement splits the two shared corners into four
// vertices and remaps the blend-shape frame from 4 to 6 entries.
TEST_F(SceneOperations, ImportOfACloneLeavesTheSourceAlone) {
    auto src = Scene::create();
    src->settings = {0, 4.0f};
    const std::vector<float3> points = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
    const auto mesh = makeMesh("/m", 1, points);
    const int32_t counts[] = {3, 3};
    const int32_t triangles[] = {0, 1, 2, 0, 2, 3};
    const float3 normals[] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
    mesh->face_vertex_counts.assign(std::begin(counts), std::end(counts));
    mesh->indices.assign(std::begin(triangles), std::end(triangles));
    mesh->normals.assign(std::begin(normals), std::end(normals));
    const auto bone = mesh->addBone("/bone");
    bone->bind_matrix.m[3] = {8, 0, 0, 1};
    const float weights[] = {1, 1, 1, 1};
    bone->weights.assign(std::begin(weights), std::end(weights));
    const auto frame = BlendShapeFrameData::create();
    frame->weight = 1;
    frame->points.assign(points.data(), points.data() + points.size());
    mesh->addBlendShape("smile")->frames.push_back(frame);
    src->entities = {mesh};

    const auto copy = src->clone(false);
    copy->import(ConversionSettings());

    EXPECT_EQ(pointsOf(*mesh), points);
    EXPECT_EQ(mesh->bones[0], bone);
    EXPECT_EQ(bone->bind_matrix.m[3], (mu::float4{8, 0, 0, 1}));
    EXPECT_EQ(mesh->blend_shapes[0]->frames[0], frame);
    const auto& frame_points = std::as_const(frame->points);
    EXPECT_EQ(std::vector<float3>(frame_points.begin(), frame_points.end()), points);

    const auto& converted = dynamic_cast<const Mesh&>(*copy->entities[0]);
    EXPECT_EQ(converted.points.size(), 6u);
    EXPECT_EQ(converted.bones[0]->bind_matrix.m[3], (mu::float4{2, 0, 0, 1}));
    EXPECT_EQ(converted.blend_shapes[0]->frames[0]->points.size(), 6u);
}

// Worked by hand: /a scales by 2 and moves by (1, 0, 0); /a/b turns half about z and moves
// by (0, 1, 0); /a/b/c moves by (1, 0, 0). The origin of c goes (1,0,0) -> b: (-1,1,0) ->
// a: (-1,2,0); each axis is negated by b (x and y) and doubled by a.
TEST_F(SceneOperations, ResolveTransformsLinksParentsAndChainsMatrices) {
    auto s = Scene::create();
    const auto c = make("/a/b/c", 0, {1, 0, 0});
    const auto y = make("/x/y", 0, {5, 6, 7});
    const auto b = make("/a/b", 0, {0, 1, 0}, {0, 0, 1, 0});
    const auto a = make("/a", 0, {1, 0, 0}, kIdentity, {2, 2, 2});
    s->entities = {c, y, b, a};
    s->resolveTransforms();

    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(b->parent, a.get());
    EXPECT_EQ(c->parent, b.get());
    EXPECT_EQ(y->parent, nullptr);  // no /x in the scene

    const float4x4 local_a = {{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 0, 0, 1}}};
    const float4x4 local_b = {{{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 1}}};
    expectMatrix(a->localMatrix(), local_a);
    expectMatrix(b->localMatrix(), local_b);
    expectMatrix(a->globalMatrix(), local_a);
    expectMatrix(b->globalMatrix(), {{{-2, 0, 0, 0}, {0, -2, 0, 0}, {0, 0, 2, 0}, {1, 2, 0, 1}}});
    expectMatrix(c->globalMatrix(), {{{-2, 0, 0, 0}, {0, -2, 0, 0}, {0, 0, 2, 0}, {-1, 2, 0, 1}}});
    const float4x4 local_y = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}}};
    expectMatrix(y->globalMatrix(), local_y);
}

// Paths without a parent part name no parent: an empty path must not find itself (a
// one-entity cycle), nor "a" the entity with the empty path.
TEST_F(SceneOperations, ResolveTransformsLinksNoEntityToItself) {
    auto s = Scene::create();
    const auto empty = make("", 0, {1, 0, 0});
    const auto bare = make("a", 0, {2, 0, 0});
    const auto child = make("a/b", 0, {0, 3, 0});
    s->entities = {empty, bare, child};
    s->resolveTransforms();
    EXPECT_EQ(empty->parent, nullptr);
    EXPECT_EQ(bare->parent, nullptr);
    EXPECT_EQ(child->parent, bare.get());
    EXPECT_EQ(empty->globalMatrix().m[3], (mu::float4{1, 0, 0, 1}));
    EXPECT_EQ(child->globalMatrix().m[3], (mu::float4{2, 3, 0, 1}));
}

// 100 entities in a chain, several objects held twice: the passes run on one thread and
// every entity's world matrix is the sum of the translations above it.
TEST_F(SceneOperations, ResolveTransformsOnALongChainWithSharedSlots) {
    auto s = Scene::create();
    std::string path;
    for (int i = 0; i < 100; ++i) {
        path += "/n";
        s->entities.push_back(make(path, i, {1, 0, 0}));
    }
    s->entities.push_back(s->entities[40]);
    s->resolveTransforms();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(s->entities[i]->parent, i ? s->entities[i - 1].get() : nullptr);
        EXPECT_EQ(s->entities[i]->globalMatrix().m[3], (mu::float4{float(i + 1), 0, 0, 1}));
    }
}

TEST_F(SceneOperations, FlattenToRootKeepsNonTransformsUnderUniqueNames) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<Transform>> entities;
        std::vector<std::string> paths;  // in the order of the result
    };
    const auto shared = makeMesh("/s/box", 0, {});
    const Case cases[] = {
        {"transforms go, duplicates get a counter",
         {make("/g", 0, {}), makeMesh("/g/box", 0, {}), makeMesh("/h/box", 0, {}),
          make<Camera>("/cam", 0, {})},
         {"/box", "/box0", "/cam"}},
        {"a taken counter is passed over",
         {makeMesh("/p/box", 0, {}), make<Points>("/q/box0", 0, {}), makeMesh("/r/box", 0, {}),
          makeMesh("/t/box", 0, {})},
         {"/box", "/box0", "/box1", "/box2"}},
        {"the counter is hexadecimal",
         {makeMesh("/0/m", 0, {}), makeMesh("/1/m", 0, {}), makeMesh("/2/m", 0, {}),
          makeMesh("/3/m", 0, {}), makeMesh("/4/m", 0, {}), makeMesh("/5/m", 0, {}),
          makeMesh("/6/m", 0, {}), makeMesh("/7/m", 0, {}), makeMesh("/8/m", 0, {}),
          makeMesh("/9/m", 0, {}), makeMesh("/a/m", 0, {}), makeMesh("/b/m", 0, {})},
         {"/m", "/m0", "/m1", "/m2", "/m3", "/m4", "/m5", "/m6", "/m7", "/m8", "/m9", "/ma"}},
        {"an object held twice is kept once", {shared, shared}, {"/box"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Scene::create();
        s->entities = c.entities;
        s->flattenToRoot();
        std::vector<std::string> paths;
        for (const auto& e : s->entities) paths.push_back(e->path);
        EXPECT_EQ(paths, c.paths);
    }
}

TEST_F(SceneOperations, DistinctSubmeshMaterials) {
    const auto withMaterials = [](std::vector<int32_t> ids) {
        auto m = Mesh::create();
        for (const int32_t id : ids) m->submeshes.push_back({3, 0, SubmeshRange::Triangles, id});
        return m;
    };
    auto s = Scene::create();
    EXPECT_TRUE(s->hasDistinctSubmeshMaterials());
    // 20 entities make 7 items of 3.
    for (int i = 0; i < 19; ++i)
        s->entities.push_back(i % 2 ? std::shared_ptr<Transform>(withMaterials({1, 2}))
                                    : make("/t", 0, {}));
    EXPECT_TRUE(s->hasDistinctSubmeshMaterials());
    s->entities.push_back(withMaterials({4, 5, 4}));
    EXPECT_FALSE(s->hasDistinctSubmeshMaterials());
}

TEST_F(SceneOperations, TypedLookupsReturnTheSameObjectsInListOrder) {
    auto s = Scene::create();
    const auto m1 = Material::create(), m2 = Material::create();
    const auto tex = Texture::create();
    const auto clip = AnimationClip::create();
    s->assets = {m1, tex, clip, m2};
    const auto cam = make<Camera>("/c", 0, {});
    const auto mesh = makeMesh("/m", 0, {});
    const auto light = make<Light>("/l", 0, {});
    s->entities = {make("/t", 0, {}), mesh, cam, light, makeMesh("/m2", 0, {})};

    EXPECT_EQ(s->assetsOfType<Material>(), (std::vector<std::shared_ptr<Material>>{m1, m2}));
    EXPECT_EQ(s->assetsOfType<Texture>(), std::vector<std::shared_ptr<Texture>>{tex});
    EXPECT_EQ(s->assetsOfType<AnimationClip>(), std::vector<std::shared_ptr<AnimationClip>>{clip});
    EXPECT_TRUE(s->assetsOfType<Audio>().empty());
    EXPECT_EQ(s->entitiesOfType<Camera>(), std::vector<std::shared_ptr<Camera>>{cam});
    EXPECT_EQ(s->entitiesOfType<Light>(), std::vector<std::shared_ptr<Light>>{light});
    const auto meshes = s->entitiesOfType<Mesh>();
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0], mesh);
    EXPECT_EQ(meshes[1]->path, "/m2");
    EXPECT_TRUE(s->entitiesOfType<Points>().empty());
}

TEST(ReplacePathSeparators, BothSlashesBecomeUnderscores) {
    std::string s = "a/b\\c//d.png";
    replacePathSeparators(s);
    EXPECT_EQ(s, "a_b_c__d.png");
}

}  // namespace
}  // namespace ms
