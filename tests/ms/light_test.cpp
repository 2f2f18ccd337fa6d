/*
 * Checks the light entity's wire form, its flag upkeep, its checksum and its delta operations
 * (strip, merge, diff, lerp, equals), using hand-built lights and byte strings worked out with
 * python3's struct module. makeFull gives a light with every light member set and announced, and
 * kFullBytes is what that light serializes to. Most tests either compare a serialization with such
 * bytes or read bytes back through Entity::create, which picks the entity kind from the leading
 * tag word. Input streams come from test::makeInput in a memory form and a plain form, so each
 * reading test runs once for each form.
 */
#include "ms/light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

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

// kInf builds the -inf colour case of the flag table; kNaN builds the cases where a NaN value must
// count as unset.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Captures exactly the bytes serialize writes for an entity, so a test can compare whole messages
// byte for byte.
Bytes serialized(const Entity& e) {
    return written([&](std::ostream& os) { e.serialize(os); });
}

// Every light member set and announced, no transform member.
std::shared_ptr<Light> makeFull() {
    std::shared_ptr<Light> l = Light::create();
    l->id = 4;
    l->path = "/sun";
    l->int_d = 2;
    l->int_e = -3;
    l->color = {1, 0.5f, 0.25f, 1};
    l->intensity = 2.5f;
    l->range = 100;
    l->spot_angle = 45;
    l->int_f = 5;
    // HasIntF has to be raised by hand: updateDataFlags never sets it from int_f alone (see the
    // flag table), but it keeps the bit once it is set.
    l->data_flags |= Light::HasIntF;
    // Derives the other announce bits from the members; for these values the result is 254, the
    // bits 0x2 to 0x80 together, as FullLightBytes checks.
    l->updateDataFlags();
    return l;
}

// python3: pack('<iiiI', 3, 4, -1, 4) + b'/sun' + pack('<II', 0, 254) + pack('<ii', 2, -3)
// + pack('<4f', 1, 0.5, 0.25, 1) + pack('<3f', 2.5, 100, 45) + pack('<i', 5)
const Bytes kFullBytes = {
    0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x04, 0x00,
    0x00, 0x00, 0x2f, 0x73, 0x75, 0x6e, 0x00, 0x00, 0x00, 0x00, 0xfe, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0xfd, 0xff, 0xff, 0xff, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00,
    0x00, 0x3f, 0x00, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0x40,
    0x00, 0x00, 0xc8, 0x42, 0x00, 0x00, 0x34, 0x42, 0x05, 0x00, 0x00, 0x00,
};

// Floats are compared with memcmp instead of ==, so infinite and NaN members compare by bit
// pattern and a NaN that survived a round trip still matches.
void expectSameLightPart(const Light& a, const Light& b) {
    EXPECT_EQ(a.data_flags, b.data_flags);
    EXPECT_EQ(a.int_d, b.int_d);
    EXPECT_EQ(a.int_e, b.int_e);
    EXPECT_EQ(0, std::memcmp(&a.color, &b.color, sizeof(a.color)));
    EXPECT_EQ(0, std::memcmp(&a.intensity, &b.intensity, 4));
    EXPECT_EQ(0, std::memcmp(&a.range, &b.range, 4));
    EXPECT_EQ(0, std::memcmp(&a.spot_angle, &b.spot_angle, 4));
    EXPECT_EQ(a.int_f, b.int_f);
}

// ---- Wire form ----

TEST(LightWire, FreshLightWithoutUpdateSendsItsDefaults) {
    // The light is not passed through updateDataFlags, so it sends the flags it is created with
    // (62) and infinite floats, not the 0 that updateDataFlags would compute for it (the first
    // flag-table case).
    std::shared_ptr<Light> l = Light::create();
    // python3: pack('<iiiI', 3, -1, -1, 0) + pack('<I', 14) + pack('<10f', *[inf] * 10)
    // + pack('<I', 62) + pack('<ii', -1, -1) + pack('<6f', *[inf] * 6)
    Bytes expected = {0x03, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                      0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x00};
    const Bytes inf = {0x00, 0x00, 0x80, 0x7f};
    for (int i = 0; i < 10; ++i) expected = expected + inf;
    expected =
        expected + Bytes{0x3e, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // 62 announces both codes, the colour, the intensity and the range but not the spot angle
    // (0x40), so after the two -1 codes come six floats: four for the colour, then intensity and
    // range.
    for (int i = 0; i < 6; ++i) expected = expected + inf;
    EXPECT_EQ(serialized(*l), expected);
}

TEST(LightWire, FullLightBytes) {
    std::shared_ptr<Light> l = makeFull();
    // makeFull leaves the transform part unannounced, so its flags word is 0 and no transform
    // floats come before the light part.
    EXPECT_EQ(l->Transform::data_flags, 0u);
    EXPECT_EQ(l->data_flags, 254u);
    EXPECT_EQ(serialized(*l), kFullBytes);
}

TEST(LightWire, UnchangedLightPartIsOnlyItsWord) {
    std::shared_ptr<Light> base = makeFull();
    std::shared_ptr<Light> l = makeFull();
    // Stripping against an identical light leaves only the flag words: the Unchanged bit turns the
    // transform flags from 0 into 1 and the light flags from 254 into 255, the path is not sent,
    // and no member bytes follow.
    ASSERT_TRUE(l->strip(*base));
    EXPECT_TRUE(l->isUnchanged());
    // python3: pack('<iiiI', 3, 4, -1, 0) + pack('<II', 1, 255)
    const Bytes expected = {0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff,
                            0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00};
    EXPECT_EQ(serialized(*l), expected);

    // Reading the bare flag words back must consume the input exactly, with no member read past
    // them.
    auto is = makeInput(Input::Memory, expected);
    std::shared_ptr<Entity> e = Entity::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    auto* back = dynamic_cast<Light*>(e.get());
    ASSERT_NE(back, nullptr);
    // Members that were not sent keep their defaults on reading, so intensity stays infinite until
    // merge copies it from the base.
    EXPECT_TRUE(std::isinf(back->intensity));
    ASSERT_TRUE(back->merge(*base));
    EXPECT_TRUE(back->equals(*base));
    EXPECT_EQ(back->path, "/sun");
    // merge leaves data_flags as they were read, Unchanged bit included.
    EXPECT_EQ(back->data_flags, 255u);
}

class LightInput : public ::testing::TestWithParam<Input> {};

// The bytes are read back and written again, so a field read into the wrong member, or skipped,
// shows up as a byte mismatch as well as in the member checks.
TEST_P(LightInput, FactoryReadsEverySentFieldBack) {
    std::shared_ptr<Light> original = makeFull();
    auto is = makeInput(GetParam(), kFullBytes);
    std::shared_ptr<Entity> e = Entity::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    ASSERT_EQ(e->getType(), EntityType::Light);
    auto* l = dynamic_cast<Light*>(e.get());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->id, 4);
    EXPECT_EQ(l->path, "/sun");
    expectSameLightPart(*l, *original);
    EXPECT_EQ(l->transformChecksum(), original->transformChecksum());
    EXPECT_EQ(serialized(*l), kFullBytes);
}

TEST_P(LightInput, EveryTruncationFailsTheStreamAndMembersNotReadKeepTheirDefaults) {
    // n starts at 4 so the tag word is always complete and the factory still creates a Light to
    // inspect; every body shorter than the full one must leave the stream failed.
    for (size_t n = 4; n < kFullBytes.size(); ++n) {
        auto is = makeInput(GetParam(), Bytes(kFullBytes.begin(), kFullBytes.begin() + n));
        std::shared_ptr<Entity> e = Entity::create(*is);
        EXPECT_TRUE(is->fail()) << n;
        auto* l = dynamic_cast<Light*>(e.get());
        ASSERT_NE(l, nullptr);
        // int_f is the last member: never read from a truncated body.
        EXPECT_EQ(l->int_f, -1) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, LightInput, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

// ---- Data flags ----

TEST(LightFlags, UpdateDataFlagsFollowsTheMembers) {
    struct Case {
        const char* what;
        void (*fill)(Light&);
        uint32_t flags;
    };
    // Each case starts from a fresh light and changes one member; a fresh light computes 0, so
    // each bit appears only because of its own member.
    const Case cases[] = {
        {"fresh", [](Light&) {}, 0},
        {"fresh with HasIntF kept", [](Light& l) { l.data_flags |= Light::HasIntF; }, 0x80},
        {"codes", [](Light& l) { l.int_d = 0; }, 0x2},
        {"second code", [](Light& l) { l.int_e = 7; }, 0x4},
        {"one finite colour component", [](Light& l) { l.color.z = 0.5f; }, 0x8},
        {"-inf colour component counts as set", [](Light& l) { l.color.x = -kInf; }, 0x8},
        {"NaN colour counts as unset",
         [](Light& l) {
             // Every component here is NaN or +inf, which count as unset, so the colour bit stays
             // clear; one finite or -inf component is enough to set it.
             l.color = {kNaN, kInf, kNaN, kInf};
         },
         0},
        {"intensity", [](Light& l) { l.intensity = 0; }, 0x10},
        {"NaN intensity counts as unset", [](Light& l) { l.intensity = kNaN; }, 0},
        {"range", [](Light& l) { l.range = 10; }, 0x20},
        {"spot angle", [](Light& l) { l.spot_angle = 30; }, 0x40},
        {"int_f alone is not announced", [](Light& l) { l.int_f = 5; }, 0},
        {"Unchanged, HasIntF and bits above are kept", [](Light& l) { l.data_flags = 0xFFFFFF81u; },
         0xFFFFFF81u},
    };
    // In the last case 0x1 (Unchanged), 0x80 and every bit above 0x80 pass through updateDataFlags
    // unchanged, while the bits 0x2 to 0x40 are taken from the members and stay clear for a fresh
    // light.
    for (const Case& c : cases) {
        std::shared_ptr<Light> l = Light::create();
        c.fill(*l);
        l->updateDataFlags();
        EXPECT_EQ(l->data_flags, c.flags) << c.what;
    }
}

TEST(LightFlags, OneFiniteColourComponentSendsAllSixteenBytes) {
    std::shared_ptr<Light> l = Light::create();
    // One finite component is enough to send the colour, and then all four components go out, the
    // infinite ones included.
    l->color.y = 0.5f;
    l->updateDataFlags();
    // python3: pack('<iiiI', 3, -1, -1, 0) + pack('<II', 0, 8) + pack('<4f', inf, 0.5, inf, inf)
    const Bytes expected = {0x03, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                            0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x7f, 0x00, 0x00,
                            0x00, 0x3f, 0x00, 0x00, 0x80, 0x7f, 0x00, 0x00, 0x80, 0x7f};
    EXPECT_EQ(serialized(*l), expected);
}

TEST(LightFlags, IntFTravelsOnlyWithItsBit) {
    std::shared_ptr<Light> l = Light::create();
    l->int_f = 5;
    l->updateDataFlags();
    // Without HasIntF, int_f = 5 adds nothing to the message; raising the bit appends exactly its
    // four bytes at the end and changes no other byte count.
    const Bytes without = serialized(*l);
    l->data_flags |= Light::HasIntF;
    l->updateDataFlags();
    EXPECT_EQ(l->data_flags, 0x80u);
    const Bytes with = serialized(*l);
    ASSERT_EQ(with.size(), without.size() + 4);
    EXPECT_EQ(Bytes(with.end() - 4, with.end()), (Bytes{0x05, 0x00, 0x00, 0x00}));
}

// ---- Checksum ----

TEST(LightChecksum, CodesSignExtendedFloatsAsBitPatterns) {
    // python3: ten +inf words and 0xffffffff (the unset transform part), plus 2 and -3 as
    // 64-bit numbers, the word sum of pack('<4f', 1, 0.5, 0.25, 1), the bit patterns of 2.5,
    // 100 and 45, plus 5; modulo 2**64.
    EXPECT_EQ(makeFull()->transformChecksum(), 0x7bc9c0003ull);
    // python3: the same unset transform part, -1 and -1 sign-extended, eight +inf words for
    // colour, intensity, range and spot angle, and int_f -1 as 0xffffffff.
    EXPECT_EQ(Light::create()->transformChecksum(), 0xa777ffffcull);

    // transformChecksum adds int_f as a plain value, so changing it from 5 to 6 raises the sum by
    // exactly 1.
    std::shared_ptr<Light> l = makeFull();
    const uint64_t before = l->transformChecksum();
    l->int_f = 6;
    EXPECT_EQ(l->transformChecksum(), before + 1);
    // A light carries no geometry: geometryChecksum and hash are 0 and isGeometry is false.
    EXPECT_EQ(l->geometryChecksum(), 0u);
    EXPECT_EQ(l->hash(), 0u);
    EXPECT_FALSE(l->isGeometry());
}

// ---- Delta operations ----

TEST(LightDelta, EqualsComparesEveryLightMember) {
    // Each change is larger than the tolerance equals allows, and diff on the changed pair must
    // then leave Unchanged clear.
    const std::pair<const char*, void (*)(Light&)> changes[] = {
        {"int_d", [](Light& l) { l.int_d = 9; }},
        {"int_e", [](Light& l) { l.int_e = 9; }},
        {"int_f", [](Light& l) { l.int_f = 9; }},
        {"colour", [](Light& l) { l.color.w += 0.0002f; }},
        {"intensity", [](Light& l) { l.intensity += 0.0002f; }},
        {"range", [](Light& l) { l.range += 0.001f; }},
        {"spot angle", [](Light& l) { l.spot_angle += 0.0002f; }},
    };
    std::shared_ptr<Light> base = makeFull();
    for (const auto& [what, change] : changes) {
        std::shared_ptr<Light> l = makeFull();
        change(*l);
        EXPECT_FALSE(l->equals(*base)) << what;
        std::shared_ptr<Light> d = Light::create();
        ASSERT_TRUE(d->diff(*l, *base));
        EXPECT_FALSE(d->data_flags & Light::Unchanged) << what;
    }
    // A range difference of 0.00005 is within the tolerance, and a NaN intensity compares as
    // equal, the same way two fresh lights' infinite members do.
    std::shared_ptr<Light> l = makeFull();
    l->intensity = kNaN;
    l->range += 0.00005f;
    EXPECT_TRUE(l->equals(*base));
    EXPECT_TRUE(Light::create()->equals(*Light::create()));  // inf - inf is NaN
}

TEST(LightDelta, MergeCopiesOnlyWhenUnchanged) {
    std::shared_ptr<Light> base = makeFull();
    std::shared_ptr<Light> own = Light::create();
    // Without Unchanged, merge copies nothing: intensity keeps its own 7 and int_d keeps its
    // default -1 instead of the base's 2.
    own->intensity = 7;
    ASSERT_TRUE(own->merge(*base));
    EXPECT_EQ(own->intensity, 7.0f);
    EXPECT_EQ(own->int_d, -1);

    std::shared_ptr<Light> l = Light::create();
    // With only Unchanged set, merge copies every light member from the base and leaves the flags
    // as they were.
    l->data_flags = Light::Unchanged;
    ASSERT_TRUE(l->merge(*base));
    EXPECT_TRUE(l->equals(*base));
    EXPECT_EQ(l->data_flags, uint32_t(Light::Unchanged));
}

TEST(LightDelta, LerpInterpolatesFloatsAndKeepsCodes) {
    std::shared_ptr<Light> a = makeFull();
    std::shared_ptr<Light> b = makeFull();
    a->intensity = 1;
    b->intensity = 3;
    b->color = {0, 1.5f, 0.75f, 0};
    b->range = 200;
    b->spot_angle = 15;
    b->int_d = 8;
    std::shared_ptr<Light> l = Light::create();
    l->int_d = 1;
    l->int_e = 2;
    l->int_f = 3;
    l->data_flags = 0x42;
    // At t = 0.5 each float lands on the midpoint, e.g. intensity (1 + 3) / 2 = 2, range (100 +
    // 200) / 2 = 150 and spot angle (45 + 15) / 2 = 30; int_d, int_e, int_f and data_flags keep
    // the target's values even though b's int_d is 8.
    ASSERT_TRUE(l->lerp(*a, *b, 0.5f));
    EXPECT_FLOAT_EQ(l->intensity, 2);
    EXPECT_FLOAT_EQ(l->range, 150);
    EXPECT_FLOAT_EQ(l->spot_angle, 30);
    EXPECT_FLOAT_EQ(l->color.x, 0.5f);
    EXPECT_FLOAT_EQ(l->color.y, 1);
    EXPECT_FLOAT_EQ(l->color.z, 0.5f);
    EXPECT_FLOAT_EQ(l->color.w, 0.5f);
    EXPECT_EQ(l->int_d, 1);
    EXPECT_EQ(l->int_e, 2);
    EXPECT_EQ(l->int_f, 3);
    EXPECT_EQ(l->data_flags, 0x42u);

    std::shared_ptr<Transform> t = Transform::create();
    // A Transform that is not a Light is refused by lerp, strip and merge alike.
    EXPECT_FALSE(l->lerp(*a, *t, 0.5f));
    EXPECT_FALSE(l->strip(*t));
    EXPECT_FALSE(l->merge(*t));
}

// ---- Copies and pools ----

TEST(Light, CloneCopiesEveryField) {
    std::shared_ptr<Light> l = makeFull();
    l->position = {1, 2, 3};
    l->Transform::data_flags = Transform::HasPosition;
    // clone(true) copies the transform part as well, so position and its flag must match along
    // with the light members and the whole serialization.
    std::shared_ptr<Entity> e = l->clone(true);
    ASSERT_EQ(e->getType(), EntityType::Light);
    auto* copy = static_cast<Light*>(e.get());
    EXPECT_EQ(copy->path, "/sun");
    EXPECT_EQ(copy->id, 4);
    EXPECT_EQ(copy->position, l->position);
    EXPECT_EQ(copy->Transform::data_flags, uint32_t(Transform::HasPosition));
    expectSameLightPart(*copy, *l);
    EXPECT_EQ(serialized(*copy), serialized(*l));
}

TEST(Light, DroppedLightIsResetBeforeReuse) {
    std::shared_ptr<Light> l = makeFull();
    // Light::create hands back the same pooled object, so it must reset everything makeFull set:
    // path, id, flags back to 62, codes to -1 and the floats to infinity.
    Light* raw = l.get();
    l.reset();
    std::shared_ptr<Light> again = Light::create();
    ASSERT_EQ(again.get(), raw);
    EXPECT_EQ(again->path, "");
    EXPECT_EQ(again->id, -1);
    EXPECT_EQ(again->data_flags, 62u);
    EXPECT_EQ(again->int_d, -1);
    EXPECT_EQ(again->int_e, -1);
    EXPECT_EQ(again->int_f, -1);
    EXPECT_TRUE(std::isinf(again->color.x) && std::isinf(again->color.w));
    EXPECT_TRUE(std::isinf(again->intensity) && std::isinf(again->range) &&
                std::isinf(again->spot_angle));
}

}  // namespace
}  // namespace ms
