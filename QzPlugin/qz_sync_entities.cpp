// The link's parameter entities by kind and its camera tracks.
#include <nlohmann/json.hpp>

#include "QzPlugin/qz_sync.h"
#include "QzPlugin/renderer_channel.h"
#include "QzPlugin/text_conversion.h"

namespace QzPlugin {
namespace {

// Returns a raw pointer into a map that keeps ownership, or null when the name is absent; the
// pointer stays valid only while that entry stays in the map, which removeCameraAnimation and
// sendCameraAnimations end.
template <class Map>
auto* findIn(Map& map, const std::u16string& name) {
    const auto it = map.find(name);
    return it == map.end() ? nullptr : it->second.get();
}

}  // namespace

// Camera tracks are themselves the parameter entity, while every other kind yields the
// parameters() of the entity found by entityOfKind. An unknown kind or name gives null, so each
// setter below does nothing for it.
QzEntity* QzSync::selectEntity(int32_t kind, const std::u16string& name) {
    if (kind == CameraTrack)
        return findIn(cameraTracks_, name);
    SyncEntity* entity = entityOfKind(kind, name);
    return entity ? &entity->parameters() : nullptr;
}

void QzSync::setEntityInt(int32_t kind, const std::u16string& name, const std::u16string& key,
                          int32_t value) {
    if (QzEntity* entity = selectEntity(kind, name))
        entity->setInt(key, value);
}

void QzSync::setEntityFloat(int32_t kind, const std::u16string& name, const std::u16string& key,
                            float value) {
    if (QzEntity* entity = selectEntity(kind, name))
        entity->setFloat(key, value);
}

void QzSync::setEntityFloats(int32_t kind, const std::u16string& name, const std::u16string& key,
                             const float* values, size_t count) {
    if (QzEntity* entity = selectEntity(kind, name))
        entity->setFloats(key, values, count);
}

// The count is passed through unchanged, so the caller decides whether it covers a terminating
// null.
void QzSync::setEntityString(int32_t kind, const std::u16string& name, const std::u16string& key,
                             const char16_t* text, size_t count) {
    if (QzEntity* entity = selectEntity(kind, name))
        entity->setString(key, text, count);
}

// Re-adding an existing name replaces the track with a fresh one and drops its key frames. "Name"
// is stored with size() + 1 characters, which includes the null that c_str() supplies; u"Cam"
// gives a count of 4.
void QzSync::addCameraAnimation(const std::u16string& name) {
    auto track = std::make_unique<QzAnimationEntity>();
    track->setString(u"Name", name.c_str(), name.size() + 1);
    cameraTracks_[name] = std::move(track);
}

void QzSync::removeCameraAnimation(const std::u16string& name) {
    cameraTracks_.erase(name);
}

// Only kind CameraTrack is looked up, and any other kind gives null. Every key-frame operation
// therefore does nothing for other kinds, and addKeyFrame and findKeyFrame return -1 for them.
QzAnimationEntity* QzSync::findCameraAnimation(int32_t kind, const std::u16string& name) {
    return kind == CameraTrack ? findIn(cameraTracks_, name) : nullptr;
}

// A result of -1 means a wrong kind or an unknown track; any other value is the track's own
// addKeyFrame result.
int32_t QzSync::addKeyFrame(int32_t kind, const std::u16string& name, double time) {
    QzAnimationEntity* track = findCameraAnimation(kind, name);
    return track ? track->addKeyFrame(time) : -1;
}

int32_t QzSync::findKeyFrame(int32_t kind, const std::u16string& name, double time) {
    QzAnimationEntity* track = findCameraAnimation(kind, name);
    return track ? track->findKeyFrame(time) : -1;
}

void QzSync::removeKeyFrame(int32_t kind, const std::u16string& name, int32_t index) {
    if (QzAnimationEntity* track = findCameraAnimation(kind, name))
        track->removeKeyFrame(index);
}

void QzSync::clearKeyFrames(int32_t kind, const std::u16string& name) {
    if (QzAnimationEntity* track = findCameraAnimation(kind, name))
        track->clearKeyFrames();
}

// keyFrame(index) gives null for an index the track does not hold, and then nothing is set.
void QzSync::setKeyFrameCurve(int32_t kind, const std::u16string& name, const std::u16string& key,
                              int32_t index, double value, double leftTime, double leftValue,
                              double rightTime, double rightValue) {
    if (QzAnimationEntity* track = findCameraAnimation(kind, name))
        if (QzAnimationKeyFrame* frame = track->keyFrame(index))
            frame->setCurve(key, value, leftTime, leftValue, rightTime, rightValue);
}

// The group array and its count go to the frame unchanged, and the frame's setCurves decides how
// many doubles form a group.
void QzSync::setKeyFrameCurves(int32_t kind, const std::u16string& name, const std::u16string& key,
                               int32_t index, const double* groups, size_t n) {
    if (QzAnimationEntity* track = findCameraAnimation(kind, name))
        if (QzAnimationKeyFrame* frame = track->keyFrame(index))
            frame->setCurves(key, groups, n);
}

void QzSync::clearKeyFrameParams(int32_t kind, const std::u16string& name, int32_t index) {
    if (QzAnimationEntity* track = findCameraAnimation(kind, name))
        track->clearKeyFrameParams(index);
}

void QzSync::removeKeyFrameParam(int32_t kind, const std::u16string& name,
                                 const std::u16string& key, int32_t index) {
    if (QzAnimationEntity* track = findCameraAnimation(kind, name))
        if (QzAnimationKeyFrame* frame = track->keyFrame(index))
            frame->removeParam(key);
}

// Empties the parameters of every key frame but keeps the frames and their times, unlike
// clearKeyFrames.
void QzSync::clearAllKeyFrameParams(int32_t kind, const std::u16string& name) {
    if (QzAnimationEntity* track = findCameraAnimation(kind, name))
        for (QzAnimationKeyFrame& frame : track->keyFrames()) frame.clear();
}

void QzSync::removeKeyFrameParamAll(int32_t kind, const std::u16string& name,
                                    const std::u16string& key) {
    if (QzAnimationEntity* track = findCameraAnimation(kind, name))
        for (QzAnimationKeyFrame& frame : track->keyFrames()) frame.removeParam(key);
}

// Produces {"CameraAnimations":[...]} with one entry per track in map order, compact (indent -1).
// The replace error handler turns invalid UTF-8 into replacement characters instead of throwing.
std::u16string QzSync::buildCameraAnimationsJson() const {
    nlohmann::json tracks = nlohmann::json::array();
    for (const auto& [name, track] : cameraTracks_) tracks.push_back(track->toJson());
    const nlohmann::json document = {{"CameraAnimations", std::move(tracks)}};
    return fromUtf8(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Command 18 is followed by the JSON text. The tracks are cleared even when there is no channel,
// so each track set is sent at most once and discarded either way.
void QzSync::sendCameraAnimations() {
    if (channel_) {
        channel_->sendInt32(18);
        channel_->sendWString(buildCameraAnimationsJson());
    }
    cameraTracks_.clear();
}

}  // namespace QzPlugin
