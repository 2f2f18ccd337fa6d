#include "ms/animation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ms/pool.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::Input;
using test::makeInput;
using test::written;
using DT = AnimationCurve::DataType;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Replaces the curve's keys with `keys` and gives it T's type.
template <class T>
void setKeys(AnimationCurve& c, std::initializer_list<Keyframe<T>> keys) {
    c.data_type = dataTypeOf<T>();
    c.data.assign(reinterpret_cast<const char*>(keys.begin()), keys.size() * sizeof(Keyframe<T>));
}

// The curve's keys read as T, without copying viewed bytes.
template <class T>
std::vector<Keyframe<T>> keysOf(const AnimationCurve& c) {
    std::vector<Keyframe<T>> keys(c.data.size() / sizeof(Keyframe<T>));
    if (!keys.empty())
        std::memcpy(keys.data(), c.data.data(), keys.size() * sizeof(Keyframe<T>));
    return keys;
}

std::vector<std::string> namesOf(const Animation& a) {
    std::vector<std::string> names;
    for (const auto& c : a.curves) names.push_back(c->name);
    return names;
}

class AnimationInput : public ::testing::TestWithParam<Input> {};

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
    curve->flags = AnimationCurve::ApplyScale | AnimationCurve::ApplyAxisConversion;
    setKeys<mu::float3>(*curve, {{0.0f, {1, 2, 3}}, {1.5f, {4, 5, 6}}});
    EXPECT_EQ(written([&](std::ostream& os) { curve->serialize(os); }), kCurveBytes);

    auto is = makeInput(GetParam(), kCurveBytes);
    auto read = AnimationCurve::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(read->name, "pos");
    EXPECT_EQ(read->data_type, DT::Float3);
    EXPECT_EQ(read->flags, 3u);
    ASSERT_EQ(read->size(), 2u);
    const auto keys = keysOf<mu::float3>(*read);
    EXPECT_EQ(keys[1].time, 1.5f);
    EXPECT_EQ(keys[1].value.z, 6.0f);
    // A memory stream lends its buffer; any other stream gives owned bytes.
    EXPECT_EQ(read->data.is_shared(), GetParam() == Input::Memory);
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
    anim->findCurve("vis")->flags = AnimationCurve::Visibility;
    setKeys<float>(*anim->getOrAddCurve(std::string("fov"), DT::Float), {{0, 60}, {1, 45}});
    EXPECT_EQ(written([&](std::ostream& os) { anim->serialize(os); }), kAnimationBytes);

    // Reading into a used animation replaces everything it held.
    auto read = Animation::create();
    read->path = "/old/path";
    read->getOrAddCurve("zzz", DT::Float);
    auto is = makeInput(GetParam(), kAnimationBytes);
    read->deserialize(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(read->entity_type, EntityType::Camera);
    EXPECT_EQ(read->path, "/cam");
    EXPECT_EQ(namesOf(*read), (std::vector<std::string>{"fov", "vis"}));
    EXPECT_EQ(read->findCurve("vis", DT::Int)->flags, 8u);
    EXPECT_EQ(keysOf<float>(*read->findCurve("fov"))[1].value, 45.0f);
    EXPECT_EQ(read->checksum(), anim->checksum());
    EXPECT_EQ(read->hash(), anim->hash());
}

// Curves that no valid record describes, written as they stand and read back.
TEST_P(AnimationInput, CurveWithUnknownTypeOrPartialKeysFailsTheRead) {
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
        const Bytes bytes = written([&](std::ostream& os) { curve->serialize(os); });

        auto is = makeInput(GetParam(), bytes);
        auto read = AnimationCurve::create(*is);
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
        std::memcpy(bytes.data(), &kind, 4);
        auto is = makeInput(GetParam(), bytes);
        auto read = Animation::create(*is);
        EXPECT_TRUE(is->fail());
        EXPECT_EQ(read->entity_type, EntityType::Unknown);
        EXPECT_TRUE(read->curves.empty());
    }
}

TEST_P(AnimationInput, TruncatedAndOversizedAnimationsFailCleanly) {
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
    auto is = makeInput(GetParam(), written([&](std::ostream& os) { anim->serialize(os); }));
    auto read = Animation::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(namesOf(*read), (std::vector<std::string>{"a", "b", "c"}));
    for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(read->findCurve(name)) << name;
}

// ---- Measures ----

TEST(AnimationCurve, HashIsTheLastKeyWordAndChecksumCoversNameKeysFlagsAndType) {
    auto curve = AnimationCurve::create();
    curve->name = "abcde";
    curve->data.assign("1234567", 7);
    EXPECT_EQ(curve->hash(), 0u);
    // python3: struct.unpack('<Q', struct.pack('<4f', 1, 2, 3, 4)[8:])[0]
    setKeys<float>(*curve, {{1, 2}, {3, 4}});
    EXPECT_EQ(curve->hash(), 0x4080000040400000ull);

    // python3: words of b'abcd' + words of struct.pack('<2f', 1, 2) + 0xffffffff + 2; the
    // trailing 'e' is no whole word, and flags are widened without sign extension.
    setKeys<float>(*curve, {{1, 2}});
    curve->flags = 0xffffffffu;
    EXPECT_EQ(curve->checksum(), 0x1e3e36262ull);
    // The type code is sign-extended: -1 adds 2^64 - 1 where 2 added 2.
    curve->data_type = static_cast<DT>(-1);
    EXPECT_EQ(curve->checksum(), 0x1e3e3625full);

    // An animation sums its curves; no curves give 0.
    auto anim = Animation::create();
    EXPECT_EQ(anim->hash(), 0u);
    EXPECT_EQ(anim->checksum(), 0u);
    anim->curves = {curve, curve};
    EXPECT_EQ(anim->checksum(), 2 * 0x1e3e3625full);
    // python3: struct.unpack('<Q', struct.pack('<2f', 1, 2))[0], twice
    EXPECT_EQ(anim->hash(), 2 * 0x400000003f800000ull);
}

// ---- The per-type operation table ----

TEST(AnimationCurve, UntypedCurveShowsNoKeysAndReserveOrReduceDoNothing) {
    for (int32_t code : {0, 7, -3}) {
        SCOPED_TRACE(code);
        auto curve = AnimationCurve::create();
        curve->data_type = static_cast<DT>(code);
        curve->data.assign("0123456789abcdef", 16);
        const size_t capacity = curve->data.capacity();
        EXPECT_EQ(curve->size(), 0u);
        EXPECT_EQ(curve->at(0), nullptr);
        curve->reserve(1000);
        EXPECT_EQ(curve->data.capacity(), capacity);
        curve->reduce(false);
        EXPECT_EQ(curve->data.size(), 16u);
        EXPECT_EQ(static_cast<int32_t>(curve->data_type), code);
    }
    // A cleared curve allocates nothing.
    auto fresh = AnimationCurve::create();
    const size_t capacity = fresh->data.capacity();
    fresh->reserve(100);
    EXPECT_EQ(fresh->data.capacity(), capacity);
    EXPECT_EQ(fresh->data_type, DT::Unknown);
}

TEST(AnimationCurve, EachTypedRowUsesItsKeySize) {
    const struct {
        DT type;
        size_t key;
    } rows[] = {{DT::Int, 8},     {DT::Float, 8},   {DT::Float2, 12},
                {DT::Float3, 16}, {DT::Float4, 20}, {DT::Quaternion, 20}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.type));
        EXPECT_EQ(AnimationCurve::keySize(row.type), row.key);
        auto curve = AnimationCurve::create();
        curve->data_type = row.type;
        curve->data.resize(60);
        EXPECT_EQ(curve->size(), 60 / row.key);
        EXPECT_EQ(static_cast<char*>(curve->at(2)) - curve->data.data(), ptrdiff_t(2 * row.key));
        curve->reserve(100);
        EXPECT_GE(curve->data.capacity(), 100 * row.key);
        EXPECT_EQ(curve->data.size(), 60u);
    }
    EXPECT_EQ(AnimationCurve::keySize(DT::Unknown), 0u);
}

TEST(AnimationCurve, AtCopiesViewedKeysBeforeHandingOutAPointer) {
    auto source = AnimationCurve::create();
    setKeys<float>(*source, {{0, 1}, {1, 2}});
    auto view = AnimationCurve::create();
    view->data_type = DT::Float;
    view->data = source->data;  // a view of the source's bytes
    ASSERT_TRUE(view->data.is_shared());
    static_cast<Keyframe<float>*>(view->at(1))->value = 9;
    EXPECT_FALSE(view->data.is_shared());
    EXPECT_EQ(keysOf<float>(*source)[1].value, 2.0f);
    EXPECT_EQ(keysOf<float>(*view)[1].value, 9.0f);
}

TEST(TypedCurve, ClaimsUntypedCurvesAndShowsCurvesOfAnotherTypeAsKeyless) {
    auto curve = AnimationCurve::create();
    TypedCurve<mu::float3> position(curve);
    EXPECT_EQ(curve->data_type, DT::Float3);
    EXPECT_TRUE(position.valid());

    // An Int curve of 4 keys is 32 bytes: two keys in the Float3 layout. The Float3
    // handle must neither read nor trim them.
    setKeys<int32_t>(*curve, {{0, 1}, {1, 1}, {2, 1}, {3, 1}});
    TypedCurve<mu::float3> wrong(curve);
    EXPECT_EQ(curve->data_type, DT::Int);
    EXPECT_FALSE(wrong.valid());
    EXPECT_EQ(wrong.size(), 0u);
    EXPECT_EQ(wrong.at(0), nullptr);
    wrong.reduce(false);
    wrong.reserve(100);
    EXPECT_EQ(curve->data.size(), 32u);

    TypedCurve<int32_t> right(curve);
    EXPECT_EQ(right.size(), 4u);
    EXPECT_EQ(right.at(3)->time, 3.0f);

    TypedCurve<float> none;
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.size(), 0u);
}

// ---- Trimming a constant tail ----

struct ReduceCase {
    std::vector<float> values;  // at times 0, 1, 2, ...
    bool keep_span;
    std::vector<float> times;  // the times left
};

TEST(TypedCurve, ReduceTrimsAConstantTail) {
    const ReduceCase cases[] = {
        {{1, 1, 1}, true, {0, 2}},
        {{1, 1, 1}, false, {}},
        {{1, 2, 2}, true, {0, 1}},
        {{1, 2, 2}, false, {0, 1}},
        {{1, 2, 3}, false, {0, 1, 2}},
        {{1, 1, 2}, false, {0, 1, 2}},  // repeats before the tail stay
        {{1}, false, {0}},
        {{}, true, {}},
        {{1.0f, 1.00005f}, false, {}},     // within the tolerance
        {{1.0f, 1.0002f}, false, {0, 1}},  // outside it
        {{3, kInf, kInf}, false, {0, 1}},  // identical infinities are equal
        {{3, kNaN}, false, {0, 1}},        // a NaN difference is no repeat
        {{3, kNaN, kNaN}, false, {0, 1, 2}},
    };
    for (const ReduceCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values) + (c.keep_span ? " keep" : ""));
        auto curve = AnimationCurve::create();
        TypedCurve<float> keys(curve);
        for (size_t i = 0; i < c.values.size(); ++i) {
            const Keyframe<float> k = {float(i), c.values[i]};
            curve->data.insert(curve->data.end(), reinterpret_cast<const char*>(&k),
                               reinterpret_cast<const char*>(&k + 1));
        }
        keys.reduce(c.keep_span);
        std::vector<float> times;
        for (size_t i = 0; i < keys.size(); ++i) times.push_back(keys.at(i)->time);
        EXPECT_EQ(times, c.times);
    }
}

TEST(TypedCurve, ReduceComparesEveryComponentWithoutSignFolding) {
    auto ints = AnimationCurve::create();
    setKeys<int32_t>(*ints, {{0, 5}, {1, 6}, {2, 6}});
    ints->reduce(false);  // through the table row of Int
    EXPECT_EQ(ints->size(), 2u);

    auto quats = AnimationCurve::create();
    // q and -q are one rotation, but their components differ: nothing to trim.
    setKeys<mu::quatf>(*quats, {{0, {0, 0, 0, 1}}, {1, {0, 0, 0, -1}}});
    TypedCurve<mu::quatf>(quats).reduce(false);
    EXPECT_EQ(quats->size(), 2u);
    // One component outside the tolerance keeps the key.
    setKeys<mu::quatf>(*quats, {{0, {0, 0, 0, 1}}, {1, {0, 0.001f, 0, 1}}, {2, {0, 0.001f, 0, 1}}});
    TypedCurve<mu::quatf>(quats).reduce(false);
    EXPECT_EQ(quats->size(), 2u);
}

TEST(TypedCurve, ReduceCopiesViewedKeysFirst) {
    auto source = AnimationCurve::create();
    setKeys<float>(*source, {{0, 1}, {1, 1}, {2, 1}});
    auto view = AnimationCurve::create();
    view->data_type = DT::Float;
    view->data = source->data;
    TypedCurve<float>(view).reduce(true);
    EXPECT_FALSE(view->data.is_shared());
    EXPECT_EQ(view->size(), 2u);
    EXPECT_EQ(source->size(), 3u);
}

// ---- Curve lists ----

TEST(Animation, CurvesStaySortedAndLookupsRespectTheType) {
    auto anim = Animation::create();
    for (const char* name : {"Transform.translation", "Transform.rotation", "Camera.nearPlane",
                             "Transform.scale", "Transform.visible"})
        anim->getOrAddCurve(name, DT::Float3);
    EXPECT_EQ(namesOf(*anim),
              (std::vector<std::string>{"Camera.nearPlane", "Transform.rotation", "Transform.scale",
                                        "Transform.translation", "Transform.visible"}));
    auto scale = anim->findCurve("Transform.scale");
    ASSERT_TRUE(scale);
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

TEST(Animation, AddCurveEmptiesAnExistingCurveAndKeepsItsFlags) {
    auto anim = Animation::create();
    auto curve = anim->getOrAddCurve("c", DT::Float);
    setKeys<float>(*curve, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
    curve->flags = 3;
    const size_t capacity = curve->data.capacity();
    EXPECT_EQ(anim->addCurve("c", DT::Float2), curve);
    EXPECT_EQ(curve->size(), 0u);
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
    EXPECT_FALSE(anim->eraseCurve(stranger.get()));
    EXPECT_TRUE(anim->eraseCurve(b.get()));
    EXPECT_FALSE(anim->eraseCurve(b.get()));
    EXPECT_EQ(namesOf(*anim), (std::vector<std::string>{"a", "c"}));
}

TEST(Animation, ClearEmptyCurvesAndReserve) {
    auto anim = Animation::create();
    setKeys<float>(*anim->getOrAddCurve("a", DT::Float), {{0, 1}});
    anim->getOrAddCurve("b", DT::Float3);
    setKeys<int32_t>(*anim->getOrAddCurve("c", DT::Int), {{0, 1}});
    anim->reserve(10);
    EXPECT_GE(anim->findCurve("a")->data.capacity(), 80u);
    EXPECT_GE(anim->findCurve("b")->data.capacity(), 160u);
    EXPECT_EQ(anim->findCurve("a")->size(), 1u);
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
    curve.reset();
    anim.reset();

    auto again = Animation::create();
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
    EXPECT_TRUE(curveAgain->scratch_buffers.empty());
}

// ---- Views ----

struct CurveRow {
    const char* name;
    DT type;
    uint32_t flags;
};

void expectCurves(const Animation& anim, std::vector<CurveRow> rows) {
    ASSERT_EQ(anim.curves.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(anim.curves[i]->name, rows[i].name);
        EXPECT_EQ(anim.curves[i]->data_type, rows[i].type);
        EXPECT_EQ(anim.curves[i]->flags, rows[i].flags);
    }
}

TEST(AnimationViews, NewViewsCreateTheirCurveSets) {
    const std::vector<CurveRow> transform = {
        {"Transform.rotation", DT::Quaternion, 2},
        {"Transform.scale", DT::Float3, 6},
        {"Transform.translation", DT::Float3, 3},
        {"Transform.visible", DT::Int, 8},
    };
    auto t = TransformAnimation::create();
    EXPECT_EQ(t->host->entity_type, EntityType::Transform);
    expectCurves(*t->host, transform);
    EXPECT_EQ(t->translation.curve(), t->host->findCurve("Transform.translation").get());
    t->host->path = "/moved";
    EXPECT_EQ(t->path, "/moved");

    auto camera = CameraAnimation::create();
    EXPECT_EQ(camera->host->entity_type, EntityType::Camera);
    std::vector<CurveRow> rows = {
        {"Camera.farPlane", DT::Float, 1},    {"Camera.fieldOfView", DT::Float, 0},
        {"Camera.focalLength", DT::Float, 0}, {"Camera.lensShift", DT::Float2, 0},
        {"Camera.nearPlane", DT::Float, 1},   {"Camera.sensorSize", DT::Float2, 0},
    };
    rows.insert(rows.end(), transform.begin(), transform.end());
    expectCurves(*camera->host, rows);
    EXPECT_TRUE(camera->lens_shift.valid());

    auto light = LightAnimation::create();
    EXPECT_EQ(light->host->entity_type, EntityType::Light);
    rows = {
        {"Light.color", DT::Float4, 0},
        {"Light.intensity", DT::Float, 0},
        {"Light.range", DT::Float, 1},
        {"Light.spotAngle", DT::Float, 0},
    };
    rows.insert(rows.end(), transform.begin(), transform.end());
    expectCurves(*light->host, rows);

    auto mesh = MeshAnimation::create();
    EXPECT_EQ(mesh->host->entity_type, EntityType::Mesh);
    expectCurves(*mesh->host, transform);
}

TEST(AnimationViews, ViewsOverAHostBindOnlyCurvesOfTheirType) {
    auto anim = Animation::create();
    anim->getOrAddCurve("Transform.translation", DT::Float3);
    anim->getOrAddCurve("Transform.scale", DT::Float);  // wrong type
    anim->getOrAddCurve("Other", DT::Float);
    auto view = TransformAnimation::create(anim);
    EXPECT_EQ(anim->entity_type, EntityType::Transform);
    EXPECT_EQ(anim->curves.size(), 3u);  // nothing added
    EXPECT_TRUE(view->translation.valid());
    EXPECT_EQ(view->scale.curve(), nullptr);
    EXPECT_EQ(view->rotation.curve(), nullptr);
    EXPECT_EQ(view->visible.curve(), nullptr);
    // Room is made on every curve of the host, bound or not.
    view->reserveKeyframes(4);
    EXPECT_GE(anim->findCurve("Other")->data.capacity(), 32u);
    EXPECT_GE(anim->findCurve("Transform.translation")->data.capacity(), 64u);
}

TEST(AnimationViews, BlendShapeCurvesAreAddedOnceAndKeepTheirType) {
    auto mesh = MeshAnimation::create(Animation::create());
    EXPECT_TRUE(mesh->host->empty());
    auto smile = mesh->getBlendShapeCurve("smile");
    ASSERT_TRUE(smile.valid());
    EXPECT_EQ(smile.curve()->name, "Mesh.blendShape.smile");
    EXPECT_EQ(smile.curve()->flags, 0u);
    EXPECT_EQ(mesh->host->curves.size(), 1u);
    EXPECT_EQ(mesh->getBlendShapeCurve(std::string("smile")).curve(), smile.curve());

    mesh->host->getOrAddCurve("Mesh.blendShape.blink", DT::Float3);
    auto blink = mesh->getBlendShapeCurve("blink");
    ASSERT_NE(blink.curve(), nullptr);
    EXPECT_EQ(blink.curve()->data_type, DT::Float3);
    EXPECT_FALSE(blink.valid());
}

// ---- Validation ----

// One case: an animation of `kind` with one curve; whether validation keeps it.
struct ValidateCase {
    const char* what;
    EntityType kind;
    std::function<void(Animation&)> fill;
    bool kept;
};

TEST(AnimationValidate, DropsCurvesThatCarryNoAnimation) {
    using F3 = mu::float3;
    const ValidateCase cases[] = {
        {"translation all unset", EntityType::Transform,
         [](Animation& a) {
             setKeys<F3>(*a.getOrAddCurve("Transform.translation", DT::Float3),
                         {{0, {kInf, kInf, kInf}}, {1, {kInf, kInf, kInf}}});
         },
         false},
        {"translation one finite component", EntityType::Transform,
         [](Animation& a) {
             setKeys<F3>(*a.getOrAddCurve("Transform.translation", DT::Float3),
                         {{0, {kInf, kInf, kInf}}, {1, {kInf, 0, kInf}}});
         },
         true},
        {"rotation all unset", EntityType::Mesh,
         [](Animation& a) {
             setKeys<mu::quatf>(*a.getOrAddCurve("Transform.rotation", DT::Quaternion),
                                {{0, {kInf, kInf, kInf, kInf}}});
         },
         false},
        {"scale set", EntityType::Points,
         [](Animation& a) {
             setKeys<F3>(*a.getOrAddCurve("Transform.scale", DT::Float3), {{0, {1, 1, 1}}});
         },
         true},
        {"visibility constant", EntityType::Transform,
         [](Animation& a) {
             setKeys<int32_t>(*a.getOrAddCurve("Transform.visible", DT::Int),
                              {{0, 1}, {1, 1}, {2, 1}});
         },
         false},
        {"visibility changes", EntityType::Transform,
         [](Animation& a) {
             setKeys<int32_t>(*a.getOrAddCurve("Transform.visible", DT::Int), {{0, 1}, {1, 0}});
         },
         true},
        {"visibility empty", EntityType::Transform,
         [](Animation& a) { a.getOrAddCurve("Transform.visible", DT::Int); }, false},
        {"camera near plane zero", EntityType::Camera,
         [](Animation& a) {
             setKeys<float>(*a.getOrAddCurve("Camera.nearPlane", DT::Float), {{0, 0}, {1, 0}});
         },
         false},
        {"camera near plane set", EntityType::Camera,
         [](Animation& a) {
             setKeys<float>(*a.getOrAddCurve("Camera.nearPlane", DT::Float), {{0, 0}, {1, 0.1f}});
         },
         true},
        {"camera lens shift zero", EntityType::Camera,
         [](Animation& a) {
             setKeys<mu::float2>(*a.getOrAddCurve("Camera.lensShift", DT::Float2), {{0, {0, 0}}});
         },
         false},
        {"light color unset", EntityType::Light,
         [](Animation& a) {
             setKeys<mu::float4>(*a.getOrAddCurve("Light.color", DT::Float4),
                                 {{0, {kInf, kInf, kInf, kInf}}});
         },
         false},
        {"light range set", EntityType::Light,
         [](Animation& a) {
             setKeys<float>(*a.getOrAddCurve("Light.range", DT::Float), {{0, kInf}, {1, 5}});
         },
         true},
        // Curves of other kinds are not examined by a transform view.
        {"near plane on a transform", EntityType::Transform,
         [](Animation& a) {
             setKeys<float>(*a.getOrAddCurve("Camera.nearPlane", DT::Float), {{0, 0}});
         },
         true},
        {"blend shape constant", EntityType::Mesh,
         [](Animation& a) {
             setKeys<float>(*a.getOrAddCurve("Mesh.blendShape.x", DT::Float), {{0, 0}, {1, 0}});
         },
         true},
        // A curve of the right name and another type is not bound and so not tested.
        {"translation of another type", EntityType::Transform,
         [](Animation& a) {
             setKeys<float>(*a.getOrAddCurve("Transform.translation", DT::Float), {{0, kInf}});
         },
         true},
        // No view for an unknown kind; only curves without keys go.
        {"no kind, keys", EntityType::Unknown,
         [](Animation& a) {
             setKeys<F3>(*a.getOrAddCurve("Transform.translation", DT::Float3),
                         {{0, {kInf, kInf, kInf}}});
         },
         true},
        {"no kind, no keys", EntityType::Unknown,
         [](Animation& a) { a.getOrAddCurve("Transform.translation", DT::Float3); }, false},
    };
    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto anim = Animation::create();
        anim->entity_type = c.kind;
        c.fill(*anim);
        Animation::validate(anim);
        EXPECT_EQ(anim->curves.size(), c.kept ? 1u : 0u);
    }
}

TEST(AnimationValidate, BindsWhatThereIsAndLeavesPointsAsTransform) {
    auto anim = Animation::create();
    anim->entity_type = EntityType::Points;
    setKeys<mu::float3>(*anim->getOrAddCurve("Transform.translation", DT::Float3),
                        {{0, {1, 2, 3}}});
    Animation::validate(anim);
    EXPECT_EQ(anim->entity_type, EntityType::Transform);
    EXPECT_EQ(anim->curves.size(), 1u);
    Animation::validate(nullptr);
}

TEST(AnimationValidate, FullCameraSetKeepsOnlyAnimatedCurves) {
    auto camera = CameraAnimation::create();
    setKeys<mu::float3>(*camera->translation.curve(), {{0, {0, 0, 0}}, {1, {1, 0, 0}}});
    setKeys<float>(*camera->field_of_view.curve(), {{0, 60}});
    setKeys<float>(*camera->far_plane.curve(), {{0, 0}});
    setKeys<int32_t>(*camera->visible.curve(), {{0, 1}, {1, 0}});
    std::shared_ptr<Animation> host = camera->host;
    camera.reset();
    Animation::validate(host);
    EXPECT_EQ(namesOf(*host),
              (std::vector<std::string>{"Camera.fieldOfView", "Transform.translation",
                                        "Transform.visible"}));
    EXPECT_EQ(host->entity_type, EntityType::Camera);
}

}  // namespace
}  // namespace ms
