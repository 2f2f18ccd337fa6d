/*
 * Checks that curves and animations write exact expected bytes and read back with equal checksums,
 * running each read once per input kind so that memory-backed and plain streams are both covered.
 * Reads that meet an unknown type code, partial keys, an unknown entity kind, truncated input or
 * huge counts must set the stream's fail state and leave the object typeless or without curves.
 * The remaining tests cover the sorted curve list of an Animation (lookup, add, erase, reserve,
 * dropping keyless curves), root path detection, and pooled objects coming back cleared from
 * create().
 */
#include "ms/animation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "animation_helpers.h"
#include "ms/pool.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::Input;
using test::makeInput;
using test::written;
using namespace test;

// Parameterized fixture: every TEST_P below runs once for each Input value it is instantiated
// with.
class AnimationInput : public ::testing::TestWithParam<Input> {};

// Memory and Plain are the two inputs; inputName puts the input kind into each generated test
// name.
INSTANTIATE_TEST_SUITE_P(Inputs, AnimationInput, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

// ---- Wire form ----

// python3: s = lambda t: struct.pack('<I', len(t)) + t + b'\0' * (-len(t) % 4);
// s(b'pos') + struct.pack('<I', 32) + struct.pack('<8f', 0, 1, 2, 3, 1.5, 4, 5, 6)
// + struct.pack('<iI', 4, 3)
const Bytes kCurveBytes = {
    0x03, 0x00, 0x00, 0x00, 0x70, 0x6f, 0x73, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00,
    0x40, 0x40, 0x00, 0x00, 0xc0, 0x3f, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0xa0,
    0x40, 0x00, 0x00, 0xc0, 0x40, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
};

TEST_P(AnimationInput, CurveBytesAndRoundTrip) {
    auto curve = AnimationCurve::create();
    curve->name = "pos";
    // These two flags together read back as 3.
    curve->flags = AnimationCurve::ApplyScale | AnimationCurve::ApplyAxisConversion;
    setKeys<mu::float3>(*curve, {{0.0f, {1, 2, 3}}, {1.5f, {4, 5, 6}}});
    // written collects what serialize emits through the lambda, and the result must equal the
    // expected bytes exactly.
    EXPECT_EQ(written([&](std::ostream& os) { curve->serialize(os); }), kCurveBytes);

    auto is = makeInput(GetParam(), kCurveBytes);
    // consumedAll then confirms the read took every byte and no more.
    auto read = AnimationCurve::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(read->name, "pos");
    EXPECT_EQ(read->data_type, DT::Float3);
    EXPECT_EQ(read->flags, 3u);
    ASSERT_EQ(read->size(), 2u);
    // keysOf copies bytes without un-sharing, so the is_shared check below still sees the buffer
    // as it was read.
    const auto keys = keysOf<mu::float3>(*read);
    EXPECT_EQ(keys[1].time, 1.5f);
    EXPECT_EQ(keys[1].value.z, 6.0f);
    // A memory stream lends its buffer; any other stream gives owned bytes.
    EXPECT_EQ(read->data.is_shared(), GetParam() == Input::Memory);
    // The checksum covers name, keys, flags and type, so equal checksums show all four survived
    // the trip.
    EXPECT_EQ(read->checksum(), curve->checksum());
}

// python3: s(b'/cam') = 04 00 00 00 '/cam'; then struct.pack('<I', 2),
// s(b'fov') + struct.pack('<I', 16) + struct.pack('<4f', 0, 60, 1, 45) + struct.pack('<iI', 2, 0),
// s(b'vis') + struct.pack('<I', 8) + struct.pack('<fi', 0, 1) + struct.pack('<iI', 1, 8)
const Bytes kAnimationBytes = {
    0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2f, 0x63, 0x61, 0x6d, 0x02, 0x00, 0x00, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x66, 0x6f, 0x76, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x70, 0x42, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x34, 0x42, 0x02, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x76, 0x69, 0x73, 0x00, 0x08, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
};

TEST_P(AnimationInput, AnimationBytesAndRoundTrip) {
    auto anim = Animation::create();
    anim->entity_type = EntityType::Camera;
    anim->path = "/cam";
    // Added out of order: the list keeps names sorted.
    setKeys<int32_t>(*anim->getOrAddCurve("vis", DT::Int), {{0.0f, 1}});
    // Visibility must read back as flags value 8.
    anim->findCurve("vis")->flags = AnimationCurve::Visibility;
    // The std::string overload of getOrAddCurve gives the same sorted insertion as the C string
    // one.
    setKeys<float>(*anim->getOrAddCurve(std::string("fov"), DT::Float), {{0, 60}, {1, 45}});
    EXPECT_EQ(written([&](std::ostream& os) { anim->serialize(os); }), kAnimationBytes);

    // Reading into a used animation replaces everything it held.
    auto read = Animation::create();
    read->path = "/old/path";
    // The stale "zzz" curve would sort last, so the name list check below catches it if
    // deserialize kept it.
    read->getOrAddCurve("zzz", DT::Float);
    auto is = makeInput(GetParam(), kAnimationBytes);
    read->deserialize(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(read->entity_type, EntityType::Camera);
    EXPECT_EQ(read->path, "/cam");
    EXPECT_EQ(namesOf(*read), (std::vector<std::string>{"fov", "vis"}));
    // The typed lookup finds the curve only because its type matches Int.
    EXPECT_EQ(read->findCurve("vis", DT::Int)->flags, 8u);
    EXPECT_EQ(keysOf<float>(*read->findCurve("fov"))[1].value, 45.0f);
    // Both measures sum over curves, so equal values show every curve came back alike.
    EXPECT_EQ(read->checksum(), anim->checksum());
    EXPECT_EQ(read->hash(), anim->hash());
}

// Curves that no valid record describes, written as they stand and read back.
TEST_P(AnimationInput, CurveWithUnknownTypeOrPartialKeysFailsTheRead) {
    // A raw type code, which may be no enumerator, and the byte count put under it.
    struct Case {
        int32_t type;
        size_t bytes;
    } cases[] = {
        {7, 0},  {-1, 8}, {100, 8},  // no such value type
        {4, 12}, {1, 12}, {6, 24},   // not whole keys of the type
        {0, 8},                      // bytes without a layout
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SCOPED_TRACE(c.bytes);
        auto curve = AnimationCurve::create();
        curve->name = "c";
        curve->data_type = static_cast<DT>(c.type);
        curve->data.resize(c.bytes);
        if (c.bytes)
            std::memset(curve->data.data(), 0x11, c.bytes);
        // serialize writes the curve as it stands although no successful read accepts it.
        const Bytes bytes = written([&](std::ostream& os) { curve->serialize(os); });

        auto is = makeInput(GetParam(), bytes);
        auto read = AnimationCurve::create(*is);
        // A rejected curve must fail the stream and hold no type and no bytes.
        EXPECT_TRUE(is->fail());
        EXPECT_EQ(read->data_type, DT::Unknown);
        EXPECT_EQ(read->data.size(), 0u);
        EXPECT_EQ(read->size(), 0u);
    }
}

TEST_P(AnimationInput, AnimationOfUnknownKindFailsTheRead) {
    for (int32_t kind : {6, -1, 100}) {
        SCOPED_TRACE(kind);
        Bytes bytes = kAnimationBytes;
        // The first four bytes carry the entity kind; each tried code must be rejected.
        std::memcpy(bytes.data(), &kind, 4);
        auto is = makeInput(GetParam(), bytes);
        auto read = Animation::create(*is);
        EXPECT_TRUE(is->fail());
        EXPECT_EQ(read->entity_type, EntityType::Unknown);
        EXPECT_TRUE(read->curves.empty());
    }
}

TEST_P(AnimationInput, TruncatedAndOversizedAnimationsFailCleanly) {
    // Every proper prefix, from zero bytes up to one byte short of the whole, must fail the read.
    for (size_t n = 0; n < kAnimationBytes.size(); ++n) {
        SCOPED_TRACE(n);
        auto is =
            makeInput(GetParam(), Bytes(kAnimationBytes.begin(), kAnimationBytes.begin() + n));
        auto read = Animation::create(*is);
        EXPECT_TRUE(is->fail());
        EXPECT_TRUE(read->curves.empty());
    }
    // Counts and lengths far beyond the input: path length, curve count, name length,
    // key byte count. None may size an allocation.
    for (size_t offset : {4, 12, 16, 24}) {
        // One count just under 2^31 and one close to 2^32; the copy below stores it in host byte
        // order.
        for (uint32_t count : {0x7fffffffu, 0xfffffff0u}) {
            SCOPED_TRACE(offset);
            Bytes bytes = kAnimationBytes;
            std::memcpy(bytes.data() + offset, &count, 4);
            auto is = makeInput(GetParam(), bytes);
            auto read = Animation::create(*is);
            EXPECT_TRUE(is->fail());
            EXPECT_TRUE(read->curves.empty());
        }
    }
}

TEST_P(AnimationInput, CurvesReadOutOfOrderAreSortedSoLookupsFindThem) {
    auto anim = Animation::create();
    for (const char* name : {"c", "a", "b"}) {
        auto curve = AnimationCurve::create();
        curve->name = name;
        anim->curves.push_back(curve);  // bypasses the sorted insertion
    }
    // The serialized list comes out in the unsorted order c, a, b.
    auto is = makeInput(GetParam(), written([&](std::ostream& os) { anim->serialize(os); }));
    auto read = Animation::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    // The reader sorts curves by name, so lookups on the read animation work.
    EXPECT_EQ(namesOf(*read), (std::vector<std::string>{"a", "b", "c"}));
    for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(read->findCurve(name)) << name;
}

// ---- Curve lists ----

TEST(Animation, CurvesStaySortedAndLookupsRespectTheType) {
    auto anim = Animation::create();
    for (const char* name : {"Transform.translation", "Transform.rotation", "Camera.nearPlane",
                             "Transform.scale", "Transform.visible"})
        anim->getOrAddCurve(name, DT::Float3);
    // Names compare bytewise, so "Camera." sorts before every "Transform." name.
    EXPECT_EQ(namesOf(*anim),
              (std::vector<std::string>{"Camera.nearPlane", "Transform.rotation", "Transform.scale",
                                        "Transform.translation", "Transform.visible"}));
    auto scale = anim->findCurve("Transform.scale");
    ASSERT_TRUE(scale);
    // A name match with a different type gives no curve.
    EXPECT_FALSE(anim->findCurve("Transform.scale", DT::Float));
    EXPECT_EQ(anim->findCurve("Transform.scale", DT::Float3), scale);
    // getOrAddCurve returns the existing curve whatever its type.
    EXPECT_EQ(anim->getOrAddCurve("Transform.scale", DT::Float), scale);
    EXPECT_EQ(scale->data_type, DT::Float3);
    EXPECT_EQ(anim->curves.size(), 5u);
    // Prefixes and near names are other curves.
    EXPECT_FALSE(anim->findCurve("Transform"));
    EXPECT_FALSE(anim->findCurve("Transform.scalez"));
    EXPECT_FALSE(anim->findCurve(""));
}

// addCurve on an existing name reuses the object: keys cleared, capacity kept, type switched,
// flags untouched.
TEST(Animation, AddCurveEmptiesAnExistingCurveAndKeepsItsFlags) {
    auto anim = Animation::create();
    auto curve = anim->getOrAddCurve("c", DT::Float);
    setKeys<float>(*curve, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
    curve->flags = 3;
    const size_t capacity = curve->data.capacity();
    EXPECT_EQ(anim->addCurve("c", DT::Float2), curve);
    EXPECT_EQ(curve->size(), 0u);
    // Unchanged capacity shows the keys were cleared in place, not reallocated.
    EXPECT_EQ(curve->data.capacity(), capacity);
    EXPECT_EQ(curve->data_type, DT::Float2);
    EXPECT_EQ(curve->flags, 3u);
    // A new one is simply added.
    auto other = anim->addCurve("b", DT::Int);
    EXPECT_EQ(other->data_type, DT::Int);
    EXPECT_EQ(namesOf(*anim), (std::vector<std::string>{"b", "c"}));
}

TEST(Animation, EraseCurveComparesTheObjectNotTheName) {
    auto anim = Animation::create();
    auto a = anim->getOrAddCurve("a", DT::Float);
    auto b = anim->getOrAddCurve("b", DT::Float);
    auto c = anim->getOrAddCurve("c", DT::Float);
    auto stranger = AnimationCurve::create();
    stranger->name = "b";
    // The stranger shares the name "b" but is not in the list, so nothing is removed.
    EXPECT_FALSE(anim->eraseCurve(stranger.get()));
    EXPECT_TRUE(anim->eraseCurve(b.get()));
    // A second erase of the same curve finds nothing and returns false.
    EXPECT_FALSE(anim->eraseCurve(b.get()));
    EXPECT_EQ(namesOf(*anim), (std::vector<std::string>{"a", "c"}));
}

TEST(Animation, ClearEmptyCurvesAndReserve) {
    auto anim = Animation::create();
    setKeys<float>(*anim->getOrAddCurve("a", DT::Float), {{0, 1}});
    anim->getOrAddCurve("b", DT::Float3);
    setKeys<int32_t>(*anim->getOrAddCurve("c", DT::Int), {{0, 1}});
    // reserve(10) sizes each curve for ten keys of its own type: Float keys are 8 bytes, giving
    // 80, and Float3 keys 16, giving 160.
    anim->reserve(10);
    EXPECT_GE(anim->findCurve("a")->data.capacity(), 80u);
    EXPECT_GE(anim->findCurve("b")->data.capacity(), 160u);
    // Reserving room does not change the key count.
    EXPECT_EQ(anim->findCurve("a")->size(), 1u);
    // Only "b" has no keys, so only it is dropped.
    anim->clearEmptyCurves();
    EXPECT_EQ(namesOf(*anim), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(anim->empty());
}

TEST(Animation, IsRootWhenTheLastSlashIsFirst) {
    const struct {
        const char* path;
        bool root;
    } cases[] = {{"/", true}, {"/a", true},  {"/a/b", false}, {"a", false},
                 {"", false}, {"a/", false}, {"//", false}};
    auto anim = Animation::create();
    for (const auto& c : cases) {
        anim->path = c.path;
        EXPECT_EQ(anim->isRoot(), c.root) << c.path;
    }
}

TEST(Animation, PooledObjectsComeBackCleared) {
    auto anim = Animation::create();
    Animation* raw = anim.get();
    anim->entity_type = EntityType::Light;
    anim->path = "/x";
    auto curve = anim->getOrAddCurve("c", DT::Float);
    AnimationCurve* rawCurve = curve.get();
    setKeys<float>(*curve, {{0, 1}});
    curve->flags = 5;
    curve->scratch_buffers.resize(2);
    curve->scratch_buffers[0].resize(64);
    // Dropping both handles returns the curve and the animation to their pools.
    curve.reset();
    anim.reset();

    auto again = Animation::create();
    // create() hands back the very object just released, and it must arrive reset.
    EXPECT_EQ(again.get(), raw);
    EXPECT_EQ(again->entity_type, EntityType::Unknown);
    EXPECT_TRUE(again->path.empty());
    EXPECT_TRUE(again->empty());
    auto curveAgain = AnimationCurve::create();
    EXPECT_EQ(curveAgain.get(), rawCurve);
    EXPECT_TRUE(curveAgain->name.empty());
    EXPECT_TRUE(curveAgain->empty());
    EXPECT_EQ(curveAgain->data_type, DT::Unknown);
    EXPECT_EQ(curveAgain->flags, 0u);
    // Scratch buffers are emptied too, not merely their contents.
    EXPECT_TRUE(curveAgain->scratch_buffers.empty());
}

}  // namespace
}  // namespace ms
