/*
 * Checks the scene wire format by building a small material, transform and mesh scene and
 * comparing it byte for byte with a hand-derived golden encoding. It then reads that encoding back
 * through both a memory stream and a plain stream. Corrupted, truncated and altered copies check
 * which error text each failure raises, which fields the stored hash covers, and that object pools
 * get back every object a failed read created. The last tests cover the flag word, the order of
 * the six lists, and append, assignment and lookup by path.
 */
#include "ms/scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "ms/asset.h"
#include "ms/constraints.h"
#include "ms/file_asset.h"
#include "ms/instance_info.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/pool.h"
#include "ms/property_info.h"
#include "ms/transform.h"
#include "ms/wire.h"
#include "mu/streams.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::consumedAll;
using test::Input;
using test::inputName;
using test::makeInput;
using test::written;
using test::operator+;

// Error text expected whenever the stored hash disagrees with the data read; most corruptions
// below end with it, and so does every truncation.
constexpr const char* kMismatch = "[RezaDive] scene hash doesn't match";

// A material "mat" (id 5) with the vector property _Color (1, 0.5, 0.25, 1) and the
// keyword _EMISSION on; a transform "/root" (id 1) at (1, 2, 3) with identity rotation
// and unit scale; a mesh "/root/tri" (id 2) of one triangle (0,0,0), (1,0,0), (0,1,0)
// with an unset transform part.
std::shared_ptr<Scene> goldenScene() {
    auto scene = Scene::create();

    auto material = Material::create();
    material->name = "mat";
    material->id = 5;
    MaterialProperty color;
    color.name = "_Color";
    color.setVector(mu::float4{1.0f, 0.5f, 0.25f, 1.0f});
    material->setProperty(std::move(color));
    material->addKeyword(MaterialKeyword("_EMISSION", true));
    // Assets are written before entities, so the material comes first in the golden bytes, right
    // after the asset count that follows the 20-byte header.
    scene->assets.push_back(material);

    auto root = Transform::create("/root");
    root->id = 1;
    root->position = {1, 2, 3};
    root->rotation = {0, 0, 0, 1};
    root->scale = {1, 1, 1};
    // The golden transform expects this call to leave the part flag word 0xE, which is written
    // just before position, rotation and scale.
    root->updateDataFlags();
    scene->entities.push_back(root);

    auto mesh = Mesh::create("/root/tri");
    mesh->id = 2;
    const mu::float3 points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const int32_t indices[] = {0, 1, 2};
    const int32_t counts[] = {3};
    mesh->points.assign(points, points + 3);
    mesh->indices.assign(indices, indices + 3);
    mesh->face_vertex_counts.assign(counts, counts + 1);
    // The golden mesh expects the part flag word 0x38 after this call.
    mesh->updateDataFlags();
    scene->entities.push_back(mesh);
    return scene;
}

// From python3 (struct): s(t) = pack('<I', len(t)) + t + zero padding to 4;
//   material = pack('<i',4) + s(b'mat') + pack('<ii',5,0) + s(b'') + pack('<I',1)
//     + s(b'_Color') + pack('<iI',3,16) + pack('<4f',1,.5,.25,1) + pack('<I',1)
//     + s(b'_EMISSION') + pack('<B3x',1)
//   transform = pack('<iii',1,1,-1) + s(b'/root') + pack('<I',0xE) + pack('<3f',1,2,3)
//     + pack('<4f',0,0,0,1) + pack('<3f',1,1,1)
//   mesh = pack('<iii',4,2,-1) + s(b'/root/tri') + pack('<II',0,0x38) + pack('<I3i',3,0,1,2)
//     + pack('<Ii',1,3) + pack('<I9f',3, 0,0,0, 1,0,0, 0,1,0)
//   hash = material checksum (words of the colour + keyword 1) + mesh tail words
//     (last 8 bytes of points and of indices) = 0x33c000002
//   scene = pack('<QIif',hash,7,0,1.0) + pack('<I',1) + material + pack('<I',2)
//     + transform + mesh
const Bytes kGoldenScene = {
    0x02, 0x00, 0x00, 0x3c, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x80, 0x3f, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x6d, 0x61, 0x74, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x5f, 0x43, 0x6f, 0x6c, 0x6f, 0x72, 0x00, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x3f,
    0x00, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x80, 0x3f, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,
    0x5f, 0x45, 0x4d, 0x49, 0x53, 0x53, 0x49, 0x4f, 0x4e, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff,
    0x05, 0x00, 0x00, 0x00, 0x2f, 0x72, 0x6f, 0x6f, 0x74, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x80, 0x3f,
    0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x80, 0x3f, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0xff, 0xff, 0xff, 0xff, 0x09, 0x00, 0x00, 0x00, 0x2f, 0x72, 0x6f, 0x6f, 0x74, 0x2f, 0x74, 0x72,
    0x69, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x00,
};
// Kept in the first eight bytes of kGoldenScene, which is why flipping byte 0 gives a mismatch.
constexpr uint64_t kGoldenHash = 0x33c000002ull;
// Offsets into kGoldenScene.
constexpr size_t kMaterialTagAt = 24;
// A 20-byte header and a 4-byte asset count, then the 88-byte material: 24 + 88 = 112.
constexpr size_t kEntityCountAt = 112;
// The entity count takes four bytes, so the first entity's tag follows at 116.
constexpr size_t kTransformTagAt = 116;
// The transform spans 68 bytes: three ints, the 12-byte padded path, a flag word and 40 bytes of
// position, rotation and scale; 116 + 68 = 184.
constexpr size_t kMeshTagAt = 184;
// After the mesh tag come 28 bytes of ints and path, 8 of flag words, 16 of indices and 8 of face
// counts: 184 + 60 = 244; the three points follow at 248.
constexpr size_t kMeshPointCountAt = 244;

// Writes the scene into a string stream and returns its bytes; serialize also refreshes
// data_flags, which the flag tests rely on.
Bytes serialized(Scene& scene) {
    return written([&](std::ostream& os) { scene.serialize(os); });
}

// Overwrites four bytes at `at` with v in host byte order; the golden offsets above point at such
// 32-bit fields.
void putU32(Bytes& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

// The text of the exception that reading `bytes` as a scene throws; empty when none.
std::string readError(Input input, const Bytes& bytes) {
    // A fresh stream on each call, so every input kind reads from the first byte.
    auto in = makeInput(input, bytes);
    try {
        // Only the message matters; the created scene is dropped.
        Scene::create(*in);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// An empty scene writes only the header: eight bytes of hash, the flag word and the settings, with
// no list counts, because a list is written only when its flag bit is set.
TEST(Scene, EmptySceneIsTwentyBytesAndReadsBackEmpty) {
    auto scene = Scene::create();
    // pack('<QIif', 0, 1, 0, 1.0)
    const Bytes empty = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3f};
    EXPECT_EQ(serialized(*scene), empty);
    for (Input input : {Input::Memory, Input::Plain}) {
        auto in = makeInput(input, empty);
        auto back = Scene::create(*in);
        EXPECT_TRUE(consumedAll(*in)) << inputName(input);
        // Bit 0 stays set even when every list is empty.
        EXPECT_EQ(back->data_flags, 1u);
        EXPECT_EQ(back->settings, SceneSettings());
        EXPECT_TRUE(back->entities.empty() && back->assets.empty());
    }
}

TEST(Scene, MaterialTransformAndMeshWriteTheirGoldenBytes) {
    auto scene = goldenScene();
    // The hash comes from the objects themselves, before any serialization.
    EXPECT_EQ(scene->hash(), kGoldenHash);
    EXPECT_EQ(serialized(*scene), kGoldenScene);
    // Bit 0 plus one bit each for the non-empty asset and entity lists: 1 + 2 + 4.
    EXPECT_EQ(scene->data_flags, 0x7u);
    // CounterStream only counts the bytes written; after a flush its size must equal the golden
    // length of 284.
    mu::CounterStream counter;
    scene->serialize(counter);
    counter.flush();
    EXPECT_EQ(counter.size(), int64_t(kGoldenScene.size()));
}

TEST(Scene, GoldenBytesReadBackFromEitherStream) {
    for (Input input : {Input::Memory, Input::Plain}) {
        SCOPED_TRACE(inputName(input));
        auto in = makeInput(input, kGoldenScene);
        auto scene = Scene::create(*in);
        EXPECT_TRUE(consumedAll(*in));
        EXPECT_EQ(scene->hash(), kGoldenHash);
        ASSERT_EQ(scene->assets.size(), 1u);
        auto material = std::dynamic_pointer_cast<Material>(scene->assets[0]);
        ASSERT_TRUE(material);
        EXPECT_EQ(material->name, "mat");
        EXPECT_EQ(material->id, 5);
        ASSERT_EQ(scene->entities.size(), 2u);
        EXPECT_EQ(scene->entities[0]->getType(), EntityType::Transform);
        EXPECT_EQ(scene->entities[0]->path, "/root");
        auto mesh = std::dynamic_pointer_cast<Mesh>(scene->entities[1]);
        ASSERT_TRUE(mesh);
        ASSERT_EQ(mesh->points.size(), 3u);
        EXPECT_EQ(std::as_const(mesh->points)[2].y, 1.0f);
        // From a memory stream the points view its buffer; otherwise they are owned.
        const char* buffer = input == Input::Memory
                                 ? static_cast<mu::MemoryStream&>(*in).getBuffer().data()
                                 : nullptr;
        // The points start four bytes past their count at 244, at byte 248 of the memory stream's
        // buffer.
        EXPECT_EQ(std::as_const(mesh->points).data() ==
                      reinterpret_cast<const mu::float3*>(buffer + kMeshPointCountAt + 4),
                  input == Input::Memory);
        // A viewed array must write the same bytes as an owned one.
        EXPECT_EQ(serialized(*scene), kGoldenScene);
    }
}

TEST(Scene, FlagWordFollowsTheListsAndKeepsItsHighBits) {
    auto scene = Scene::create();
    scene->assets.push_back(FileAsset::create());
    scene->entities.push_back(Transform::create("/a"));
    scene->instance_meshes.push_back(Transform::create("/m"));
    scene->data_flags = 0x80 | Scene::HasConstraints;  // a stale section bit goes
    const Bytes bytes = serialized(*scene);
    // 0xC7 = 0x80 kept, plus 0x40 for the instance mesh list and 0x7 for bit 0, assets and
    // entities; the constraint bit is dropped because that list is empty.
    EXPECT_EQ(scene->data_flags, 0xC7u);
    uint32_t flags = 0;
    // The flag word sits right after the eight-byte hash.
    std::memcpy(&flags, bytes.data() + 8, 4);
    EXPECT_EQ(flags, 0xC7u);

    auto in = makeInput(Input::Memory, bytes);
    auto back = Scene::create(*in);
    // The unknown high bit is read back as written, not masked.
    EXPECT_EQ(back->data_flags, 0xC7u);
    ASSERT_EQ(back->instance_meshes.size(), 1u);
    EXPECT_EQ(back->instance_meshes[0]->path, "/m");
}

// A scene with an element in each of the six lists.
std::shared_ptr<Scene> fullScene() {
    auto scene = Scene::create();
    scene->settings = {3, 0.01f};
    auto file = FileAsset::create();
    file->name = "f.bin";
    const char data[] = "0123456789";
    // Ten bytes only: the literal's terminating zero is left out.
    file->data.assign(data, data + 10);
    scene->assets.push_back(file);
    auto t = Transform::create("/t");
    t->position = {4, 5, 6};
    t->updateDataFlags();
    scene->entities.push_back(t);
    auto aim = AimConstraint::create();
    aim->path = "/t";
    aim->source_paths = {"/s1", "/s2"};
    scene->constraints.push_back(aim);
    auto info = InstanceInfo::create();
    info->path = "/i";
    info->path_b = "/m";
    mu::float4x4 m{};
    // Ones on the diagonal make an identity matrix.
    m.m[0].x = m.m[1].y = m.m[2].z = m.m[3].w = 1.0f;
    info->transforms.assign(&m, &m + 1);
    scene->instance_infos.push_back(info);
    auto property = PropertyInfo::create();
    property->path = "/t";
    // Value 7 with a range of 0 to 10; the hash-coverage test alters this value.
    property->set(int32_t(7), 0.0f, 10.0f);
    scene->property_infos.push_back(property);
    auto source = Mesh::create("/m");
    const mu::float3 p[] = {{1, 1, 1}, {2, 2, 2}};
    source->points.assign(p, p + 2);
    source->updateDataFlags();
    scene->instance_meshes.push_back(source);
    return scene;
}

TEST(Scene, SixListsRoundTripWithInstanceMeshesBeforePropertyInfos) {
    auto scene = fullScene();
    const Bytes bytes = serialized(*scene);
    // 0x7F: bit 0 plus one bit for each of the six lists.
    EXPECT_EQ(scene->data_flags, 0x7Fu);

    // The sections in their wire order, each element through its own writer.
    const auto section = [](auto& list) {
        // writeObjectList writes a count and then each element, the same form the scene uses for
        // its sections.
        return written([&](std::ostream& os) { writeObjectList(os, list); });
    };
    const Bytes head = written([&](std::ostream& os) {
        writeValue(os, scene->hash());
        writeValue(os, uint32_t(0x7F));
        writeValue(os, scene->settings);
    });
    // Instance meshes precede property infos on the wire, even though fullScene fills the property
    // list first.
    EXPECT_EQ(bytes, head + section(scene->assets) + section(scene->entities) +
                         section(scene->constraints) + section(scene->instance_infos) +
                         section(scene->instance_meshes) + section(scene->property_infos));

    for (Input input : {Input::Memory, Input::Plain}) {
        SCOPED_TRACE(inputName(input));
        auto in = makeInput(input, bytes);
        auto back = Scene::create(*in);
        EXPECT_TRUE(consumedAll(*in));
        EXPECT_EQ(back->settings, scene->settings);
        EXPECT_EQ(back->constraints.size(), 1u);
        EXPECT_EQ(back->property_infos.size(), 1u);
        EXPECT_EQ(back->instance_infos.size(), 1u);
        // Rewriting what was read must give the same bytes from either input.
        EXPECT_EQ(serialized(*back), bytes);
    }
}

TEST(Scene, AlteringWhatTheHashDoesNotCoverStillReads) {
    auto scene = fullScene();
    Bytes bytes = serialized(*scene);
    // The constraint's first source path "/s1" and the property info's value, which
    // ends 8 bytes before the two empty strings at the end.
    const size_t source = std::string(bytes.begin(), bytes.end()).find("/s1");
    ASSERT_NE(source, std::string::npos);
    // Turns the first source path into "/s9". The hash does not cover it, so the read still
    // succeeds.
    bytes[source + 2] = '9';
    bytes[bytes.size() - 12] ^= 0x5A;  // the property info's value (7)
    auto in = makeInput(Input::Memory, bytes);
    auto back = Scene::create(*in);
    // No error is thrown; the altered fields simply load.
    EXPECT_EQ(back->constraints.size(), 1u);
}

// Snapshots how many objects of each pooled type are in use when it is built. Comparing two
// snapshots shows whether a read left a pooled object behind.
struct PoolsInUse {
    int32_t scenes = ObjectPool<Scene>::instance().inUseCount();
    int32_t transforms = ObjectPool<Transform>::instance().inUseCount();
    int32_t meshes = ObjectPool<Mesh>::instance().inUseCount();
    int32_t materials = ObjectPool<Material>::instance().inUseCount();
    int32_t aims = ObjectPool<AimConstraint>::instance().inUseCount();
    friend bool operator==(const PoolsInUse&, const PoolsInUse&) = default;
};

TEST(Scene, CorruptScenesFailWithTheirTextsAndReturnEverythingToThePools) {
    // A constraint (its tag at byte 24) with an instance info after it.
    const Bytes constrained = [] {
        auto scene = Scene::create();
        auto aim = AimConstraint::create();
        aim->path = "/x";
        scene->constraints.push_back(aim);
        auto info = InstanceInfo::create();
        info->path = "/after";
        scene->instance_infos.push_back(info);
        return serialized(*scene);
    }();
    // Each case corrupts a copy of a base encoding and names the exact text expected.
    // UnknownEntityTag puts 9 over the mesh tag 4, and BareEntityTag puts 0 over the transform tag
    // 1. These and the asset and constraint cases fail in create rather than as mismatches.
    // MaterialColourAltered flips byte 75, inside the first colour float at 72..75, and
    // MeshPointAltered hits the y of the last point. HugePathLength hits the length of "/root".
    // Huge counts, a flag bit without its section and an entity count of 3 all end as hash
    // mismatches.
    const struct {
        const char* name;
        Bytes base;
        std::function<void(Bytes&)> corrupt;
        const char* error;
    } cases[] = {
        {"StoredHashAltered", kGoldenScene, [](Bytes& b) { b[0] ^= 1; }, kMismatch},
        {"MeshPointAltered", kGoldenScene, [](Bytes& b) { b[b.size() - 5] ^= 0x40; }, kMismatch},
        {"MaterialColourAltered", kGoldenScene, [](Bytes& b) { b[75] ^= 1; }, kMismatch},
        {"UnknownEntityTag", kGoldenScene, [](Bytes& b) { putU32(b, kMeshTagAt, 9); },
         "Entity::create() failed"},
        {"BareEntityTag", kGoldenScene, [](Bytes& b) { putU32(b, kTransformTagAt, 0); },
         "Entity::create() failed"},
        {"UnknownAssetTag", kGoldenScene, [](Bytes& b) { putU32(b, kMaterialTagAt, 6); },
         "Asset::create() failed"},
        {"UnknownConstraintKind", constrained, [](Bytes& b) { putU32(b, 24, 6); },
         "Constraint::create() failed"},
        {"HugeEntityCount", kGoldenScene, [](Bytes& b) { putU32(b, kEntityCountAt, 0xFFFFFFFFu); },
         kMismatch},
        {"HugePointCount", kGoldenScene,
         [](Bytes& b) { putU32(b, kMeshPointCountAt, 0x7FFFFFFFu); }, kMismatch},
        {"HugePathLength", kGoldenScene,
         [](Bytes& b) { putU32(b, kTransformTagAt + 12, 0xFFFFFFF0u); }, kMismatch},
        {"SectionBitWithoutSection", kGoldenScene, [](Bytes& b) { b[8] |= 0x20; }, kMismatch},
        {"TrailingGarbageInAList", kGoldenScene, [](Bytes& b) { putU32(b, kEntityCountAt, 3); },
         kMismatch},
    };
    for (const auto& c : cases) {
        // A fresh copy per case, so corruptions never accumulate.
        Bytes bytes = c.base;
        c.corrupt(bytes);
        for (Input input : {Input::Memory, Input::Plain}) {
            // The snapshot is taken per input, so each read is checked on its own.
            const PoolsInUse before;
            EXPECT_EQ(readError(input, bytes), c.error) << c.name << " " << inputName(input);
            // Every object created during the failed read must be back in its pool.
            EXPECT_TRUE(PoolsInUse() == before) << c.name << " " << inputName(input);
        }
    }
}

TEST(Scene, EveryTruncationIsAHashMismatch) {
    // Each prefix, from empty up to one byte short, must fail with the same mismatch text, not
    // with a stream or allocation error.
    for (size_t n = 0; n < kGoldenScene.size(); ++n) {
        const Bytes cut(kGoldenScene.begin(), kGoldenScene.begin() + n);
        for (Input input : {Input::Memory, Input::Plain})
            ASSERT_EQ(readError(input, cut), kMismatch) << n << " bytes " << inputName(input);
    }
}

TEST(Scene, FailedReadKeepsNoEmptySlots) {
    Bytes bytes = kGoldenScene;
    // The mesh is the second entity, so the throw comes after the transform has been read.
    putU32(bytes, kMeshTagAt, 9);
    auto scene = Scene::create();
    auto in = makeInput(Input::Memory, bytes);
    // Reading into an existing scene with deserialize, rather than create, leaves the partly read
    // scene to inspect.
    EXPECT_THROW(scene->deserialize(*in), std::runtime_error);
    // Only the transform remains; the failed mesh leaves no null entry behind.
    ASSERT_EQ(scene->entities.size(), 1u);
    EXPECT_EQ(scene->entities[0]->path, "/root");
    // What remains can still be written.
    EXPECT_FALSE(serialized(*scene).empty());
}

TEST(Scene, ClearAppendAssignAndFind) {
    auto a = Scene::create();
    a->entities.push_back(Transform::create("/a"));
    auto b = fullScene();
    b->entities.push_back(Transform::create("/a"));

    // A copying append: b keeps its objects, and a takes b's settings.
    a->append(*b, false);
    EXPECT_EQ(a->settings, b->settings);
    // a's own /a, plus b's /t and b's /a.
    EXPECT_EQ(a->entities.size(), 3u);
    EXPECT_EQ(a->assets.size(), 1u);
    EXPECT_EQ(a->constraints.size(), 1u);
    EXPECT_EQ(a->instance_infos.size(), 1u);
    EXPECT_EQ(a->instance_meshes.size(), 1u);
    // fullScene has a property info, yet append does not carry it over.
    EXPECT_TRUE(a->property_infos.empty());
    // With /a in both places, the first match wins: a's own transform, not b's duplicate.
    EXPECT_EQ(a->findEntityByPath("/a"), a->entities[0]);
    EXPECT_EQ(a->findEntityByPath("/t"), b->entities[0]);
    EXPECT_EQ(a->findEntityByPath("/nothing"), nullptr);

    // Appending a scene to itself doubles its entities, from 3 to 6.
    a->append(*a, false);
    EXPECT_EQ(a->entities.size(), 6u);

    Scene copy;
    copy = *b;
    // Self-assignment must leave the lists intact.
    copy = copy;
    EXPECT_EQ(copy.entities, b->entities);
    EXPECT_EQ(copy.property_infos, b->property_infos);

    // A moving append empties b and resets its settings and data_flags, here to 0 rather than the
    // 1 of a fresh scene.
    a->append(*b, true);
    EXPECT_TRUE(b->entities.empty() && b->assets.empty() && b->property_infos.empty());
    EXPECT_EQ(b->settings, SceneSettings());
    EXPECT_EQ(b->data_flags, 0u);
}

}  // namespace
}  // namespace ms
