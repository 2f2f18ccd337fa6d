/*
 * Key frames store each curve as a double parameter whose elements come in groups of five: value,
 * left time, left value, right time, right value. setCurve and setCurves write these groups
 * through setDoubles, and toJson reads them back one group at a time. The animation entity owns
 * its key frames by value in a vector, so an index or pointer from addKeyFrame, findKeyFrame or
 * keyFrame may stop matching its frame after a removal, a sort or a later append. The entity's
 * toJson writes its own parameters through paramJson, then each key frame's JSON in stored order.
 */
#include "QzPlugin/camera_animation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "QzPlugin/sync_entity.h"
#include "QzPlugin/text_conversion.h"

namespace QzPlugin {

void QzAnimationKeyFrame::setCurve(std::u16string_view key, double value, double leftTime,
                                   double leftValue, double rightTime, double rightValue) {
    const double group[5] = {value, leftTime, leftValue, rightTime, rightValue};
    setDoubles(key, group, 5);
}

void QzAnimationKeyFrame::setCurves(std::u16string_view key, const double* groups, size_t n) {
    // A null array stores zero elements whatever n is; otherwise n groups give n * 5 doubles, so 3
    // groups store 15.
    setDoubles(key, groups, groups ? n * 5 : 0);
}

nlohmann::json QzAnimationKeyFrame::toJson() const {
    nlohmann::json result = nlohmann::json::object();
    result["T"] = time_;
    for (const auto& [hash, param] : params()) {
        // Parameters of any other type are left out of a key frame's JSON.
        if (param.type != typeDouble)
            continue;
        nlohmann::json keys = nlohmann::json::array();
        // Integer division drops a trailing partial group: 12 elements give 2 groups, and the last
        // 2 doubles are not written.
        const size_t groups = param.elementCount() / 5;
        for (size_t g = 0; g < groups; ++g) {
            const size_t i = g * 5;
            keys.push_back({{"V", param.doubleAt(i)},
                            {"LT", param.doubleAt(i + 1)},
                            {"LV", param.doubleAt(i + 2)},
                            {"RT", param.doubleAt(i + 3)},
                            {"RV", param.doubleAt(i + 4)}});
        }
        result[toUtf8(param.name)] = std::move(keys);
    }
    return result;
}

int32_t QzAnimationEntity::addKeyFrame(double time) {
    if (std::isnan(time))
        return -1;
    keyFrames_.emplace_back(time);
    return int32_t(keyFrames_.size() - 1);
}

int32_t QzAnimationEntity::findKeyFrame(double time) const {
    for (size_t i = 0; i < keyFrames_.size(); ++i)
        if (std::abs(keyFrames_[i].getTime() - time) < std::numeric_limits<double>::epsilon())
            return int32_t(i);
    return -1;
}

void QzAnimationEntity::removeKeyFrame(int32_t index) {
    if (index >= 0 && index < keyFrameCount())
        keyFrames_.erase(keyFrames_.begin() + index);
}

void QzAnimationEntity::clearKeyFrameParams(int32_t index) {
    if (QzAnimationKeyFrame* frame = keyFrame(index))
        frame->clear();
}

void QzAnimationEntity::sortKeyFrames() {
    std::sort(keyFrames_.begin(), keyFrames_.end(),
              [](const QzAnimationKeyFrame& a, const QzAnimationKeyFrame& b) {
                  return a.getTime() < b.getTime();
              });
}

QzAnimationKeyFrame* QzAnimationEntity::keyFrame(int32_t index) {
    return index >= 0 && index < keyFrameCount() ? &keyFrames_[size_t(index)] : nullptr;
}

nlohmann::json QzAnimationEntity::toJson() const {
    nlohmann::json result = nlohmann::json::object();
    for (const auto& [hash, param] : params()) {
        nlohmann::json value = paramJson(param);
        // A null result from paramJson leaves that parameter out of the object.
        if (!value.is_null())
            result[toUtf8(param.name)] = std::move(value);
    }
    nlohmann::json frames = nlohmann::json::array();
    for (const QzAnimationKeyFrame& frame : keyFrames_) frames.push_back(frame.toJson());
    result["FrameData"] = std::move(frames);
    return result;
}

}  // namespace QzPlugin
