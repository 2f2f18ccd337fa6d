/*
 * Checks the animation clip's binary form against a fixed byte sequence, and reads it back through
 * both the generic asset factory and the clip's own create, from each input kind the parameter
 * picks. Inputs that are cut short, or that have one word overwritten, must leave the stream
 * failed and the clip without animations. Further tests cover the state of a new, cleared and
 * pool-reused clip, which animations addAnimation keeps, the pruning of empty animations, and what
 * the hash and checksum do and do not cover.
 */
#include "ms/animation_clip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "ms/file_asset.h"
#include "ms/pool.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::Input;
using test::makeInput;
using test::written;
using DT = AnimationCurve::DataType;

// Every TEST_P below runs once with a memory input and once with a plain stream.
class ClipInput : public ::testing::TestWithParam<Input> {};

INSTANTIATE_TEST_SUITE_P(Inputs, ClipInput, ::testing::Values(Input::Memory, Input::Plain),
                         [](const auto& info) { return test::inputName(info.param); });

// python3: s = lambda t: struct.pack('<I', len(t)) + t + b'\0' * (-len(t) % 4);
// struct.pack('<i', 2) + s(b'clip') + struct.pack('<ifI', 3, 24.0, 1)
// + struct.pack('<i', 1) + s(b'/a') + struct.pack('<I', 1)
// + s(b't') + struct.pack('<I', 16) + struct.pack('<4f', 2, 1, 2, 3) + struct.pack('<iI', 4, 3)
const Bytes kClipBytes = {
    0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x63, 0x6c, 0x69, 0x70, 0x03, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xc0, 0x41, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x2f, 0x61, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x74, 0x00, 0x00, 0x00,
    0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40,
    0x00, 0x00, 0x40, 0x40, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
};

// Builds the clip that kClipBytes encodes, so that writing it must give exactly those bytes.
std::shared_ptr<AnimationClip> makeClip() {
    auto clip = AnimationClip::create();
    clip->name = "clip";
    clip->id = 3;
    clip->frame_rate = 24.0f;
    auto anim = Animation::create();
    anim->entity_type = EntityType::Transform;
    anim->path = "/a";
    auto curve = anim->getOrAddCurve("t", DT::Float3);
    curve->flags = 3;
    const Keyframe<mu::float3> key = {2.0f, {1, 2, 3}};
    // The curve data is the key's raw bytes, a time followed by three floats, which makes up the
    // 16 that kClipBytes gives as the key byte count.
    curve->data.assign(reinterpret_cast<const char*>(&key), sizeof(key));
    clip->addAnimation(anim);
    return clip;
}

TEST_P(ClipInput, BytesAndRoundTripThroughTheFactory) {
    auto clip = makeClip();
    EXPECT_EQ(written([&](std::ostream& os) { clip->serialize(os); }), kClipBytes);

    auto is = makeInput(GetParam(), kClipBytes);
    // The factory first reads the leading type word (2) and then the clip; consumedAll shows that
    // no byte was left over.
    std::shared_ptr<Asset> asset = Asset::create(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    ASSERT_EQ(asset->getType(), AssetType::AnimationClip);
    auto read = std::dynamic_pointer_cast<AnimationClip>(asset);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "clip");
    EXPECT_EQ(read->id, 3);
    EXPECT_EQ(read->frame_rate, 24.0f);
    ASSERT_EQ(read->animations.size(), 1u);
    const Animation& anim = *read->animations[0];
    EXPECT_EQ(anim.entity_type, EntityType::Transform);
    EXPECT_EQ(anim.path, "/a");
    ASSERT_EQ(anim.curves.size(), 1u);
    EXPECT_EQ(anim.curves[0]->data_type, DT::Float3);
    // The curve data is expected to share the input's buffer only when it is read from a memory
    // input.
    EXPECT_EQ(anim.curves[0]->data.is_shared(), GetParam() == Input::Memory);
    EXPECT_EQ(written([&](std::ostream& os) { read->serialize(os); }), kClipBytes);
    EXPECT_EQ(read->hash(), clip->hash());
    EXPECT_EQ(read->checksum(), clip->checksum());
}

TEST_P(ClipInput, TypedCreateReadsAClipAndRefusesOtherAssets) {
    auto is = makeInput(GetParam(), kClipBytes);
    EXPECT_EQ(AnimationClip::create(*is)->frame_rate, 24.0f);

    auto file = FileAsset::create();
    auto other = makeInput(GetParam(), written([&](std::ostream& os) { file->serialize(os); }));
    // A file asset's bytes start with another type word, so the typed create must throw instead of
    // reading them.
    EXPECT_THROW(AnimationClip::create(*other), std::runtime_error);
}

TEST_P(ClipInput, ReadingReplacesTheAnimationsOfAUsedClip) {
    auto clip = AnimationClip::create();
    clip->frame_rate = 60.0f;
    for (int i = 0; i < 3; ++i) clip->addAnimation(Animation::create());
    // Skipping the first 4 bytes drops the type word, which deserialize does not read; the three
    // earlier animations and the 60 fps must all be replaced.
    auto is = makeInput(GetParam(), Bytes(kClipBytes.begin() + 4, kClipBytes.end()));
    clip->deserialize(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(clip->frame_rate, 24.0f);
    ASSERT_EQ(clip->animations.size(), 1u);
    EXPECT_EQ(clip->animations[0]->path, "/a");
}

TEST_P(ClipInput, TruncatedClipsFailCleanly) {
    // Every prefix, from the type word alone up to one byte short of the whole, must fail.
    for (size_t n = 4; n < kClipBytes.size(); ++n) {
        SCOPED_TRACE(n);
        auto is = makeInput(GetParam(), Bytes(kClipBytes.begin(), kClipBytes.begin() + n));
        auto clip = AnimationClip::create(*is);
        EXPECT_TRUE(is->fail());
        EXPECT_TRUE(clip->animations.empty());
    }
}

TEST_P(ClipInput, CorruptedClipsFailCleanly) {
    const struct {
        const char* what;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"name length", 4, 0xfffffff0u},
        {"animation count", 20, 0xffffffffu},
        {"animation count one more", 20, 2},
        {"entity kind 6", 24, 6},
        {"entity kind -1", 24, 0xffffffffu},
        {"path length", 28, 0x7fffffffu},
        {"curve count", 36, 0x40000000u},
        {"curve name length", 40, 0xfffffffdu},
        {"key byte count", 48, 0xfffffff0u},
        {"key byte count, partial key", 48, 12},
        {"value type 7", 68, 7},
        {"value type -2", 68, 0xfffffffeu},
    };
    // The offsets follow the layout of kClipBytes: 20 is the animation count, 48 the key byte
    // count and 68 the value type. Setting offset 20 to 2, for example, claims a second animation
    // that the bytes never hold.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = kClipBytes;
        std::memcpy(bytes.data() + c.offset, &c.value, 4);
        auto is = makeInput(GetParam(), bytes);
        auto clip = AnimationClip::create(*is);
        EXPECT_TRUE(is->fail());
        EXPECT_TRUE(clip->animations.empty());
    }
}

TEST(AnimationClip, NewAndClearedState) {
    // A clip from the pool may be a recycled one with another test's frame rate.
    const AnimationClip constructed;
    // A directly constructed clip starts at 30 fps with id -1 and no animations.
    EXPECT_EQ(constructed.frame_rate, 30.0f);
    EXPECT_EQ(constructed.id, -1);
    EXPECT_TRUE(constructed.empty());
    auto clip = AnimationClip::create();
    EXPECT_EQ(clip->getType(), AssetType::AnimationClip);
    EXPECT_EQ(clip->id, -1);
    EXPECT_TRUE(clip->empty());

    clip->name = "walk";
    clip->id = 8;
    clip->frame_rate = 24.0f;
    auto kept = Animation::create();
    for (int i = 0; i < 3; ++i) clip->addAnimation(i == 0 ? kept : Animation::create());
    clip->clear();
    // Clearing drops the name, the id and the animations, but the frame rate of 24 stays.
    EXPECT_EQ(clip->frame_rate, 24.0f);
    EXPECT_TRUE(clip->empty());
    EXPECT_TRUE(clip->name.empty());
    EXPECT_EQ(clip->id, -1);
    EXPECT_EQ(kept.use_count(), 1);  // the clip let go of it

    // The pool hands the clip back with the frame rate it had.
    AnimationClip* raw = clip.get();
    clip.reset();
    auto again = AnimationClip::create();
    // The frame-rate check means something only because create reused the very object that was
    // just released.
    ASSERT_EQ(again.get(), raw);
    EXPECT_EQ(again->frame_rate, 24.0f);
}

TEST(AnimationClip, AddAnimationIgnoresEmptyPointersAndViews) {
    auto clip = AnimationClip::create();
    // Empty pointers, whatever their type, are ignored.
    clip->addAnimation(std::shared_ptr<Animation>());
    clip->addAnimation(std::shared_ptr<TransformAnimation>());
    auto hostless = TransformAnimation::create();
    hostless->host.reset();
    // A transform animation without a host adds nothing.
    clip->addAnimation(hostless);
    EXPECT_TRUE(clip->empty());

    auto view = CameraAnimation::create();
    clip->addAnimation(view);
    ASSERT_EQ(clip->animations.size(), 1u);
    // A view animation is stored as its host Animation, not as the view.
    EXPECT_EQ(clip->animations[0], view->host);
}

TEST(AnimationClip, ClearEmptyAnimationsKeepsTheOrderOfTheRest) {
    auto clip = AnimationClip::create();
    auto a = Animation::create();
    a->getOrAddCurve("x", DT::Float);
    a->getOrAddCurve("y", DT::Float);
    auto b = Animation::create();
    auto c = Animation::create();
    c->getOrAddCurve("z", DT::Float);
    for (const auto& anim : {a, b, c}) clip->addAnimation(anim);
    // Only b has no curves, so only b goes; a and c keep their order.
    clip->clearEmptyAnimations();
    ASSERT_EQ(clip->animations.size(), 2u);
    EXPECT_EQ(clip->animations[0], a);
    EXPECT_EQ(clip->animations[1], c);
}

TEST(AnimationClip, HashAndChecksumSumEveryCurve) {
    auto clip = AnimationClip::create();
    EXPECT_EQ(clip->hash(), 0u);
    EXPECT_EQ(clip->checksum(), 0u);

    // Four keyless curves: python3: sum of the whole little-endian words of each name
    // ("Transform.rotation", ".scale", ".translation", ".visible") + flags (2+6+3+8)
    // + types (6+4+4+1).
    clip->addAnimation(TransformAnimation::create());
    EXPECT_EQ(clip->checksum(), 0x6e3c6ca9bull);
    // Keys are all the hash covers, and these curves have none.
    EXPECT_EQ(clip->hash(), 0u);

    // Plus curve "t" of the golden clip: python3: words of struct.pack('<4f', 2, 1, 2, 3)
    // + 3 + 4 (the one-byte name has no whole word); hash the last 8 key bytes.
    clip->addAnimation(makeClip()->animations[0]);
    // The key words 0x40000000 + 0x3f800000 + 0x40000000 + 0x40400000 add up to 0xffc00000, and
    // flags 3 plus type 4 make 0xffc00007.
    EXPECT_EQ(clip->checksum(), 0x6e3c6ca9bull + 0xffc00007ull);
    // The last 8 key bytes are the floats 2 and 3, which read as one little-endian 64-bit word
    // give 0x4040000040000000.
    EXPECT_EQ(clip->hash(), 0x4040000040000000ull);

    // Neither covers the frame rate, paths or entity kinds.
    clip->frame_rate = 12.0f;
    clip->animations[1]->path = "/other";
    clip->animations[1]->entity_type = EntityType::Light;
    // The checksum stays as it was after the frame rate, path and entity kind change.
    EXPECT_EQ(clip->checksum(), 0x6e3c6ca9bull + 0xffc00007ull);
}

}  // namespace
}  // namespace ms
