/*
 * Checks the Camera entity's wire form, data flags, checksum, delta operations, copies and pooling
 * against fixed byte strings and hand-built cameras. Most tests start from makeFull, whose
 * serialized form must match kFullBytes byte for byte, and compare camera members with
 * expectSameCameraPart. The byte strings are read back through makeInput in both Memory and Plain
 * modes, so reading is checked on each kind of stream. A camera carries two flag words, its own
 * data_flags and Transform::data_flags. updateDataFlags must run after members change so that the
 * flags it writes match the parameters.
 */
#include "ms/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "ms/wire.h"
#include "mu/vector_math.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::Input;
using test::makeInput;
using test::written;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Captures Entity::serialize through the written helper. The resulting byte vector is the complete
// wire form, starting with the four-byte type word.
Bytes serialized(const Entity& e) {
    return written([&](std::ostream& os) { e.serialize(os); });
}

// Every camera parameter set, int_c announced by the caller, position as the only
// transform member.
std::shared_ptr<Camera> makeFull() {
    std::shared_ptr<Camera> c = Camera::create();
    c->id = 7;
    c->path = "/cam";
    c->position = {1, 2, 3};
    c->flag_byte = 5;
    c->field_of_view = 60;
    c->near_plane = 0.1f;
    c->far_plane = 1000;
    c->focal_length = 35;
    c->sensor_size = {36, 24};
    c->lens_shift = {0.5f, -0.25f};
    c->matrix_a = {{{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 3, 0}, {4, 5, 6, 1}}};
    // Every matrix_b entry is 0.5 except the last, which the next line sets to -0.0. A memcmp of
    // the matrix after reading therefore also checks that the sign bit survived.
    for (int i = 0; i < 4; ++i) c->matrix_b.m[i] = {0.5f, 0.5f, 0.5f, 0.5f};
    c->matrix_b.m[3].w = -0.0f;
    c->int_c = 7;
    // int_c goes out only when HasIntC is set by hand, because updateDataFlags does not derive
    // that bit from the value (see IntCTravelsOnlyWithItsBit).
    c->data_flags |= Camera::HasIntC;
    // Recomputes the parameter bits and the transform word. Here that gives HasPosition for the
    // transform and 2046 for the camera, as FullCameraBytes checks.
    c->updateDataFlags();
    return c;
}

// python3: pack('<iiiI', 2, 7, -1, 4) + b'/cam' + pack('<I3f', 2, 1, 2, 3)
// + pack('<I', 2046) + bytes([5, 0, 0, 0]) + pack('<4f', 60, 0.1, 1000, 35)
// + pack('<4f', 36, 24, 0.5, -0.25) + pack('<16f', 1,0,0,0, 0,2,0,0, 0,0,3,0, 4,5,6,1)
// + pack('<16f', *[0.5] * 15, -0.0) + pack('<i', 7)
const Bytes kFullBytes = {
    0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x04, 0x00, 0x00, 0x00,
    0x2f, 0x63, 0x61, 0x6d, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40,
    0x00, 0x00, 0x40, 0x40, 0xfe, 0x07, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x42,
    0xcd, 0xcc, 0xcc, 0x3d, 0x00, 0x00, 0x7a, 0x44, 0x00, 0x00, 0x0c, 0x42, 0x00, 0x00, 0x10, 0x42,
    0x00, 0x00, 0xc0, 0x41, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x80, 0xbe, 0x00, 0x00, 0x80, 0x3f,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x40,
    0x00, 0x00, 0xa0, 0x40, 0x00, 0x00, 0xc0, 0x40, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x3f,
    0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x3f,
    0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x3f,
    0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x3f,
    0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x80, 0x07, 0x00, 0x00, 0x00,
};

// Compares only the camera's own members, not the transform. Scalar floats go through ==, so a NaN
// on either side fails. Vectors and matrices go through memcmp, so -0.0 and +0.0 differ, and two
// NaNs match only with identical bits.
void expectSameCameraPart(const Camera& a, const Camera& b) {
    EXPECT_EQ(a.data_flags, b.data_flags);
    EXPECT_EQ(a.flag_byte, b.flag_byte);
    EXPECT_EQ(a.field_of_view, b.field_of_view);
    EXPECT_EQ(a.near_plane, b.near_plane);
    EXPECT_EQ(a.far_plane, b.far_plane);
    EXPECT_EQ(a.focal_length, b.focal_length);
    EXPECT_EQ(0, std::memcmp(&a.sensor_size, &b.sensor_size, sizeof(a.sensor_size)));
    EXPECT_EQ(0, std::memcmp(&a.lens_shift, &b.lens_shift, sizeof(a.lens_shift)));
    EXPECT_EQ(0, std::memcmp(&a.matrix_a, &b.matrix_a, sizeof(a.matrix_a)));
    EXPECT_EQ(0, std::memcmp(&a.matrix_b, &b.matrix_b, sizeof(a.matrix_b)));
    EXPECT_EQ(a.int_c, b.int_c);
}

// ---- Wire form ----

TEST(CameraWire, NewCameraSendsOnlyItsFlagByte) {
    std::shared_ptr<Camera> c = Camera::create();
    // A fresh camera announces no transform bit and only the value 2 in its own word. Even so, its
    // flag byte still goes out, padded to four bytes.
    c->updateDataFlags();
    // python3: pack('<iiiI', 2, -1, -1, 0) + pack('<II', 0, 2) + bytes(4)
    const Bytes expected = {0x02, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                            0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(serialized(*c), expected);
}

TEST(CameraWire, FullCameraBytes) {
    std::shared_ptr<Camera> c = makeFull();
    // Position is the only transform member set. 2046 is the default 2 plus one bit for each of
    // the nine camera parameters, values 4 through 1024.
    EXPECT_EQ(c->Transform::data_flags, uint32_t(Transform::HasPosition));
    EXPECT_EQ(c->data_flags, 2046u);
    EXPECT_EQ(serialized(*c), kFullBytes);
}

TEST(CameraWire, BothUnchangedWordsAreWrittenAndReadingKeepsTheRest) {
    std::shared_ptr<Camera> base = makeFull();
    std::shared_ptr<Camera> c = makeFull();
    // Stripping against an identical base drops everything the two share, including the path,
    // whose length goes out as 0. Both flag words then carry their Unchanged bit, so the camera
    // word becomes 2046 plus 1.
    ASSERT_TRUE(c->strip(*base));
    EXPECT_TRUE(c->isUnchanged());
    // python3: pack('<iiiI', 2, 7, -1, 0) + pack('<II', 3, 2047)
    const Bytes expected = {0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff,
                            0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xff, 0x07, 0x00, 0x00};
    EXPECT_EQ(serialized(*c), expected);

    std::shared_ptr<Camera> reader = Camera::create();
    reader->field_of_view = 20;
    // deserialize is handed the bytes after the four-byte type word, since only the factory path
    // reads that word.
    auto is = makeInput(Input::Plain, Bytes(expected.begin() + 4, expected.end()));
    reader->deserialize(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(reader->data_flags, 2047u);
    // Only the two flag words were sent, so deserialize leaves field_of_view at the reader's 20.
    // The values come back only through the merge that follows.
    EXPECT_EQ(reader->field_of_view, 20.0f);
    ASSERT_TRUE(reader->merge(*base));
    EXPECT_EQ(reader->path, "/cam");
    EXPECT_TRUE(reader->equals(*base));
    // merge copies the base's members but keeps the reader's own flag word, Unchanged bit
    // included.
    EXPECT_EQ(reader->data_flags, 2047u);
}

// Runs each reading test once per Input kind from stream_helpers.
class CameraInput : public ::testing::TestWithParam<Input> {};

TEST_P(CameraInput, FactoryReadsEverySentFieldBack) {
    std::shared_ptr<Camera> original = makeFull();
    auto is = makeInput(GetParam(), kFullBytes);
    std::shared_ptr<Entity> e = Entity::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    ASSERT_EQ(e->getType(), EntityType::Camera);
    auto* c = dynamic_cast<Camera*>(e.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, 7);
    EXPECT_EQ(c->path, "/cam");
    EXPECT_EQ(c->position, (mu::float3{1, 2, 3}));
    // rotation was not in the bytes, so it keeps the unset value a new camera starts with, which
    // is infinite.
    EXPECT_TRUE(std::isinf(c->rotation.w));
    expectSameCameraPart(*c, *original);
    EXPECT_EQ(c->transformChecksum(), original->transformChecksum());
    // Writing the camera that was read reproduces kFullBytes exactly, so reading and writing are
    // inverses for this camera.
    EXPECT_EQ(serialized(*c), kFullBytes);
}

TEST_P(CameraInput, FieldsNotSentKeepTheirDefaults) {
    // python3: pack('<iiiI', 2, 7, -1, 4) + b'/cam' + pack('<II', 0, 0)
    const Bytes bytes = {0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xff, 0xff,
                         0xff, 0xff, 0x04, 0x00, 0x00, 0x00, 0x2f, 0x63, 0x61, 0x6d,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    auto is = makeInput(GetParam(), bytes);
    std::shared_ptr<Entity> e = Entity::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    auto* c = dynamic_cast<Camera*>(e.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, 7);
    EXPECT_EQ(c->path, "/cam");
    std::shared_ptr<Camera> defaults = Camera::create();
    // The bytes carry a zero camera word, so the read camera's word is 0. The defaults camera's
    // word is cleared to match, while its other members stay at their defaults.
    defaults->data_flags = 0;
    expectSameCameraPart(*c, *defaults);
    EXPECT_EQ(c->transformChecksum(), defaults->transformChecksum());
}

TEST_P(CameraInput, EveryTruncationFailsTheStream) {
    // Covers every prefix from the bare four-byte type word up to one byte short of the whole.
    // Each must set failbit, yet create still returns a Camera because the type word is complete.
    for (size_t n = 4; n < kFullBytes.size(); ++n) {
        auto is = makeInput(GetParam(), Bytes(kFullBytes.begin(), kFullBytes.begin() + n));
        std::shared_ptr<Entity> e = Entity::create(*is);
        EXPECT_TRUE(is->fail()) << n;
        EXPECT_EQ(e->getType(), EntityType::Camera);
    }
}

// Names each instantiation with inputName, so a failure shows which Input kind ran.
INSTANTIATE_TEST_SUITE_P(Inputs, CameraInput, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

// ---- Data flags ----

TEST(CameraFlags, UpdateDataFlagsFollowsTheParameters) {
    // Each case fills a fresh camera and gives the camera word that updateDataFlags must produce.
    // The cases show the bits: 4 and 8 come from field of view and near plane, 32 from focal
    // length, 64 from sensor size, 128 from lens shift, 256 from matrix_a and 512 from matrix_b. A
    // negative far plane sets nothing.
    struct Case {
        const char* what;
        void (*fill)(Camera&);
        uint32_t flags;
    };
    // The last two cases split the word. Bits 0, 1 and 10 upward belong to the caller and survive
    // as given. The values 4 to 512 are always recomputed, so 0x3FE set by hand comes back as just
    // 2.
    const Case cases[] = {
        {"nothing", [](Camera&) {}, 2},
        {"field of view and near plane",
         [](Camera& c) {
             c.field_of_view = 60;
             c.near_plane = 0.1f;
         },
         14},
        {"negative far plane", [](Camera& c) { c.far_plane = -5; }, 2},
        {"NaN focal length counts as present", [](Camera& c) { c.focal_length = kNaN; }, 2 + 32},
        {"sensor size (36, 0)",
         [](Camera& c) {
             c.sensor_size = {36, 0};
         },
         2 + 64},
        {"NaN sensor component counts as 0",
         [](Camera& c) {
             c.sensor_size = {kNaN, 0};
         },
         2},
        {"lens shift (0, -1)",
         [](Camera& c) {
             c.lens_shift = {0, -1};
         },
         2 + 128},
        {"matrix a of a single -0.0", [](Camera& c) { c.matrix_a.m[2].y = -0.0f; }, 2 + 256},
        {"matrix b", [](Camera& c) { c.matrix_b.m[3].w = 1; }, 2 + 512},
        {"int_c alone is not announced", [](Camera& c) { c.int_c = 7; }, 2},
        {"caller bits 0, 10 and up are kept, bit 1 cleared stays clear",
         [](Camera& c) { c.data_flags = 0xFFFFFC01u; }, 0xFFFFFC01u},
        {"derived bits set by hand are recomputed", [](Camera& c) { c.data_flags = 0x3FE; }, 2},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Camera> cam = Camera::create();
        c.fill(*cam);
        cam->updateDataFlags();
        EXPECT_EQ(cam->data_flags, c.flags) << c.what;
        // No case sets a transform member, so the transform word comes out 0 every time.
        EXPECT_EQ(cam->Transform::data_flags, 0u) << c.what;
    }
}

TEST(CameraFlags, IntCTravelsOnlyWithItsBit) {
    std::shared_ptr<Camera> c = Camera::create();
    c->int_c = 7;
    c->updateDataFlags();
    const Bytes without = serialized(*c);
    c->data_flags |= Camera::HasIntC;
    // Same int_c, first without HasIntC and then with it. Setting the bit adds exactly four bytes,
    // 7 in little-endian order, at the end of the wire form.
    c->updateDataFlags();
    EXPECT_EQ(c->data_flags, 2u + 1024);
    const Bytes with = serialized(*c);
    ASSERT_EQ(with.size(), without.size() + 4);
    EXPECT_EQ(Bytes(with.end() - 4, with.end()), (Bytes{0x07, 0x00, 0x00, 0x00}));
}

TEST(CameraFlags, UnchangedNeedsBothWords) {
    struct Case {
        uint32_t transform_flags;
        uint32_t camera_flags;
        bool unchanged;
    };
    // isUnchanged holds only when both words carry bit 1, the transform word and the camera word;
    // one word alone is not enough.
    const Case cases[] = {{0, 2, false}, {1, 2, false}, {0, 3, false}, {1, 3, true}};
    for (const Case& c : cases) {
        std::shared_ptr<Camera> cam = Camera::create();
        cam->Transform::data_flags = c.transform_flags;
        cam->data_flags = c.camera_flags;
        EXPECT_EQ(cam->isUnchanged(), c.unchanged) << c.transform_flags << " " << c.camera_flags;
    }
}

// ---- Checksum ----

TEST(CameraChecksum, AddsEveryParameterToTheTransformChecksum) {
    // python3: word sums of pack('<3f', 1, 2, 3), seven +inf words and 0xffffffff for
    // visibility; plus the bit patterns of 60, 0.1, 1000, 35, plus 5, plus the word sums of
    // (36, 24), (0.5, -0.25), both matrices, plus 7.
    EXPECT_EQ(makeFull()->transformChecksum(), 0xdb672ccd8ull);

    std::shared_ptr<Camera> c = makeFull();
    const uint64_t before = c->transformChecksum();
    c->int_c = 8;
    // Integer members enter the checksum by value, so changing int_c from 7 to 8 adds 1, and the
    // flag byte from 5 to 6 adds 1 more.
    EXPECT_EQ(c->transformChecksum(), before + 1);
    c->flag_byte = 6;
    EXPECT_EQ(c->transformChecksum(), before + 2);
    // int_c -1 enters as 0xffffffff.
    c->int_c = -1;
    // Starting from before + 2, int_c goes from 8 to 0xffffffff. That gives before + 2 - 8 +
    // 0xffffffff, written here as before - 7 + 1 + 0xffffffff.
    EXPECT_EQ(c->transformChecksum(), before - 7 + 1 + 0xffffffffull);
    // A camera has neither a hash nor a geometry checksum: both are 0 and isGeometry is false.
    EXPECT_EQ(c->hash(), 0u);
    EXPECT_EQ(c->geometryChecksum(), 0u);
    EXPECT_FALSE(c->isGeometry());
}

// ---- Delta operations ----

TEST(CameraDelta, DiffUsesTheTolerance) {
    struct Case {
        float offset;
        bool unchanged;
    };
    // An offset of 0.00005 in field of view lies within diff's tolerance; 0.001 does not. Every
    // other member is equal.
    for (const Case k : {Case{0.00005f, true}, Case{0.001f, false}}) {
        std::shared_ptr<Camera> a = makeFull();
        std::shared_ptr<Camera> b = makeFull();
        a->field_of_view = 40;
        b->field_of_view = 40 + k.offset;
        std::shared_ptr<Camera> c = Camera::create();
        // The preset Unchanged bit is the opposite of the expected result. Each case therefore
        // shows that diff writes the bit both ways while leaving HasIntC alone.
        c->data_flags = Camera::HasIntC | (k.unchanged ? 0u : uint32_t(Camera::Unchanged));
        ASSERT_TRUE(c->diff(*a, *b));
        EXPECT_EQ((c->data_flags & Camera::Unchanged) != 0, k.unchanged) << k.offset;
        EXPECT_TRUE(c->data_flags & Camera::HasIntC);
        // Both inputs have the same position, so the transform part comes out unchanged in both
        // cases.
        EXPECT_TRUE(c->Transform::isUnchanged());
    }
}

TEST(CameraDelta, EqualsComparesEveryCameraMember) {
    const std::pair<const char*, void (*)(Camera&)> changes[] = {
        {"flag_byte", [](Camera& c) { c.flag_byte = 1; }},
        {"int_c", [](Camera& c) { c.int_c = 0; }},
        {"near_plane", [](Camera& c) { c.near_plane += 0.001f; }},
        {"lens_shift.y", [](Camera& c) { c.lens_shift.y += 0.001f; }},
        {"matrix_a", [](Camera& c) { c.matrix_a.m[3].z += 0.001f; }},
        {"matrix_b", [](Camera& c) { c.matrix_b.m[0].x += 0.001f; }},
    };
    std::shared_ptr<Camera> base = makeFull();
    for (const auto& [what, change] : changes) {
        std::shared_ptr<Camera> c = makeFull();
        change(*c);
        EXPECT_FALSE(c->equals(*base)) << what;
    }
    // A NaN difference counts as equal; transform members take no part.
    std::shared_ptr<Camera> c = makeFull();
    c->focal_length = kNaN;
    c->position = {9, 9, 9};
    EXPECT_TRUE(c->equals(*base));
}

TEST(CameraDelta, MergeCopiesTheCameraPartOnlyWhenUnchanged) {
    std::shared_ptr<Camera> base = makeFull();
    std::shared_ptr<Camera> kept = Camera::create();
    kept->field_of_view = 20;
    // Without the Unchanged bit, merge succeeds but copies nothing. field_of_view stays 20 and
    // int_c keeps its default of -1.
    ASSERT_TRUE(kept->merge(*base));
    EXPECT_EQ(kept->field_of_view, 20.0f);
    EXPECT_EQ(kept->int_c, -1);

    std::shared_ptr<Camera> c = Camera::create();
    c->data_flags = Camera::Unchanged;
    ASSERT_TRUE(c->merge(*base));
    EXPECT_TRUE(c->equals(*base));
    // merge leaves c's flag word as it was, and takes none from the base.
    EXPECT_EQ(c->data_flags, uint32_t(Camera::Unchanged));
    // The transform part is merged by its own bit, which is clear here.
    EXPECT_TRUE(std::isinf(c->position.x));
}

TEST(CameraDelta, LerpInterpolatesTheFloatParameters) {
    std::shared_ptr<Camera> a = makeFull();
    std::shared_ptr<Camera> b = makeFull();
    a->field_of_view = 40;
    b->field_of_view = 80;
    b->sensor_size = {40, 32};
    b->lens_shift = {1.5f, 0.75f};
    b->flag_byte = 9;
    b->int_c = 9;
    b->position = {5, 6, 7};
    std::shared_ptr<Camera> c = Camera::create();
    c->flag_byte = 3;
    c->int_c = 4;
    c->data_flags = 0x40F;
    // At t = 0.25 each float parameter becomes a + (b - a) * 0.25. Field of view is 40 + 40 * 0.25
    // = 50, sensor size is (37, 26), lens shift is (0.75, 0) and position x is 2.
    ASSERT_TRUE(c->lerp(*a, *b, 0.25f));
    EXPECT_FLOAT_EQ(c->field_of_view, 50);
    EXPECT_FLOAT_EQ(c->near_plane, 0.1f);
    EXPECT_FLOAT_EQ(c->sensor_size.x, 37);
    EXPECT_FLOAT_EQ(c->sensor_size.y, 26);
    EXPECT_FLOAT_EQ(c->lens_shift.x, 0.75f);
    EXPECT_FLOAT_EQ(c->lens_shift.y, 0);
    EXPECT_FLOAT_EQ(c->position.x, 2);
    // flag_byte, int_c and data_flags keep c's own values rather than either input's. matrix_a is
    // neither interpolated nor copied: c's entry stays 0 while both inputs hold 4.
    EXPECT_EQ(c->flag_byte, 3);
    EXPECT_EQ(c->int_c, 4);
    EXPECT_EQ(c->data_flags, 0x40Fu);
    EXPECT_EQ(c->matrix_a.m[3].x, 0.0f);
}

TEST(CameraDelta, RefusesOtherKindsAndFrozen) {
    std::shared_ptr<Camera> c = makeFull();
    std::shared_ptr<Transform> t = Transform::create();
    // Each delta operation returns false when any input is not a Camera.
    EXPECT_FALSE(c->strip(*t));
    EXPECT_FALSE(c->merge(*t));
    EXPECT_FALSE(c->diff(*t, *t));
    EXPECT_FALSE(c->lerp(*t, *t, 0.5f));
    EXPECT_FALSE(c->diff(*c, *t));
    // Frozen makes lerp and merge refuse even when every input is a camera.
    c->runtime_flags = Entity::Frozen;
    EXPECT_FALSE(c->lerp(*c, *c, 0.5f));
    EXPECT_FALSE(c->merge(*c));
}

// ---- Copies and pools ----

TEST(Camera, CloneCopiesEveryField) {
    std::shared_ptr<Camera> c = makeFull();
    NamedValue v;
    v.name = "n";
    v.set(2.0f);
    c->addNamedValue(v);
    c->order = 3;
    // Both clone modes must copy id, path, order, both flag words and the camera part. In either
    // mode the named value data ends up unshared.
    for (bool detach : {false, true}) {
        std::shared_ptr<Entity> e = c->clone(detach);
        ASSERT_EQ(e->getType(), EntityType::Camera);
        auto* copy = static_cast<Camera*>(e.get());
        EXPECT_EQ(copy->path, "/cam");
        EXPECT_EQ(copy->id, 7);
        EXPECT_EQ(copy->order, 3);
        EXPECT_EQ(copy->Transform::data_flags, c->Transform::data_flags);
        EXPECT_TRUE(copy->Transform::equals(*c));
        EXPECT_FALSE(copy->named_values[0].data.is_shared());
        expectSameCameraPart(*copy, *c);
    }
}

TEST(Camera, ReleasedCameraComesBackCleared) {
    std::shared_ptr<Camera> c = makeFull();
    Camera* raw = c.get();
    // Releasing the last reference hands the camera back to Camera's pool. The next create returns
    // the same object, so the checks show that it was cleared on the way.
    c.reset();
    std::shared_ptr<Camera> again = Camera::create();
    ASSERT_EQ(again.get(), raw);
    EXPECT_EQ(again->path, "");
    EXPECT_EQ(again->Transform::data_flags, Transform::kDefaultDataFlags);
    EXPECT_TRUE(std::isinf(again->position.x));
    // A make_shared camera gives the default state the pooled one must match: camera word 2 and
    // int_c -1.
    std::shared_ptr<Camera> fresh = std::make_shared<Camera>();
    expectSameCameraPart(*again, *fresh);
    EXPECT_EQ(fresh->data_flags, 2u);
    EXPECT_EQ(fresh->int_c, -1);
}

}  // namespace
}  // namespace ms
