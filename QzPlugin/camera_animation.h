// Camera animations for the renderer: named tracks, each a bag of typed parameters
// plus key frames; a key frame is a time plus named curves of five doubles per key
// (value, left tangent time and value, right tangent time and value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "QzPlugin/qz_entity.h"

namespace QzPlugin {

// Objects that write themselves as JSON.
class IJsonable {
public:
    virtual ~IJsonable() = default;
    virtual nlohmann::json toJson() const = 0;
};

class QzAnimationKeyFrame : public IJsonable, public QzEntity {
public:
    explicit QzAnimationKeyFrame(double time) : time_(time) {}
    double getTime() const { return time_; }
    // One curve key: a double parameter of five elements.
    void setCurve(std::u16string_view key, double value, double leftTime, double leftValue,
                  double rightTime, double rightValue);
    // n curve keys from n groups of five doubles.
    void setCurves(std::u16string_view key, const double* groups, size_t n);
    // {"T": time, key: [{"LT","LV","RT","RV","V"}, ...] per double parameter}; a trailing
    // incomplete group is left out.
    nlohmann::json toJson() const override;

private:
    double time_;
};

class QzAnimationEntity : public IJsonable, public QzEntity {
public:
    // Appends a key frame with the time and returns its index; -1 for a NaN time, which
    // would leave the order of key frames undefined.
    int32_t addKeyFrame(double time);
    // Index of the first key frame within the double epsilon of the time; -1 for none.
    int32_t findKeyFrame(double time) const;
    // Removes the key frame; an index out of range does nothing.
    void removeKeyFrame(int32_t index);
    void clearKeyFrames() { keyFrames_.clear(); }
    // Clears the parameters of that key frame; an index out of range does nothing.
    void clearKeyFrameParams(int32_t index);
    // Ascending time; the order of equal times is not kept.
    void sortKeyFrames();
    int32_t keyFrameCount() const { return int32_t(keyFrames_.size()); }
    // Null for an index out of range.
    QzAnimationKeyFrame* keyFrame(int32_t index);
    std::vector<QzAnimationKeyFrame>& keyFrames() { return keyFrames_; }
    // The parameters (numbers, arrays of numbers, texts) and "FrameData" with the key
    // frames in stored order.
    nlohmann::json toJson() const override;

private:
    std::vector<QzAnimationKeyFrame> keyFrames_;
};

}  // namespace QzPlugin
