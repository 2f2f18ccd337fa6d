// Mesh delta operations (strip, merge, diff, lerp) and appending meshes.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "golden_bytes.h"
#include "ms/mesh.h"
#include "mu/vector_math.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::Input;

// Replaces the array's contents with the listed values.
template <class T>
void fill(mu::SharedAlignedVector<T>& v, std::initializer_list<T> values) {
    v.assign(values.begin(), values.size());
}

// Copies the elements into a std::vector, so gtest can compare and print them.
template <class T>
std::vector<T> elements(const mu::SharedAlignedVector<T>& v) {
    return std::vector<T>(v.begin(), v.end());
}

// Gives a writable reference to one element, for the cases that change a single value in place.
template <class T>
T& at(mu::SharedAlignedVector<T>& v, size_t i) {
    return v[i];
}

template <class T>
bool sameBytes(const T* a, const T* b, size_t n) {
    // The n == 0 test keeps memcmp from being called with the possibly null data pointers of empty
    // arrays, which memcmp does not allow even for a zero length.
    return n == 0 || std::memcmp(a, b, n * sizeof(T)) == 0;
}

Bytes serialized(const Entity& e) {
    return test::written([&](std::ostream& os) { e.serialize(os); });
}

// Every array the delta operations track, by name, as floats (ints converted exactly).
std::map<std::string, std::vector<float>> trackedArrays(const Mesh& m) {
    std::map<std::string, std::vector<float>> out;
    // Reinterprets an array's storage as floats, so three float3 points become nine floats and
    // each float4 tangent four.
    const auto floats = [](const auto& v) {
        const float* f = reinterpret_cast<const float*>(v.data());
        return std::vector<float>(f, f + v.size() * sizeof(v[0]) / sizeof(float));
    };
    const auto ints = [](const mu::SharedAlignedVector<int32_t>& v) {
        return std::vector<float>(v.begin(), v.end());
    };
    out["counts"] = ints(m.face_vertex_counts);
    out["indices"] = ints(m.indices);
    out["material_ids"] = ints(m.material_ids);
    out["points"] = floats(m.points);
    out["normals"] = floats(m.normals);
    out["tangents"] = floats(m.tangents);
    out["colors"] = floats(m.colors);
    out["velocities"] = floats(m.velocities);
    // One entry for each texture set, uv0 to uv7, named the same way as the keys of kArrayBits.
    for (int k = 0; k < Mesh::kMaxUVs; ++k) out["uv" + std::to_string(k)] = floats(m.m_uv[k]);
    return out;
}

// Maps each trackedArrays name to its Has bit; the texture-set bits follow each other from HasUV0
// up.
const std::map<std::string, uint32_t> kArrayBits = {
    {"counts", Mesh::HasCounts},
    {"indices", Mesh::HasIndices},
    {"material_ids", Mesh::HasMaterialIds},
    {"points", Mesh::HasPoints},
    {"normals", Mesh::HasNormals},
    {"tangents", Mesh::HasTangents},
    {"colors", Mesh::HasColors},
    {"velocities", Mesh::HasVelocities},
    {"uv0", Mesh::HasUV0},
    {"uv1", Mesh::HasUV0 << 1},
    {"uv2", Mesh::HasUV0 << 2},
    {"uv3", Mesh::HasUV0 << 3},
    {"uv4", Mesh::HasUV0 << 4},
    {"uv5", Mesh::HasUV0 << 5},
    {"uv6", Mesh::HasUV0 << 6},
    {"uv7", Mesh::HasUV0 << 7},
};

// got equals want in everything the delta pair carries; floats within the tolerance.
void expectSameMesh(const Mesh& got, const Mesh& want) {
    EXPECT_EQ(got.path, want.path);
    // equals is checked first; the loop then reports any array value off by 0.0001 or more by
    // array name and index.
    EXPECT_TRUE(got.equals(want));
    const auto a = trackedArrays(got), b = trackedArrays(want);
    for (const auto& [name, values] : b) {
        const std::vector<float>& mine = a.at(name);
        ASSERT_EQ(mine.size(), values.size()) << name;
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_LT(std::fabs(mine[i] - values[i]), 0.0001f) << name << "[" << i << "]";
    }
    EXPECT_TRUE(got.refine_options == want.refine_options);
    EXPECT_EQ(got.root_bone_path, want.root_bone_path);
    ASSERT_EQ(got.bones.size(), want.bones.size());
    for (size_t i = 0; i < want.bones.size(); ++i) {
        EXPECT_EQ(got.bones[i]->path, want.bones[i]->path);
        EXPECT_EQ(elements(got.bones[i]->weights), elements(want.bones[i]->weights));
    }
    ASSERT_EQ(got.blend_shapes.size(), want.blend_shapes.size());
    for (size_t i = 0; i < want.blend_shapes.size(); ++i) {
        EXPECT_EQ(got.blend_shapes[i]->name, want.blend_shapes[i]->name);
        EXPECT_EQ(got.blend_shapes[i]->weight, want.blend_shapes[i]->weight);
    }
    ASSERT_EQ(got.submeshes.size(), want.submeshes.size());
    // Sub-meshes are compared byte for byte, so every field of each range has to match.
    EXPECT_TRUE(sameBytes(got.submeshes.data(), want.submeshes.data(), want.submeshes.size()));
    EXPECT_EQ(got.bounds_center, want.bounds_center);
    EXPECT_EQ(got.bounds_extents, want.bounds_extents);
}

std::shared_ptr<Mesh> detachedCopy(const Mesh& m) {
    // The copy is cast back to Mesh; the tests use it as a mesh to change, strip or merge while
    // the base stays as built.
    return std::static_pointer_cast<Mesh>(m.clone(true));
}

// One triangle with an attribute of every kind, skinning, a blend shape, a sub-mesh, refine
// options and bounds: the base the strip cases change one thing of.
std::shared_ptr<Mesh> makeBase() {
    auto m = Mesh::create("/m");
    m->id = 7;
    m->position = {1, 2, 3};
    m->rotation = {0, 0, 0, 1};
    m->scale = {1, 1, 1};
    m->refine_options.flags = RefineOptions::generate_normals;
    fill(m->face_vertex_counts, {3});
    fill(m->indices, {0, 1, 2});
    fill(m->material_ids, {5});
    fill(m->points, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    fill(m->normals, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    fill(m->tangents, {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}});
    fill(m->colors, {{1, 1, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}});
    fill(m->velocities, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    fill(m->m_uv[0], {{0, 0}, {1, 0}, {0, 1}});
    fill(m->m_uv[7], {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}});
    m->root_bone_path = "/root";
    fill(m->addBone("/root/b")->weights, {1.0f, 1.0f, 0.5f});
    auto shape = m->addBlendShape("smile");
    auto frame = BlendShapeFrameData::create();
    frame->weight = 1.0f;
    fill(frame->points, {{0, 0, 0.25f}, {0, 0, 0.25f}, {0, 0, 0.25f}});
    shape->frames.push_back(frame);
    fill(m->submeshes, {SubmeshRange{3, 0, SubmeshRange::Triangles, 5}});
    // updateBounds derives the bounds from the points; updateDataFlags then sets the Has bits that
    // the strip cases compare.
    m->updateBounds();
    m->updateDataFlags();
    return m;
}

constexpr uint32_t kUnchanged = Mesh::Unchanged, kTopology = Mesh::TopologyUnchanged;
// The Has bits of the eight fixed arrays plus 0xFF000000u for the texture sets: the part of
// mesh_flags that strip may clear and diff must leave alone.
constexpr uint32_t kTracked = Mesh::HasCounts | Mesh::HasIndices | Mesh::HasMaterialIds |
                              Mesh::HasPoints | Mesh::HasNormals | Mesh::HasTangents |
                              Mesh::HasColors | Mesh::HasVelocities | 0xFF000000u;

// One change to a copy of the base: the Unchanged and TopologyUnchanged bits that strip and
// diff give, and the Has bits of the tracked arrays strip keeps (all others are emptied).
struct StripCase {
    const char* name;
    std::function<void(Mesh&)> change;
    uint32_t bits;
    uint32_t kept;
};

const StripCase kStripCases[] = {
    {"identical", [](Mesh&) {}, kUnchanged | kTopology, 0},
    {"point within tolerance", [](Mesh& m) { at(m.points, 0).x = 0.00005f; },
     kUnchanged | kTopology, 0},
    {"point moved by the tolerance", [](Mesh& m) { at(m.points, 0).x = 0.0001f; }, kTopology,
     Mesh::HasPoints},
    {"uv of set 7 changed", [](Mesh& m) { at(m.m_uv[7], 2).y = 0.25f; }, kTopology,
     Mesh::HasUV0 << 7},
    {"material id changed", [](Mesh& m) { at(m.material_ids, 0) = 6; }, 0, Mesh::HasMaterialIds},
    {"winding reversed",
     [](Mesh& m) {
         // The same three indices in another order: the topology counts as changed although the
         // set of indices is the same.
         fill(m.indices, {0, 2, 1});
     },
     0, Mesh::HasIndices},
    // An array present only in the base must stay absent after merge: it travels as empty.
    {"normals dropped", [](Mesh& m) { m.normals.clear(); }, kTopology, Mesh::HasNormals},
    {"refine options changed", [](Mesh& m) { m.refine_options.scale = 2.0f; }, kTopology, 0},
    // Everything merge takes from the base of an unchanged mesh is compared.
    {"bone weight changed", [](Mesh& m) { at(m.bones[0]->weights, 2) = 0.25f; }, kTopology, 0},
    {"root bone renamed", [](Mesh& m) { m.root_bone_path = "/other"; }, kTopology, 0},
    {"blend shape weight changed", [](Mesh& m) { m.blend_shapes[0]->weight = 0.5f; }, kTopology, 0},
    {"sub-mesh material changed", [](Mesh& m) { at(m.submeshes, 0).material_id = 6; }, kTopology,
     0},
};

// Lets gtest print a case by its name in failure messages instead of its raw bytes.
void PrintTo(const StripCase& c, std::ostream* os) {
    *os << c.name;
}

class MeshStrip : public ::testing::TestWithParam<StripCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, MeshStrip, ::testing::ValuesIn(kStripCases), [](const auto& info) {
    std::string name = info.param.name;
    // gtest takes only letters, digits and underscores in parameter names, so every other
    // character becomes '_', e.g. "uv of set 7 changed" gives "uv_of_set_7_changed"; the cast
    // keeps negative char values away from isalnum.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

// The changed mesh, with its records given their own copies before the change.
std::shared_ptr<Mesh> changedCopy(const Mesh& base, const StripCase& c) {
    auto m = detachedCopy(base);
    // Bones and blend shapes are held by pointer, and cloning each one keeps a change to a record
    // from reaching the base's record.
    for (auto& bone : m->bones) bone = bone->clone();
    for (auto& shape : m->blend_shapes) shape = shape->clone();
    // detach gives the copy arrays of its own before the change writes into them.
    m->detach();
    c.change(*m);
    // The flags are recomputed after the change, so the original announces only the arrays it
    // still has.
    m->updateDataFlags();
    return m;
}

TEST_P(MeshStrip, DiffAndStripMarkWhatChanged) {
    const StripCase& c = GetParam();
    auto base = makeBase();
    auto original = changedCopy(*base, c);

    auto d = detachedCopy(*original);
    // diff sets the Unchanged bits in d from the pair; the tracked Has bits must stay exactly as
    // the original has them.
    ASSERT_TRUE(d->diff(*original, *base));
    EXPECT_EQ(d->mesh_flags & (kUnchanged | kTopology), c.bits);
    EXPECT_EQ(d->mesh_flags & kTracked, original->mesh_flags & kTracked);  // diff empties nothing

    auto stripped = detachedCopy(*original);
    ASSERT_TRUE(stripped->strip(*base));
    EXPECT_EQ(stripped->mesh_flags & (kUnchanged | kTopology), c.bits);
    // strip keeps only the Has bits of arrays that differ from the base; for dropped normals that
    // is HasNormals on an empty array, which keeps merge from refilling them.
    EXPECT_EQ(stripped->mesh_flags & kTracked, c.kept);
    EXPECT_EQ(stripped->isUnchanged(), (c.bits & kUnchanged) != 0);
    EXPECT_EQ(stripped->isTopologyUnchanged(), (c.bits & kTopology) != 0);
    // The kept arrays as they were, the others emptied.
    const auto before = trackedArrays(*original);
    for (const auto& [name, values] : trackedArrays(*stripped)) {
        if (c.kept & kArrayBits.at(name))
            EXPECT_EQ(values, before.at(name)) << name;
        else
            EXPECT_TRUE(values.empty()) << name;
    }
    EXPECT_EQ(stripped->bones.size(), 1u);  // records are not stripped
}

TEST_P(MeshStrip, StripThenMergeGivesTheOriginalBack) {
    auto base = makeBase();
    auto original = changedCopy(*base, GetParam());
    auto stripped = detachedCopy(*original);
    ASSERT_TRUE(stripped->strip(*base));
    ASSERT_TRUE(stripped->merge(*base));
    expectSameMesh(*stripped, *original);
}

// Adds the wire to the round trip: the stripped mesh is serialized, read back through the factory
// from both input forms, and then merged.
TEST_P(MeshStrip, StrippedMeshReadBackAndMergedGivesTheOriginalBack) {
    auto base = makeBase();
    auto original = changedCopy(*base, GetParam());
    auto stripped = detachedCopy(*original);
    ASSERT_TRUE(stripped->strip(*base));
    const Bytes bytes = serialized(*stripped);
    for (Input input : {Input::Memory, Input::Plain}) {
        SCOPED_TRACE(test::inputName(input));
        auto is = test::makeInput(input, bytes);
        auto received = std::dynamic_pointer_cast<Mesh>(Entity::create(*is));
        ASSERT_NE(received, nullptr);
        EXPECT_TRUE(test::consumedAll(*is));
        ASSERT_TRUE(received->merge(*base));
        expectSameMesh(*received, *original);
    }
}

// A small base for the byte-exact checks: one triangle with normals and one texture set.
std::shared_ptr<Mesh> makeWireBase() {
    auto m = Mesh::create("/m");
    m->id = 7;
    m->position = {1, 2, 3};
    m->rotation = {0, 0, 0, 1};
    m->scale = {1, 1, 1};
    fill(m->face_vertex_counts, {3});
    fill(m->indices, {0, 1, 2});
    fill(m->material_ids, {5});
    fill(m->points, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    fill(m->normals, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    fill(m->m_uv[0], {{0, 0}, {1, 0}, {0, 1}});
    m->updateBounds();
    m->updateDataFlags();
    return m;
}

TEST(MeshStripWire, UnchangedMeshWritesOnlyTheFlagWords) {
    auto base = makeWireBase();
    auto mesh = detachedCopy(*base);
    ASSERT_TRUE(mesh->strip(*base));
    // struct.pack('<iiiIII', 4, 7, -1, 0, 15, 0x80003): tag, ids, empty path, transform flags
    // 14 | Unchanged, mesh flags Unchanged | TopologyUnchanged | HasBounds.
    EXPECT_EQ(serialized(*mesh), test::fromHex("04000000 07000000 ffffffff 00000000"
                                               "0f000000 03000800"));
}

TEST(MeshStripWire, ChangedMeshWritesOnlyWhatDiffers) {
    auto base = makeWireBase();
    auto mesh = detachedCopy(*base);
    // Point 2 moves from (0, 1, 0) to (0, 2, 0), so the bounds become center (0.5, 1, 0) and
    // extents (0.5, 1, 0); normals, indices and the other arrays still match the base and are not
    // sent.
    at(mesh->points, 2) = {0, 2, 0};
    // The base has uv0 and this copy does not, so strip sends it as a present but empty array.
    mesh->m_uv[0].clear();
    mesh->updateBounds();
    mesh->updateDataFlags();
    ASSERT_TRUE(mesh->strip(*base));
    // struct.pack('<iiiIII', 4, 7, -1, 0, 15, 0x1080022) (TopologyUnchanged, HasPoints,
    // HasBounds, HasUV0) + struct.pack('<I9f', 3, 0,0,0, 1,0,0, 0,2,0)
    // + struct.pack('<6f', .5,1,0, .5,1,0) + struct.pack('<I', 0) (the emptied texture set).
    EXPECT_EQ(serialized(*mesh), test::fromHex("0400000007000000ffffffff000000000f00000022000801"
                                               "03000000000000000000000000000000"
                                               "0000803f000000000000000000000000000000400000000000"
                                               "00003f0000803f000000000000003f0000803f00000000"
                                               "00000000"));
}

TEST(MeshMerge, UnchangedMeshViewsTheBaseUntilDetached) {
    auto base = makeBase();
    auto mesh = detachedCopy(*base);
    ASSERT_TRUE(mesh->strip(*base));
    // With the bones cleared, merge has to take them from the base.
    mesh->bones.clear();
    // Merging an unchanged mesh makes its arrays view the base's storage and shares the base's
    // records instead of copying them.
    ASSERT_TRUE(mesh->merge(*base));
    EXPECT_TRUE(mesh->points.is_shared());
    EXPECT_EQ(std::as_const(mesh->points).data(), std::as_const(base->points).data());
    EXPECT_EQ(std::as_const(mesh->submeshes).data(), std::as_const(base->submeshes).data());
    EXPECT_EQ(mesh->bones[0], base->bones[0]);  // records shared
    EXPECT_EQ(mesh->path, "/m");

    // After detach the mesh owns its storage, so releasing the base to its pool must leave the
    // mesh's contents intact.
    mesh->detach();
    auto expected = detachedCopy(*base);
    base.reset();  // back to its pool, storage released
    expectSameMesh(*mesh, *expected);
}

TEST(MeshMerge, AgainstItselfKeepsEverything) {
    auto mesh = makeBase();
    auto expected = detachedCopy(*mesh);
    // Stripping against itself finds every array equal to the base.
    ASSERT_TRUE(mesh->strip(*mesh));
    EXPECT_TRUE(mesh->isUnchanged());
    mesh->path = "/m";  // the entity part empties a path equal to the base's
    ASSERT_TRUE(mesh->merge(*mesh));
    // Merging with itself as the base must not turn its arrays into views of themselves; they stay
    // owned and keep every value.
    EXPECT_FALSE(mesh->points.is_shared());
    expectSameMesh(*mesh, *expected);
}

TEST(MeshMerge, FillsOnlyArraysLeftOutOfAMesh) {
    auto base = makeWireBase();
    // The fresh mesh announces points and normals, so merge keeps both as given (normals empty)
    // and takes every other array and the path from the base; uv0 ends up viewing the base's
    // storage.
    auto mesh = Mesh::create();
    fill(mesh->points, {{5, 5, 5}});
    mesh->mesh_flags = Mesh::HasPoints | Mesh::HasNormals;  // normals present and empty
    ASSERT_TRUE(mesh->merge(*base));
    EXPECT_EQ(elements(mesh->points), (std::vector<mu::float3>{{5, 5, 5}}));
    EXPECT_TRUE(mesh->normals.empty());
    EXPECT_EQ(std::as_const(mesh->m_uv[0]).data(), std::as_const(base->m_uv[0]).data());
    EXPECT_EQ(elements(mesh->indices), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(mesh->path, "/m");
}

TEST(MeshDelta, RefusesFrozenMeshesAndOtherKinds) {
    auto a = makeWireBase();
    auto b = makeWireBase();
    auto transform = Transform::create("/m");
    transform->position = {9, 9, 9};

    auto frozen = detachedCopy(*a);
    // A frozen mesh refuses merge, diff and lerp, but strip still succeeds.
    frozen->runtime_flags |= Entity::Frozen;
    EXPECT_FALSE(frozen->merge(*a));
    EXPECT_FALSE(frozen->diff(*a, *b));
    EXPECT_FALSE(frozen->lerp(*a, *b, 0.5f));
    EXPECT_TRUE(frozen->strip(*a));

    auto mesh = detachedCopy(*a);
    const uint32_t flags = mesh->mesh_flags;
    // Against a Transform every operation fails before changing anything: position, path, flags
    // and points stay as they were, although a Transform has a transform part of its own.
    EXPECT_FALSE(mesh->strip(*transform));
    EXPECT_FALSE(mesh->merge(*transform));
    EXPECT_FALSE(mesh->diff(*transform, *transform));
    EXPECT_FALSE(mesh->lerp(*transform, *transform, 0.5f));
    EXPECT_EQ(mesh->position, (mu::float3{1, 2, 3}));
    EXPECT_EQ(mesh->path, "/m");
    EXPECT_EQ(mesh->mesh_flags, flags);
    EXPECT_EQ(mesh->points.size(), 3u);
}

// ---- lerp ----

struct LerpPair {
    std::shared_ptr<Mesh> e1 = Mesh::create("/m");
    std::shared_ptr<Mesh> e2 = Mesh::create("/m");

    // Both meshes share one triangle's topology; e1's tangents have w = -1 and e2's +1, and the
    // normals are chosen so that the blend needs renormalising.
    LerpPair() {
        for (Mesh* m : {e1.get(), e2.get()}) {
            m->rotation = {0, 0, 0, 1};
            m->scale = {1, 1, 1};
            fill(m->face_vertex_counts, {3});
            fill(m->indices, {0, 1, 2});
        }
        e1->position = {0, 0, 0};
        e2->position = {4, 0, 0};
        fill(e1->points, {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}});
        fill(e2->points, {{4, 0, 0}, {2, 8, 0}, {0, 0, 4}});
        fill(e1->normals, {{1, 0, 0}, {1, 0, 0}, {0, 2, 0}});
        fill(e2->normals, {{0, 1, 0}, {0, 1, 0}, {0, 2, 0}});
        fill(e1->tangents, {{1, 0, 0, -1}, {1, 0, 0, -1}, {1, 0, 0, -1}});
        fill(e2->tangents, {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}});
        fill(e1->m_uv[0], {{0, 0}, {1, 0}, {0, 1}});
        fill(e2->m_uv[0], {{1, 1}, {1, 1}, {1, 1}});
        fill(e1->m_uv[3], {{2, 2}, {2, 2}, {2, 2}});
        fill(e2->m_uv[3], {{6, 6}, {6, 6}, {6, 6}});
        fill(e1->colors, {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}});
        fill(e2->colors, {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}});
        fill(e1->velocities, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
        fill(e2->velocities, {{4, 4, 4}, {4, 4, 4}, {4, 4, 4}});
    }
};

void expectNear(mu::float3 got, mu::float3 want) {
    EXPECT_NEAR(got.x, want.x, 1e-6f);
    EXPECT_NEAR(got.y, want.y, 1e-6f);
    EXPECT_NEAR(got.z, want.z, 1e-6f);
}

TEST(MeshLerp, BlendsEveryAttributeAndUpdatesTheBounds) {
    LerpPair pair;
    // clone() shares e1's arrays, so lerp must write into storage of its own, which the last check
    // on e1's points confirms.
    auto mesh = std::static_pointer_cast<Mesh>(pair.e1->clone());
    ASSERT_TRUE(mesh->lerp(*pair.e1, *pair.e2, 0.25f));
    // a * 0.75 + b * 0.25, exact in binary for these values.
    EXPECT_EQ(mesh->position, (mu::float3{1, 0, 0}));
    // points[1] is (2, 0, 0) * 0.75 + (2, 8, 0) * 0.25 = (2, 2, 0); points[2] is (0, 4, 0) * 0.75
    // + (0, 0, 4) * 0.25 = (0, 3, 1); the position is 4 * 0.25 = 1.
    EXPECT_EQ(elements(mesh->points), (std::vector<mu::float3>{{1, 0, 0}, {2, 2, 0}, {0, 3, 1}}));
    EXPECT_EQ(elements(mesh->m_uv[0]),
              (std::vector<mu::float2>{{0.25f, 0.25f}, {1, 0.25f}, {0.25f, 1}}));
    EXPECT_EQ(elements(mesh->m_uv[3]), (std::vector<mu::float2>(3, {3, 3})));
    EXPECT_EQ(elements(mesh->colors), (std::vector<mu::float4>(3, {0.75f, 0, 0.25f, 1})));
    // uv3 gives 2 * 0.75 + 6 * 0.25 = 3 and the velocities 4 * 0.25 = 1.
    EXPECT_EQ(elements(mesh->velocities), (std::vector<mu::float3>(3, {1, 1, 1})));
    // (0.75, 0.25, 0) / sqrt(0.625) = (0.9486833, 0.3162278, 0); (0, 2, 0) normalised.
    expectNear(std::as_const(mesh->normals)[0], {0.9486833f, 0.3162278f, 0});
    expectNear(std::as_const(mesh->normals)[2], {0, 1, 0});
    // xyz (0.75, 0, 0.25) normalised, w from e1.
    const mu::float4 t = std::as_const(mesh->tangents)[1];
    expectNear({t.x, t.y, t.z}, {0.9486833f, 0, 0.3162278f});
    EXPECT_EQ(t.w, -1.0f);
    // Points span (0, 0, 0) to (2, 3, 1).
    EXPECT_EQ(mesh->bounds_center, (mu::float3{1, 1.5f, 0.5f}));
    EXPECT_EQ(mesh->bounds_extents, (mu::float3{1, 1.5f, 0.5f}));
    EXPECT_FALSE(mesh->points.is_shared());
    EXPECT_EQ(elements(pair.e1->points),
              (std::vector<mu::float3>{{0, 0, 0}, {2, 0, 0}, {0, 4, 0}}));
}

TEST(MeshLerp, AtZeroReproducesTheFirstMesh) {
    LerpPair pair;
    auto mesh = Mesh::create();
    // Into a fresh mesh at t = 0 the blended arrays equal e1's, except that the normals are still
    // normalised and tangent w still comes from e1.
    ASSERT_TRUE(mesh->lerp(*pair.e1, *pair.e2, 0.0f));
    EXPECT_EQ(elements(mesh->points), elements(pair.e1->points));
    EXPECT_EQ(elements(mesh->m_uv[0]), elements(pair.e1->m_uv[0]));
    EXPECT_EQ(elements(mesh->colors), elements(pair.e1->colors));
    EXPECT_EQ(elements(mesh->velocities), elements(pair.e1->velocities));
    expectNear(std::as_const(mesh->normals)[2], {0, 1, 0});  // (0, 2, 0) normalised
    EXPECT_EQ(std::as_const(mesh->tangents)[0].w, -1.0f);
}

TEST(MeshLerp, IntoOneOfItsSources) {
    LerpPair pair;
    // The result must not depend on whether the target is e1 or e2, so lerp cannot read a source
    // after having written that same storage.
    ASSERT_TRUE(pair.e1->lerp(*pair.e1, *pair.e2, 0.25f));
    EXPECT_EQ(elements(pair.e1->points),
              (std::vector<mu::float3>{{1, 0, 0}, {2, 2, 0}, {0, 3, 1}}));
    LerpPair other;
    ASSERT_TRUE(other.e2->lerp(*other.e1, *other.e2, 0.25f));
    EXPECT_EQ(elements(other.e2->points),
              (std::vector<mu::float3>{{1, 0, 0}, {2, 2, 0}, {0, 3, 1}}));
}

TEST(MeshLerp, MismatchedCounts) {
    {
        SCOPED_TRACE("points or indices differ: false after the transform part");
        for (bool points : {true, false}) {
            LerpPair pair;
            if (points)
                pair.e2->points.push_back({1, 1, 1});
            else
                pair.e2->indices.push_back(0);
            auto mesh = Mesh::create();
            fill(mesh->points, {{7, 7, 7}});
            EXPECT_FALSE(mesh->lerp(*pair.e1, *pair.e2, 0.25f));
            // The position is already blended when lerp gives up, but the target's own {7, 7, 7}
            // shows that no array was written.
            EXPECT_EQ(mesh->position, (mu::float3{1, 0, 0}));
            EXPECT_EQ(elements(mesh->points), (std::vector<mu::float3>{{7, 7, 7}}));
        }
    }
    {
        SCOPED_TRACE("another array differs: e1's values, e2 not read past its end");
        LerpPair pair;
        pair.e2->normals.resize(1);
        pair.e2->colors.clear();
        pair.e2->m_uv[0].push_back({9, 9});  // longer: its elements belong to another domain
        pair.e1->velocities.clear();
        pair.e2->normals.shrink_to_fit();
        auto mesh = Mesh::create();
        // Normals shortened to one, colours emptied, uv0 lengthened and e1's velocities emptied:
        // each mismatched array takes e1's values, an empty e1 array stays empty, and the matched
        // uv3 is still blended to 3.
        ASSERT_TRUE(mesh->lerp(*pair.e1, *pair.e2, 0.25f));
        EXPECT_EQ(elements(mesh->normals), elements(pair.e1->normals));
        EXPECT_EQ(elements(mesh->colors), elements(pair.e1->colors));
        EXPECT_EQ(elements(mesh->m_uv[0]), elements(pair.e1->m_uv[0]));
        EXPECT_TRUE(mesh->velocities.empty());
        EXPECT_EQ(elements(mesh->m_uv[3]), (std::vector<mu::float2>(3, {3, 3})));
    }
}

// ---- append ----

// this: a square of 4 points as two triangles (6 corners); other: 3 points as a triangle
// and a line (5 corners). Neither has as many points as corners.
std::shared_ptr<Mesh> makeSquare() {
    auto m = Mesh::create("/square");
    m->position = {1, 2, 3};
    fill(m->points, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    fill(m->face_vertex_counts, {3, 3});
    fill(m->indices, {0, 1, 2, 0, 2, 3});
    return m;
}

std::shared_ptr<Mesh> makeTriangleAndLine() {
    auto m = Mesh::create("/other");
    m->position = {10, 0, 0};
    // The position and rotation differ from the square's; the expected points show that appendMesh
    // does not apply them.
    m->rotation = {0, 0, 1, 0};
    fill(m->points, {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}});
    fill(m->face_vertex_counts, {3, 2});
    fill(m->indices, {0, 1, 2, 2, 0});
    return m;
}

TEST(MeshAppend, TopologyTransformsAndKeptParts) {
    auto mesh = makeSquare();
    auto other = makeTriangleAndLine();
    // Sub-meshes, bounds, flags and skinning of this mesh are filled in so the test can tell the
    // parts that are kept from those that are emptied.
    fill(mesh->submeshes, {SubmeshRange{6, 0, SubmeshRange::Triangles, 1}});
    mesh->bounds_extents = {0.5f, 0.5f, 0};
    mesh->mesh_flags = 0x1234;
    mesh->root_bone_path = "/root";
    fill(mesh->addBone("/root/b")->weights, {1.0f, 1.0f, 1.0f, 1.0f});
    mesh->addBlendShape("s");
    fill(mesh->bone_weight_counts, {uint8_t(1)});
    fill(mesh->four_bone_weights, {FourBoneWeights{}});
    fill(mesh->bone_weight_offsets, {0});
    fill(mesh->bone_weight_list, {BoneWeight{1, 0}});
    mesh->bone_weight_total = 1;

    mesh->appendMesh(*other);
    // Points as they stand (no transform applied), indices offset by 4 points.
    EXPECT_EQ(elements(mesh->points),
              (std::vector<mu::float3>{
                  {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}));
    EXPECT_EQ(elements(mesh->face_vertex_counts), (std::vector<int32_t>{3, 3, 3, 2}));
    // The other's indices 0 1 2 2 0, offset by the square's 4 points, become 4 5 6 6 4.
    EXPECT_EQ(elements(mesh->indices), (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 6, 4}));
    // Neither side has material ids, so none are made up.
    EXPECT_TRUE(mesh->material_ids.empty());
    EXPECT_EQ(mesh->position, (mu::float3{1, 2, 3}));
    EXPECT_EQ(mesh->path, "/square");
    // Sub-meshes, bounds and flags kept; skinning and blend shapes emptied.
    ASSERT_EQ(mesh->submeshes.size(), 1u);
    // The sub-mesh still covers only the square's 6 indices; appendMesh does not extend it.
    EXPECT_EQ(std::as_const(mesh->submeshes)[0].index_count, 6);
    EXPECT_EQ(mesh->bounds_extents, (mu::float3{0.5f, 0.5f, 0}));
    EXPECT_EQ(mesh->mesh_flags, 0x1234u);
    EXPECT_TRUE(mesh->root_bone_path.empty());
    EXPECT_TRUE(mesh->bones.empty());
    EXPECT_TRUE(mesh->blend_shapes.empty());
    EXPECT_TRUE(mesh->four_bone_weights.empty());
    EXPECT_TRUE(mesh->bone_weight_counts.empty());
    EXPECT_TRUE(mesh->bone_weight_offsets.empty());
    EXPECT_TRUE(mesh->bone_weight_list.empty());
    EXPECT_EQ(mesh->bone_weight_total, 0u);
    EXPECT_EQ(other->points.size(), 3u);
}

TEST(MeshAppend, MaterialIds) {
    // this has 2 faces, other 2 faces; ids of either side are fitted to its faces.
    const struct {
        const char* name;
        std::vector<int32_t> mine, theirs, expected;
    } cases[] = {
        {"both", {1, 2}, {7, 8}, {1, 2, 7, 8}},
        {"only the other", {}, {7, 8}, {0, 0, 7, 8}},
        {"only this", {1, 2}, {}, {1, 2, 0, 0}},
        {"neither", {}, {}, {}},
        {"short lists padded", {1}, {7}, {1, 0, 7, 0}},
        {"long lists cut", {1, 2, 3}, {7, 8, 9}, {1, 2, 7, 8}},
    };
    // Each side's list is padded with 0 or cut to its own face count, 2 on either side, before the
    // two are joined, e.g. {1} and {7} give {1, 0, 7, 0}.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = makeSquare();
        auto other = makeTriangleAndLine();
        mesh->material_ids.assign(c.mine.data(), c.mine.size());
        other->material_ids.assign(c.theirs.data(), c.theirs.size());
        mesh->appendMesh(*other);
        EXPECT_EQ(elements(mesh->material_ids), c.expected);
    }
}

template <class T>
T elementOf(float v) {
    T e{};
    std::memcpy(&e, &v, sizeof(float));  // x = v, other components 0
    return e;
}

template <class T>
void setValues(mu::SharedAlignedVector<T>& a, const std::vector<float>& values) {
    // Sizes the array to the values, then writes every element through elementOf.
    a.resize_discard(values.size());
    for (size_t i = 0; i < values.size(); ++i) a[i] = elementOf<T>(values[i]);
}

// Visits the twelve attribute arrays of two meshes in step.
template <class F>
void forEachAttributePair(Mesh& a, Mesh& b, F f) {
    f(a.normals, b.normals);
    f(a.tangents, b.tangents);
    f(a.colors, b.colors);
    f(a.velocities, b.velocities);
    for (int k = 0; k < Mesh::kMaxUVs; ++k) f(a.m_uv[k], b.m_uv[k]);
}

TEST(MeshAppend, AttributesFollowTheDomainRules) {
    // x components of this mesh's attribute (4 points, 6 corners) and the other's (3 points,
    // 5 corners); expected results worked out from the indices 0 1 2 0 2 3 and 0 1 2 2 0.
    const std::vector<float> kVertexA = {10, 11, 12, 13}, kCornerA = {20, 21, 22, 23, 24, 25};
    const std::vector<float> kVertexB = {30, 31, 32}, kCornerB = {40, 41, 42, 43, 44};
    const std::vector<float> kOdd = {1, 2};  // fits neither domain
    // A side is per vertex when its length equals its point count and per corner when it equals
    // its index count. If either side is per corner, so is the result, and a per-vertex side is
    // spread through its own indices, e.g. 0 1 2 0 2 3 turns 10 11 12 13 into 10 11 12 10 12 13; a
    // missing side becomes zeros in the other's domain. An odd-sized array on this mesh is left as
    // it is, and an odd-sized one on the other counts as missing.
    const struct {
        const char* name;
        std::vector<float> mine, theirs, expected;
    } cases[] = {
        {"vertex + none", kVertexA, {}, {10, 11, 12, 13, 0, 0, 0}},
        {"vertex + vertex", kVertexA, kVertexB, {10, 11, 12, 13, 30, 31, 32}},
        {"vertex + corner", kVertexA, kCornerB, {10, 11, 12, 10, 12, 13, 40, 41, 42, 43, 44}},
        {"corner + none", kCornerA, {}, {20, 21, 22, 23, 24, 25, 0, 0, 0, 0, 0}},
        {"corner + corner", kCornerA, kCornerB, {20, 21, 22, 23, 24, 25, 40, 41, 42, 43, 44}},
        {"corner + vertex", kCornerA, kVertexB, {20, 21, 22, 23, 24, 25, 30, 31, 32, 32, 30}},
        {"none + none", {}, {}, {}},
        {"none + vertex", {}, kVertexB, {0, 0, 0, 0, 30, 31, 32}},
        {"none + corner", {}, kCornerB, {0, 0, 0, 0, 0, 0, 40, 41, 42, 43, 44}},
        {"odd + vertex: kept as it is", kOdd, kVertexB, kOdd},
        {"vertex + odd: the odd one counts as missing", kVertexA, kOdd, {10, 11, 12, 13, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = makeSquare();
        auto other = makeTriangleAndLine();
        // The same values go into all twelve arrays, so every element type is checked against one
        // rule.
        forEachAttributePair(*mesh, *other, [&](auto& a, auto& b) {
            setValues(a, c.mine);
            setValues(b, c.theirs);
        });
        mesh->appendMesh(*other);
        forEachAttributePair(*mesh, *other, [&](auto& a, auto&) {
            using T = typename std::decay_t<decltype(a)>::value_type;
            std::vector<T> expected;
            for (float v : c.expected) expected.push_back(elementOf<T>(v));
            ASSERT_EQ(a.size(), expected.size());
            // Compared as bytes, so the zero components beyond x count too.
            EXPECT_TRUE(sameBytes(std::as_const(a).data(), expected.data(), expected.size()));
        });
    }
}

// This mesh's normals are per vertex (4) and the other's per corner (5), so the result is per
// corner (11); corners whose index is 9 or -1 lie outside the 4 points and get zero, while corner
// 4, index 2, gets (3, 0, 0).
TEST(MeshAppend, CornerOfAnIndexOutOfRangeGetsZero) {
    auto mesh = makeSquare();
    auto other = makeTriangleAndLine();
    fill(mesh->indices, {0, 1, 9, 0, 2, -1});
    fill(mesh->normals, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    fill(other->normals, {{5, 0, 0}, {5, 0, 0}, {5, 0, 0}, {5, 0, 0}, {5, 0, 0}});
    mesh->appendMesh(*other);
    ASSERT_EQ(mesh->normals.size(), 11u);
    EXPECT_EQ(std::as_const(mesh->normals)[2], (mu::float3{0, 0, 0}));
    EXPECT_EQ(std::as_const(mesh->normals)[4], (mu::float3{3, 0, 0}));
    EXPECT_EQ(std::as_const(mesh->normals)[5], (mu::float3{0, 0, 0}));
}

TEST(MeshAppend, ItselfOrAViewOfItself) {
    for (bool self : {true, false}) {
        SCOPED_TRACE(self ? "itself" : "an undetached clone");
        auto mesh = makeSquare();
        fill(mesh->normals, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
        fill(mesh->material_ids, {1, 2});
        fill(mesh->m_uv[0], {{1, 0}, {2, 0}, {3, 0}, {4, 0}});
        auto clone = std::static_pointer_cast<Mesh>(mesh->clone());
        // Per corner in the clone, whose indices still view the mesh's: the mesh's texture
        // set is spread over the mesh's corners, which must still be there to be read.
        fill(clone->m_uv[0], {{10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}});
        // appendMesh must read its source before overwriting the arrays that source shares. With
        // itself, both texture sets are per vertex and the 4 values repeat; with the clone's 6
        // per-corner values, the mesh's set is first spread through indices 0 1 2 0 2 3 into 1 2 3
        // 1 3 4.
        mesh->appendMesh(self ? *mesh : *clone);
        EXPECT_EQ(elements(mesh->m_uv[0]),
                  self ? (std::vector<mu::float2>{
                             {1, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}})
                       : (std::vector<mu::float2>{{1, 0},
                                                  {2, 0},
                                                  {3, 0},
                                                  {1, 0},
                                                  {3, 0},
                                                  {4, 0},
                                                  {10, 0},
                                                  {11, 0},
                                                  {12, 0},
                                                  {13, 0},
                                                  {14, 0},
                                                  {15, 0}}));
        EXPECT_EQ(elements(mesh->indices),
                  (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
        EXPECT_EQ(elements(mesh->face_vertex_counts), (std::vector<int32_t>{3, 3, 3, 3}));
        EXPECT_EQ(elements(mesh->material_ids), (std::vector<int32_t>{1, 2, 1, 2}));
        EXPECT_EQ(mesh->points.size(), 8u);
        // points[6] is the appended copy of point 2, (1, 1, 0), and normals[7] the appended copy
        // of normal 3.
        EXPECT_EQ(std::as_const(mesh->points)[6], (mu::float3{1, 1, 0}));
        EXPECT_EQ(std::as_const(mesh->normals)[7], (mu::float3{4, 0, 0}));
    }
}

}  // namespace
}  // namespace ms
