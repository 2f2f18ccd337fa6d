#include "QzPlugin/camera_animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QzPlugin/qz_sync.h"
#include "QzPlugin/text_conversion.h"

namespace QzPlugin {
namespace {

constexpr int32_t kTrack = QzSync::CameraTrack;

TEST(CameraAnimation, DocumentOfOneTrack) {
    QzSync link;
    link.addCameraAnimation(u"Cam1");
    ASSERT_EQ(link.addKeyFrame(kTrack, u"Cam1", 2.0), 0);
    const double key[5] = {35, 1.5, 35, 2.5, 35};
    link.setKeyFrameCurves(kTrack, u"Cam1", u"FocalLength", 0, key, 1);
    // Written out by hand and checked with python3 json.dumps(sort_keys, compact).
    EXPECT_EQ(toUtf8(link.buildCameraAnimationsJson()),
              R"({"CameraAnimations":[{"FrameData":[{"FocalLength":[{"LT":1.5,"LV":35.0,)"
              R"("RT":2.5,"RV":35.0,"V":35.0}],"T":2.0}],"Name":"Cam1"}]})");

    link.clearCameraAnimations();
    EXPECT_EQ(toUtf8(link.buildCameraAnimationsJson()), R"({"CameraAnimations":[]})");
}

TEST(CameraAnimation, TrackParametersAndEmptyFrames) {
    QzSync link;
    link.addCameraAnimation(u"T");
    link.setEntityInt(kTrack, u"T", u"Loop", 1);
    const float pair[2] = {0.5f, 2.0f};
    link.setEntityFloats(kTrack, u"T", u"Range", pair, 2);
    link.setEntityFloats(kTrack, u"T", u"None", pair, 0);
    EXPECT_EQ(toUtf8(link.buildCameraAnimationsJson()),
              R"({"CameraAnimations":[{"FrameData":[],"Loop":1,"Name":"T","Range":[0.5,2.0]}]})");
}

TEST(CameraAnimation, KeyFramesByIndexAndTime) {
    QzSync link;
    link.addCameraAnimation(u"T");
    EXPECT_EQ(link.addKeyFrame(kTrack, u"T", 0.25), 0);
    EXPECT_EQ(link.addKeyFrame(kTrack, u"T", 0.5), 1);
    EXPECT_EQ(link.addKeyFrame(kTrack, u"T", 0.75), 2);
    EXPECT_EQ(link.findKeyFrame(kTrack, u"T", 0.25), 0);
    EXPECT_EQ(link.findKeyFrame(kTrack, u"T", 0.5), 1);
    EXPECT_EQ(link.findKeyFrame(kTrack, u"T", 0.6), -1);
    // Within the double epsilon of 0.5 is the same time; a step of 2^-51 is not.
    EXPECT_EQ(link.findKeyFrame(kTrack, u"T", 0.5 + std::ldexp(1.0, -53)), 1);
    EXPECT_EQ(link.findKeyFrame(kTrack, u"T", 0.5 + std::ldexp(1.0, -51)), -1);

    link.removeKeyFrame(kTrack, u"T", 0);
    QzAnimationEntity* track = link.findCameraAnimation(kTrack, u"T");
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->keyFrameCount(), 2);
    EXPECT_EQ(track->keyFrame(0)->getTime(), 0.5);
    EXPECT_EQ(track->keyFrame(1)->getTime(), 0.75);
    for (int32_t index : {-1, 2, 100}) link.removeKeyFrame(kTrack, u"T", index);
    EXPECT_EQ(track->keyFrameCount(), 2);
}

// A NaN time would make the order of key frames undefined: it is refused.
TEST(CameraAnimation, NanTimeIsRefused) {
    QzSync link;
    link.addCameraAnimation(u"T");
    EXPECT_EQ(link.addKeyFrame(kTrack, u"T", std::numeric_limits<double>::quiet_NaN()), -1);
    QzAnimationEntity* track = link.findCameraAnimation(kTrack, u"T");
    EXPECT_EQ(track->keyFrameCount(), 0);

    for (double time : {3.0, -1.0, std::numeric_limits<double>::infinity(), 0.0})
        track->addKeyFrame(time);
    track->sortKeyFrames();
    const double expected[] = {-1.0, 0.0, 3.0, std::numeric_limits<double>::infinity()};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(track->keyFrame(i)->getTime(), expected[i]);
}

TEST(CameraAnimation, RefusedWithoutTrackOrWithAnotherKind) {
    QzSync link;
    link.addCameraAnimation(u"T");
    struct Case {
        int32_t kind;
        const char16_t* name;
    };
    for (const Case& c : {Case{QzSync::Light, u"T"}, Case{QzSync::ParamSetB, u"T"},
                          Case{kTrack, u"Other"}, Case{7, u"T"}}) {
        EXPECT_EQ(link.addKeyFrame(c.kind, c.name, 1.0), -1);
        EXPECT_EQ(link.findKeyFrame(c.kind, c.name, 1.0), -1);
    }
    EXPECT_EQ(link.findCameraAnimation(kTrack, u"T")->keyFrameCount(), 0);
}

TEST(CameraAnimation, CurvesAndKeyFrameParameters) {
    QzSync link;
    link.addCameraAnimation(u"T");
    link.addKeyFrame(kTrack, u"T", 0.0);
    link.addKeyFrame(kTrack, u"T", 1.0);
    const double keys[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    link.setKeyFrameCurves(kTrack, u"T", u"A", 0, keys, 1);
    link.setKeyFrameCurves(kTrack, u"T", u"B", 0, keys, 2);
    link.setKeyFrameCurves(kTrack, u"T", u"A", 1, keys, 1);
    link.setKeyFrameCurves(kTrack, u"T", u"A", 2, keys, 1);  // no such key frame
    QzAnimationEntity* track = link.findCameraAnimation(kTrack, u"T");
    EXPECT_EQ(track->keyFrame(0)->find(u"A")->elementCount(), 5u);
    EXPECT_EQ(track->keyFrame(0)->find(u"B")->elementCount(), 10u);
    EXPECT_EQ(track->keyFrameCount(), 2);

    link.removeKeyFrameParamAll(kTrack, u"T", u"A");
    EXPECT_EQ(track->keyFrame(0)->find(u"A"), nullptr);
    EXPECT_EQ(track->keyFrame(1)->find(u"A"), nullptr);
    EXPECT_NE(track->keyFrame(0)->find(u"B"), nullptr);
    link.clearAllKeyFrameParams(kTrack, u"T");
    EXPECT_TRUE(track->keyFrame(0)->params().empty());

    // Replacing a track leaves a fresh one holding only its name.
    link.addCameraAnimation(u"T");
    track = link.findCameraAnimation(kTrack, u"T");
    EXPECT_EQ(track->keyFrameCount(), 0);
    EXPECT_EQ(track->params().size(), 1u);
    EXPECT_EQ(track->find(u"Name")->text(), u"T");
}

// One curve key from its five values is the curve of one key from a group of five: the
// same document, with the values in the order value, left time, left value, right time,
// right value. Refused calls (another kind, no such track, an index out of range) change
// nothing.
TEST(CameraAnimation, OneCurveKeyFromFiveValues) {
    QzSync one, group;
    for (QzSync* link : {&one, &group}) {
        link->addCameraAnimation(u"Cam1");
        ASSERT_EQ(link->addKeyFrame(kTrack, u"Cam1", 2.0), 0);
    }
    const double key[5] = {35, 1.5, 34, 2.5, 36};
    const double longer[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    one.setKeyFrameCurves(kTrack, u"Cam1", u"FocalLength", 0, longer, 2);  // replaced below
    one.setKeyFrameCurve(kTrack, u"Cam1", u"FocalLength", 0, 35, 1.5, 34, 2.5, 36);
    group.setKeyFrameCurves(kTrack, u"Cam1", u"FocalLength", 0, key, 1);
    // Written out by hand: keys in byte order, compact.
    const std::string expected =
        R"({"CameraAnimations":[{"FrameData":[{"FocalLength":[{"LT":1.5,"LV":34.0,)"
        R"("RT":2.5,"RV":36.0,"V":35.0}],"T":2.0}],"Name":"Cam1"}]})";
    EXPECT_EQ(toUtf8(one.buildCameraAnimationsJson()), expected);
    EXPECT_EQ(one.buildCameraAnimationsJson(), group.buildCameraAnimationsJson());

    const struct {
        int32_t kind;
        const char16_t* track;
        int32_t index;
    } refused[] = {
        {QzSync::Light, u"Cam1", 0}, {7, u"Cam1", 0},      {kTrack, u"Other", 0},
        {kTrack, u"Cam1", -1},       {kTrack, u"Cam1", 1},
    };
    for (const auto& r : refused) {
        one.setKeyFrameCurve(r.kind, r.track, u"FocalLength", r.index, 1, 2, 3, 4, 5);
        one.setKeyFrameCurve(r.kind, r.track, u"Other", r.index, 1, 2, 3, 4, 5);
        EXPECT_EQ(toUtf8(one.buildCameraAnimationsJson()), expected) << r.kind << " " << r.index;
    }
}

// Clearing one key frame's parameters leaves its time and every other key frame as they
// were; an index out of range, another kind or another track changes nothing.
TEST(CameraAnimation, ClearOneKeyFramesParameters) {
    QzSync link;
    link.addCameraAnimation(u"T");
    const double keys[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(link.addKeyFrame(kTrack, u"T", double(i)), i);
        link.setKeyFrameCurves(kTrack, u"T", u"A", i, keys, 1);
        link.setKeyFrameCurves(kTrack, u"T", u"B", i, keys, 2);
    }
    QzAnimationEntity* track = link.findCameraAnimation(kTrack, u"T");
    ASSERT_NE(track, nullptr);
    const nlohmann::json before = track->toJson();

    for (int32_t index : {-1, 3, 100, std::numeric_limits<int32_t>::min()}) {
        track->clearKeyFrameParams(index);
        link.clearKeyFrameParams(kTrack, u"T", index);
        EXPECT_EQ(track->toJson(), before) << index;
    }
    link.clearKeyFrameParams(QzSync::Light, u"T", 1);
    link.clearKeyFrameParams(kTrack, u"Other", 1);
    EXPECT_EQ(track->toJson(), before);

    // On the track and through the link alike.
    track->clearKeyFrameParams(1);
    link.clearKeyFrameParams(kTrack, u"T", 2);
    const nlohmann::json after = track->toJson();
    ASSERT_EQ(after["FrameData"].size(), 3u);
    EXPECT_EQ(after["FrameData"][0], before["FrameData"][0]);
    EXPECT_EQ(after["FrameData"][1], nlohmann::json({{"T", 1.0}}));
    EXPECT_EQ(after["FrameData"][2], nlohmann::json({{"T", 2.0}}));
    EXPECT_EQ(after["Name"], "T");  // the track's own parameters stay
    EXPECT_EQ(track->keyFrame(1)->getTime(), 1.0);
}

}  // namespace
}  // namespace QzPlugin
