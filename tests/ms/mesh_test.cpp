/*
 * Checks the mesh entity's wire form, hash, checksum, presence flags and lifetime. makeFullMesh
 * fills every optional section, and its bytes, flag word, hash and checksum are compared with
 * fixed constants. The MeshWire suite then reads those bytes back through Entity::create from both
 * a memory stream and a plain stream. It also checks that every truncated or corrupted copy fails
 * the stream instead of reading past its end. Other tests cover updateDataFlags, the RefineOptions
 * wire form and checksum, clone and detach sharing, bounds, submesh material uniqueness, pool
 * reuse and blend shape frame sorting. The helpers fill, elements, columns and serialized move
 * values between initializer lists, std::vector, the library's shared aligned vectors and byte
 * buffers.
 */
#include "ms/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "golden_bytes.h"
#include "ms/pool.h"
#include "ms/wire.h"
#include "mu/vector_math.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::operator+;
using test::Input;
using test::makeInput;
using test::written;

// Replaces the contents with the list through a pointer-and-count assign, so v ends with exactly
// values.size() elements whatever it held before.
template <class T>
void fill(mu::SharedAlignedVector<T>& v, std::initializer_list<T> values) {
    v.assign(values.begin(), values.size());
}

// Copies into a std::vector so that EXPECT_EQ can compare and print a whole array in one step.
template <class T>
std::vector<T> elements(const mu::SharedAlignedVector<T>& v) {
    return std::vector<T>(v.begin(), v.end());
}

// Builds a matrix whose four float4 members are c0 to c3 in that order, so a translation given as
// the last argument lands in the fourth member, as in the world and bind matrices below.
mu::float4x4 columns(mu::float4 c0, mu::float4 c1, mu::float4 c2, mu::float4 c3) {
    return mu::float4x4{{c0, c1, c2, c3}};
}

// A mesh with every optional section: the values that tests/ms/golden/mesh_golden.py
// encodes field by field.
std::shared_ptr<Mesh> makeFullMesh() {
    std::shared_ptr<Mesh> m = Mesh::create("/m");
    m->id = 7;
    RefineOptions& r = m->refine_options;
    // Each flag set here brings its own field into the written options and their checksum: the
    // world matrix, second matrix, mirror frame and split limit below appear only because their
    // flags are on.
    r.flags = RefineOptions::split | RefineOptions::apply_world_matrix |
              RefineOptions::apply_second_matrix | RefineOptions::generate_smooth_normals |
              RefineOptions::mirror_in_frame | RefineOptions::extra_threshold_a;
    r.split_vertex_limit = 65000;
    r.max_bone_influence = 4;
    r.scale = 2.0f;
    r.smoothing_angle = 30.0f;
    r.world_matrix = columns({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1});
    r.second_matrix = mu::scale44({2, 2, 2});
    r.mirror_frame = mu::scale44({0.5f, 0.5f, 0.5f});
    fill(m->indices, {0, 1, 2});
    fill(m->face_vertex_counts, {3});
    fill(m->points, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    fill(m->normals, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    fill(m->tangents, {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}});
    fill(m->colors, {{1, 0.5f, 0.25f, 1}, {1, 0.5f, 0.25f, 1}, {1, 0.5f, 0.25f, 1}});
    fill(m->velocities, {{0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}});
    fill(m->material_ids, {5});
    // Every UV set gets values that depend on k, so each set is present and distinct; set 7's
    // second point has y = 0.125 * 7 = 0.875, which the round trip checks.
    for (int k = 0; k < Mesh::kMaxUVs; ++k)
        fill(m->m_uv[k], {{0.125f * k, 0}, {1, 0.125f * k}, {0, 1}});
    m->root_bone_path = "/root/bone";
    auto bone = m->addBone("/b");
    bone->bind_matrix = columns({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 1});
    // One weight per point of the three-point triangle.
    fill(bone->weights, {1.0f, 0.5f, 0.25f});
    auto shape = m->addBlendShape("smile");
    shape->weight = 0.5f;
    auto frame = BlendShapeFrameData::create();
    frame->weight = 1.0f;
    fill(frame->points, {{0, 0, 0.125f}, {0, 0, 0.125f}, {0, 0, 0.125f}});
    fill(frame->tangents, {{0, 0.25f, 0}, {0, 0.25f, 0}, {0, 0.25f, 0}});
    shape->frames.push_back(frame);
    // The last field is the material id, 5, which the round trip reads back as material_id.
    fill(m->submeshes, {SubmeshRange{3, 0, SubmeshRange::Triangles, 5}});
    // Bounds and flags are derived only after every member is set, since updateDataFlags sets the
    // presence bits from the members as they stand and a section left unflagged would not be
    // written.
    m->updateBounds();
    m->updateDataFlags();
    return m;
}

// Printed by tests/ms/golden/mesh_golden.py (python3 struct, field by field).
const Bytes kFullMesh = test::fromHex(
    "0400000007000000FFFFFFFF020000002F6D000000000000FCDC0FFF0E048800"
    "0400000000000040E8FD00000000F0410000803F000000000000000000000000"
    "000000000000803F000000000000000000000000000000000000803F00000000"
    "0000803F00000040000040400000803F00000040000000000000000000000000"
    "0000000000000040000000000000000000000000000000000000004000000000"
    "0000000000000000000000000000803F0000003F000000000000000000000000"
    "000000000000003F000000000000000000000000000000000000003F00000000"
    "0000000000000000000000000000803F00007041030000000000000001000000"
    "020000000100000003000000030000000000000000000000000000000000803F"
    "0000000000000000000000000000803F00000000030000000000000000000000"
    "0000803F00000000000000000000803F00000000000000000000803F03000000"
    "0000803F00000000000000000000803F0000803F00000000000000000000803F"
    "0000803F00000000000000000000803F030000000000803F0000003F0000803E"
    "0000803F0000803F0000003F0000803E0000803F0000803F0000003F0000803E"
    "0000803F030000000000003F00000000000000000000003F0000000000000000"
    "0000003F000000000000000001000000050000000A0000002F726F6F742F626F"
    "6E65000001000000020000002F6200000000803F000000000000000000000000"
    "000000000000803F000000000000000000000000000000000000803F00000000"
    "0000000000000000000080BF0000803F030000000000803F0000003F0000803E"
    "0100000005000000736D696C650000000000003F010000000000803F03000000"
    "00000000000000000000003E00000000000000000000003E0000000000000000"
    "0000003E0000000003000000000000000000803E00000000000000000000803E"
    "00000000000000000000803E000000000E0488000400000000000040E8FD0000"
    "0000F0410000803F000000000000000000000000000000000000803F00000000"
    "0000000000000000000000000000803F000000000000803F0000004000004040"
    "0000803F00000040000000000000000000000000000000000000004000000000"
    "0000000000000000000000000000004000000000000000000000000000000000"
    "0000803F0000003F000000000000000000000000000000000000003F00000000"
    "0000000000000000000000000000003F00000000000000000000000000000000"
    "0000803F0000704101000000030000000000000002000000050000000000003F"
    "0000003F000000000000003F0000003F00000000030000000000000000000000"
    "0000803F00000000000000000000803F030000000000003E000000000000803F"
    "0000003E000000000000803F030000000000803E000000000000803F0000803E"
    "000000000000803F030000000000C03E000000000000803F0000C03E00000000"
    "0000803F030000000000003F000000000000803F0000003F000000000000803F"
    "030000000000203F000000000000803F0000203F000000000000803F03000000"
    "0000403F000000000000803F0000403F000000000000803F030000000000603F"
    "000000000000803F0000603F000000000000803F");
// Flag word, hash and checksum that makeFullMesh must produce; all three are tied to its exact
// values, so editing the mesh means updating them together with kFullMesh.
constexpr uint32_t kFullMeshFlags = 0xFF0FDCFC;
constexpr uint64_t kFullMeshHash = 0x37000002FB800001;
constexpr uint64_t kFullMeshChecksum = 0x000000180C64111B;
// Offsets of fields in kFullMesh, from the same script.
constexpr size_t kPathAt = 12, kIndicesAt = 244, kRootBoneAt = 500, kBoneCountAt = 516,
                 kBoneWeightsAt = 592, kShapeCountAt = 608, kFrameCountAt = 628, kSubmeshesAt = 936,
                 kUV7At = 1176;

// A cleared mesh: struct.pack('<iiiIII', 4, -1, -1, 0, 0, 0).
const Bytes kMinimalMesh = test::fromHex("04000000 FFFFFFFF FFFFFFFF 00000000 00000000 00000000");

// Captures whatever Entity::serialize writes, tag included, as a byte buffer.
Bytes serialized(const Entity& e) {
    return written([&](std::ostream& os) { e.serialize(os); });
}

// Runs each wire test twice: on a memory input the read arrays view the input buffer, and on a
// plain stream they own their storage.
class MeshWire : public ::testing::TestWithParam<Input> {
protected:
    std::unique_ptr<std::istream> input(const Bytes& bytes) { return makeInput(GetParam(), bytes); }

    // Reads one entity through the factory, expecting a mesh and a clean read of every byte.
    std::shared_ptr<Mesh> readMesh(std::istream& is) {
        // The factory reads the type tag and builds the matching entity; the cast yields null for
        // any other type, which EXPECT_NE reports and the callers then ASSERT on before touching
        // members.
        std::shared_ptr<Entity> e = Entity::create(is);
        EXPECT_TRUE(test::consumedAll(is));
        auto mesh = std::dynamic_pointer_cast<Mesh>(e);
        EXPECT_NE(mesh, nullptr);
        return mesh;
    }
};

// The name generator gives each instantiation a readable suffix for its input kind.
INSTANTIATE_TEST_SUITE_P(Inputs, MeshWire, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

TEST(Mesh, FullMeshSerialisesToTheGoldenBytes) {
    auto mesh = makeFullMesh();
    EXPECT_EQ(mesh->mesh_flags, kFullMeshFlags);
    EXPECT_EQ(serialized(*mesh), kFullMesh);
    EXPECT_EQ(mesh->hash(), kFullMeshHash);
    EXPECT_EQ(mesh->geometryChecksum(), kFullMeshChecksum);
}

TEST(Mesh, ClearedMeshSerialisesToTheMinimalBytes) {
    auto mesh = Mesh::create();
    mesh->updateDataFlags();
    EXPECT_EQ(mesh->getType(), EntityType::Mesh);
    EXPECT_TRUE(mesh->isGeometry());
    EXPECT_EQ(serialized(*mesh), kMinimalMesh);
    // With no arrays at all, nothing reaches the hash; the checksum still counts the default
    // refine options.
    EXPECT_EQ(mesh->hash(), 0u);
    // Default refine options alone: struct.pack('<Iif', 0, 255, 1.0).
    EXPECT_EQ(mesh->geometryChecksum(), 0u + 255u + 0x3F800000u);
}

TEST_P(MeshWire, FullMeshRoundTripsThroughTheFactory) {
    auto is = input(kFullMesh);
    auto mesh = readMesh(*is);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->id, 7);
    EXPECT_EQ(mesh->path, "/m");
    EXPECT_EQ(mesh->mesh_flags, kFullMeshFlags);
    // The read options must equal those of a freshly built full mesh, fields selected by the flags
    // included.
    EXPECT_TRUE(mesh->refine_options == makeFullMesh()->refine_options);
    EXPECT_EQ(elements(mesh->indices), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(mesh->root_bone_path, "/root/bone");
    ASSERT_EQ(mesh->bones.size(), 1u);
    EXPECT_EQ(mesh->bones[0]->path, "/b");
    EXPECT_EQ(elements(mesh->bones[0]->weights), (std::vector<float>{1.0f, 0.5f, 0.25f}));
    ASSERT_EQ(mesh->blend_shapes.size(), 1u);
    EXPECT_EQ(mesh->blend_shapes[0]->name, "smile");
    ASSERT_EQ(mesh->blend_shapes[0]->frames.size(), 1u);
    EXPECT_EQ(mesh->blend_shapes[0]->frames[0]->tangents.size(), 3u);
    ASSERT_EQ(mesh->submeshes.size(), 1u);
    EXPECT_EQ(std::as_const(mesh->submeshes)[0].material_id, 5);
    EXPECT_EQ(std::as_const(mesh->m_uv[7])[1].y, 0.875f);
    // Read from the memory stream the arrays view its buffer; otherwise they are owned.
    const bool memory = GetParam() == Input::Memory;
    // Sharing follows the input kind for top-level arrays, UV sets, bone weights and blend shape
    // frame arrays alike.
    EXPECT_EQ(mesh->points.is_shared(), memory);
    EXPECT_EQ(mesh->m_uv[7].is_shared(), memory);
    EXPECT_EQ(mesh->bones[0]->weights.is_shared(), memory);
    EXPECT_EQ(mesh->blend_shapes[0]->frames[0]->points.is_shared(), memory);
    // Writing it again gives the same bytes, and the reader sees the writer's hash.
    EXPECT_EQ(serialized(*mesh), kFullMesh);
    EXPECT_EQ(mesh->hash(), kFullMeshHash);
    EXPECT_EQ(mesh->geometryChecksum(), kFullMeshChecksum);
    // detach copies every shared array, nested frame arrays included, so afterwards none of the
    // checked arrays views the stream's buffer.
    mesh->detach();
    EXPECT_FALSE(mesh->points.is_shared());
    EXPECT_FALSE(mesh->blend_shapes[0]->frames[0]->points.is_shared());
}

TEST_P(MeshWire, UnchangedMeshWritesOnlyItsFlagWordAndReadingKeepsTheMembers) {
    auto mesh = makeFullMesh();
    // With Unchanged set, serialize writes only the entity prefix and the flag word, and the hash
    // of that empty body is 0.
    mesh->mesh_flags |= Mesh::Unchanged;
    const Bytes bytes = serialized(*mesh);
    // The entity and transform parts of kFullMesh, then the flag word 0xFF0FDCFD alone.
    EXPECT_EQ(bytes, Bytes(kFullMesh.begin(), kFullMesh.begin() + 24) + test::fromHex("FDDC0FFF"));
    EXPECT_EQ(mesh->hash(), 0u);

    auto target = makeFullMesh();
    auto is = input(bytes);
    int32_t tag = 0;
    // The tag is read by hand because deserialize is called on an existing mesh rather than
    // through the factory, and it expects the stream to start after the tag.
    readValue(*is, tag);
    // The body carries no members, so target keeps the points and bone it got from makeFullMesh
    // and only takes the Unchanged bit.
    target->deserialize(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(target->points.size(), 3u);
    EXPECT_EQ(target->bones.size(), 1u);
    EXPECT_TRUE(target->mesh_flags & Mesh::Unchanged);
}

// The scene hash sums the entities' hashes, and the reader checks it against the one the
// writer stored: for every mesh the two must agree.
TEST_P(MeshWire, ReaderComputesTheWritersHash) {
    const struct {
        const char* name;
        void (*change)(Mesh&);
    } cases[] = {
        {"first blend shape without frames",
         [](Mesh& m) {
             // The frames bit stays clear even though the second shape still has a frame, while
             // the list bit is set; the hash must agree in this uneven case too.
             m.blend_shapes.insert(m.blend_shapes.begin(), BlendShapeData::create());
             m.updateDataFlags();
             EXPECT_FALSE(m.mesh_flags & Mesh::HasBlendShapeFrames);
             EXPECT_TRUE(m.mesh_flags & Mesh::HasBlendShapeList);
         }},
        {"bone without a path",
         [](Mesh& m) {
             // A bone with an empty path is written but dropped on reading, as the next test
             // shows, yet the read mesh's hash must still match the writer's.
             auto bone = m.addBone("");
             fill(bone->weights, {3.0f, 4.0f, 5.0f});
         }},
        {"unchanged mesh", [](Mesh& m) { m.mesh_flags |= Mesh::Unchanged; }},
        {"stale flag word", [](Mesh& m) { m.mesh_flags &= ~uint32_t(Mesh::HasPoints); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = makeFullMesh();
        c.change(*mesh);
        auto is = input(serialized(*mesh));
        auto read = readMesh(*is);
        ASSERT_NE(read, nullptr);
        // Each case starts from a fresh full mesh, so the changes never add up across cases.
        EXPECT_EQ(read->hash(), mesh->hash());
    }
}

// Only empty-path bones are removed; the others keep their order.
TEST_P(MeshWire, BonesWithoutPathAreDroppedAfterReading) {
    auto mesh = Mesh::create("/m");
    mesh->addBone("/first");
    mesh->addBone("");
    mesh->addBone("/third");
    mesh->updateDataFlags();
    auto is = input(serialized(*mesh));
    auto read = readMesh(*is);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->bones.size(), 2u);
    EXPECT_EQ(read->bones[0]->path, "/first");
    EXPECT_EQ(read->bones[1]->path, "/third");
}

// Each truncation of the full mesh fails the stream (or, without a whole tag, the factory
// throws); nothing is read past the bytes given.
TEST_P(MeshWire, EveryTruncationFailsCleanly) {
    // Tries every prefix length from 0 up to one byte short of the full body.
    for (size_t n = 0; n < kFullMesh.size(); ++n) {
        SCOPED_TRACE(n);
        auto is = input(Bytes(kFullMesh.begin(), kFullMesh.begin() + n));
        // Fewer than 4 bytes cannot hold the int32 tag, so the factory throws instead of returning
        // an entity.
        if (n < 4) {
            EXPECT_THROW(Entity::create(*is), std::runtime_error);
            continue;
        }
        // Once the tag is whole, the factory still returns a Mesh; the stream's fail bit is the
        // only sign that the body was cut short.
        auto e = Entity::create(*is);
        EXPECT_TRUE(is->fail());
        EXPECT_EQ(e->getType(), EntityType::Mesh);
    }
}

// Counts and lengths that claim more than the body holds fail the read before anything
// that size is allocated.
TEST_P(MeshWire, CorruptCountsFailCleanly) {
    // Each offset points at a 4-byte count or length in kFullMesh, from the path length up to the
    // count of the last UV set.
    const struct {
        const char* name;
        size_t at;
    } fields[] = {
        {"path length", kPathAt},          {"index count", kIndicesAt},
        {"root bone length", kRootBoneAt}, {"bone count", kBoneCountAt},
        {"bone weights", kBoneWeightsAt},  {"blend shape count", kShapeCountAt},
        {"frame count", kFrameCountAt},    {"sub-mesh count", kSubmeshesAt},
        {"last uv count", kUV7At},
    };
    for (const auto& f : fields) {
        // All three values claim far more elements than the remaining bytes hold, from the largest
        // unsigned value down to 2^24.
        for (uint32_t value : {0xFFFFFFFFu, 0x40000000u, 0x01000000u}) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(value));
            Bytes bytes = kFullMesh;
            // Overwrites the field in place with memcpy; every other byte stays as in kFullMesh.
            std::memcpy(bytes.data() + f.at, &value, 4);
            auto is = input(bytes);
            auto e = Entity::create(*is);
            EXPECT_TRUE(is->fail());
        }
    }
}

TEST(Mesh, UpdateDataFlagsFollowsTheMembers) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        void (*setup)(Mesh&);
        uint32_t expected;
    } cases[] = {
        {"nothing", [](Mesh&) {}, 0},
        {"scale alone sets the refine options", [](Mesh& m) { m.refine_options.scale = 2.0f; },
         Mesh::HasRefineOptions},
        {"a refine flag", [](Mesh& m) { m.refine_options.flags = RefineOptions::flip_u; },
         Mesh::HasRefineOptions},
        {"NaN bounds count as zero",
         [](Mesh& m) {
             // Bounds made of NaN and zero leave HasBounds clear, exactly as all-zero bounds do.
             m.bounds_center = {kNaN, 0, kNaN};
         },
         0},
        {"one bounds float", [](Mesh& m) { m.bounds_extents.z = 1.0f; }, Mesh::HasBounds},
        {"uv set 5",
         [](Mesh& m) {
             // A single UV in set 5 sets HasUV0 shifted left by 5, so the UV bits run
             // consecutively from HasUV0.
             fill(m.m_uv[5], {{1, 2}});
         },
         uint32_t(Mesh::HasUV0) << 5},
        {"material-id halves without ids", [](Mesh& m) { m.mesh_flags = Mesh::MaterialIdHalves; },
         0},
        {"material-id halves with ids",
         [](Mesh& m) {
             // MaterialIdHalves survives updateDataFlags only when material ids exist; without
             // them the bit is cleared.
             m.mesh_flags = Mesh::MaterialIdHalves;
             fill(m.material_ids, {1});
         },
         Mesh::MaterialIdHalves | Mesh::HasMaterialIds},
        {"kept bits", [](Mesh& m) { m.mesh_flags = 0xF00303u | Mesh::HasPoints; }, 0xF00303u},
        {"blend shape without frames", [](Mesh& m) { m.addBlendShape("a"); },
         Mesh::HasBlendShapeList},
        {"root bone and sub-meshes",
         [](Mesh& m) {
             // A root bone path and any sub-mesh range, even a default one, each set their own
             // bit.
             m.root_bone_path = "/r";
             fill(m.submeshes, {SubmeshRange{}});
         },
         Mesh::HasRootBone | Mesh::HasSubmeshes},
    };
    for (const auto& c : cases) {
        // Each case gets a cleared mesh from Mesh::create, so bits from an earlier case never
        // carry over.
        auto mesh = Mesh::create();
        c.setup(*mesh);
        mesh->updateDataFlags();
        EXPECT_EQ(mesh->mesh_flags, c.expected) << c.name;
    }
}

TEST(Mesh, HashAndChecksumCoverageEdges) {
    auto mesh = Mesh::create();
    fill(mesh->indices, {1});
    fill(mesh->material_ids, {2});
    // A single 4-byte index and a single 4-byte id are below the 8-byte threshold, so the hash
    // stays 0.
    mesh->updateDataFlags();
    EXPECT_EQ(mesh->hash(), 0u);  // every array shorter than 8 bytes

    auto full = makeFullMesh();
    const uint64_t base = full->geometryChecksum();
    // Toggling HasBounds, replacing the sub-meshes and moving the bounds leave the checksum
    // unchanged, so it follows none of them.
    full->mesh_flags ^= Mesh::HasBounds;
    fill(full->submeshes, {SubmeshRange{1, 2, 3, 4}});
    full->bounds_center = {9, 9, 9};
    EXPECT_EQ(full->geometryChecksum(), base);
    // The blend-shape weight enters as its bit pattern: 0.5f 0x3F000000 -> 0.75f 0x3F400000.
    full->blend_shapes[0]->weight = 0.75f;
    EXPECT_EQ(full->geometryChecksum(), base + 0x00400000u);
    // "/root/bone" (10 bytes) to "/root/bonX": only the first 8 bytes count, so no change;
    // "/root" (5 bytes) counts "/roo" alone: 0x6F6F722F.
    full->root_bone_path = "/root/bonX";
    EXPECT_EQ(full->geometryChecksum(), base + 0x00400000u);
    auto small = Mesh::create();
    // A new mesh's checksum is the default refine options alone, which gives the baseline for the
    // root path's contribution.
    const uint64_t empty = small->geometryChecksum();
    small->root_bone_path = "/root";
    EXPECT_EQ(small->geometryChecksum(), empty + 0x6F6F722Fu);
}

// Checksums of the refine options, from python3: flags + 255 + bits(1.0) + the words of
// each matrix or value that the flags select (struct.unpack('<16I', matrix bytes)).
TEST(RefineOptions, ChecksumFollowsTheWireFields) {
    RefineOptions r;
    EXPECT_EQ(r.checksum(), 0u + 255u + 0x3F800000u);
    r.flags = RefineOptions::apply_world_matrix;  // identity: four words 0x3F800000
    EXPECT_EQ(r.checksum(), 4ull + 255 + 0x3F800000 + 4ull * 0x3F800000);
    r.flags = RefineOptions::split | RefineOptions::extra_threshold_b;
    r.split_vertex_limit = -1;  // 0xFFFFFFFF, not sign-extended; 15.0f is 0x41700000
    EXPECT_EQ(r.checksum(), 0x1000002ull + 255 + 0x3F800000 + 0xFFFFFFFF + 0x41700000);
}

TEST(RefineOptions, WireFormAndReadingKeepsFieldsThatAreAbsent) {
    RefineOptions r;
    EXPECT_EQ(written([&](std::ostream& os) { r.serialize(os); }),
              test::fromHex("00000000 FF000000 0000803F"));  // struct.pack('<Iif', 0, 255, 1)
    // target starts with values that differ from r, to show which of them a read overwrites.
    RefineOptions target;
    target.smoothing_angle = 45.0f;
    target.split_vertex_limit = 10;
    r.flags = RefineOptions::split;
    r.split_vertex_limit = 100;
    auto is = makeInput(Input::Plain, written([&](std::ostream& os) { r.serialize(os); }));
    // Only split is set in r, so the read replaces the split limit and leaves smoothing_angle at
    // 45, since that field is not on the wire.
    target.deserialize(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(target.split_vertex_limit, 100);
    EXPECT_EQ(target.smoothing_angle, 45.0f);
    // Equality compares every field, absent ones included, so the stale angle makes the two differ
    // until it is cleared.
    EXPECT_FALSE(target == r);
    target.smoothing_angle = 0.0f;
    EXPECT_TRUE(target == r);

    // After markRefined, target equals default options holding skip_reindex alone, so the split
    // flag and its limit of 100 are gone.
    target.markRefined();
    RefineOptions refined;
    refined.flags = RefineOptions::skip_reindex;
    EXPECT_TRUE(target == refined);
}

TEST(Mesh, CloneBorrowsUnlessDetachedAndSharesRecords) {
    auto source = makeFullMesh();
    // clone(false) shares the source's arrays and the same bone records, and the copy hashes the
    // same.
    auto copy = std::static_pointer_cast<Mesh>(source->clone(false));
    // std::as_const is needed here: the non-const accessors copy a shared array before handing it
    // out, which would defeat the comparison.
    EXPECT_EQ(std::as_const(copy->points).data(), std::as_const(source->points).data());
    EXPECT_EQ(copy->bones[0], source->bones[0]);
    EXPECT_EQ(copy->hash(), source->hash());
    copy->points[0] = {5, 5, 5};  // the first write copies
    EXPECT_EQ(std::as_const(source->points)[0], (mu::float3{0, 0, 0}));
    EXPECT_FALSE(copy->points.is_shared());
    // Normals were never written through the copy, so they still view the source's storage.
    EXPECT_TRUE(copy->normals.is_shared());

    // clone(true) gives the copy its own storage for every array, sub-meshes and UV sets included,
    // with the same checksum.
    auto owned = std::static_pointer_cast<Mesh>(source->clone(true));
    EXPECT_FALSE(owned->normals.is_shared());
    EXPECT_FALSE(owned->m_uv[3].is_shared());
    EXPECT_FALSE(owned->submeshes.is_shared());
    EXPECT_EQ(owned->geometryChecksum(), source->geometryChecksum());
}

TEST(Mesh, BoundsFromThePoints) {
    auto mesh = Mesh::create();
    fill(mesh->points, {{-1, 2, 3}, {3, 4, -5}, {1, 3, 0}});
    mesh->updateBounds();
    // Center is the midpoint and extents half the span per axis: x runs from -1 to 3, giving 1 and
    // 2; z runs from -5 to 3, giving -1 and 4.
    EXPECT_EQ(mesh->bounds_center, (mu::float3{1, 3, -1}));
    EXPECT_EQ(mesh->bounds_extents, (mu::float3{2, 1, 4}));
    mesh->points.clear();
    // With no points, the extents fall back to zero.
    mesh->updateBounds();
    EXPECT_EQ(mesh->bounds_extents, (mu::float3{0, 0, 0}));
}

TEST(Mesh, SubmeshMaterialUniqueness) {
    auto mesh = Mesh::create();
    EXPECT_TRUE(mesh->hasUniqueSubmeshMaterials());
    // The ranges differ only in their last field, the material id, so 3 and 5 are unique and
    // adding a second 3 breaks uniqueness.
    fill(mesh->submeshes, {SubmeshRange{0, 0, 2, 3}, SubmeshRange{0, 0, 2, 5}});
    EXPECT_TRUE(mesh->hasUniqueSubmeshMaterials());
    mesh->submeshes.push_back(SubmeshRange{0, 0, 2, 3});
    EXPECT_FALSE(mesh->hasUniqueSubmeshMaterials());
}

TEST(Mesh, ReleasedMeshComesBackCleared) {
    Mesh* raw = nullptr;
    {
        // Dropping the last shared_ptr at the end of this scope returns the mesh to the pool
        // rather than freeing it.
        auto mesh = makeFullMesh();
        raw = mesh.get();
    }
    auto again = Mesh::create();
    ASSERT_EQ(again.get(), raw);  // the free list is a stack
    // Every member checked here was set by makeFullMesh, so each one shows that the release
    // cleared it.
    EXPECT_EQ(again->path, "");
    EXPECT_EQ(again->mesh_flags, 0u);
    EXPECT_TRUE(again->points.empty());
    EXPECT_EQ(again->points.capacity(), 0u);  // owned storage released
    EXPECT_TRUE(again->bones.empty());
    EXPECT_TRUE(again->refine_options == RefineOptions());
    EXPECT_EQ(again->bounds_extents, (mu::float3{0, 0, 0}));
}

TEST(BlendShapeData, SortFramesAndCloneBorrowsFrames) {
    auto shape = BlendShapeData::create();
    for (float w : {0.75f, 0.25f, 0.5f}) {
        auto frame = BlendShapeFrameData::create();
        frame->weight = w;
        fill(frame->points, {{w, w, w}});
        shape->frames.push_back(frame);
    }
    // Sorting is by ascending weight: 0.75, 0.25, 0.5 become 0.25, 0.5, 0.75.
    shape->sortFrames();
    EXPECT_EQ(shape->frames[0]->weight, 0.25f);
    EXPECT_EQ(shape->frames[2]->weight, 0.75f);
    auto copy = shape->clone();
    // The clone has new frame records whose arrays still view the original's storage until detach
    // copies them.
    EXPECT_NE(copy->frames[0], shape->frames[0]);
    EXPECT_EQ(std::as_const(copy->frames[0]->points).data(),
              std::as_const(shape->frames[0]->points).data());
    copy->detach();
    EXPECT_FALSE(copy->frames[0]->points.is_shared());
}

}  // namespace
}  // namespace ms
