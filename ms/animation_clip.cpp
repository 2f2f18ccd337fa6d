/*
 * Implements the clip asset on top of the base asset part. The frame rate and the counted
 * animation list follow the base fields on the wire, and each change measure adds every
 * animation's value to the base's. The two add overloads and the reader all leave out null
 * entries, and clearEmptyAnimations relies on that when it calls empty() on each one.
 */
#include "ms/animation_clip.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "ms/pool.h"
#include "ms/wire.h"

namespace ms {

std::shared_ptr<AnimationClip> AnimationClip::create() {
    return createPooled<AnimationClip>();
}

std::shared_ptr<AnimationClip> AnimationClip::create(std::istream& is) {
    return createAs<AnimationClip>(is);
}

AssetType AnimationClip::getType() const {
    return AssetType::AnimationClip;
}

void AnimationClip::serialize(std::ostream& os) const {
    Asset::serialize(os);
    writeValue(os, frame_rate);
    // The count goes out as a uint32 ahead of the entries, the layout that readCountedList reads
    // back in deserialize.
    writeValue(os, static_cast<uint32_t>(animations.size()));
    for (const auto& a : animations) a->serialize(os);
}

void AnimationClip::deserialize(std::istream& is) {
    Asset::deserialize(is);
    readValue(is, frame_rate);
    readCountedList(
        is, animations, Animation::kMinWireBytes,
        [](std::istream& s, std::shared_ptr<Animation>& a) { a = Animation::create(s); });
}

void AnimationClip::clear() {
    Asset::clear();
    animations.clear();
}

uint64_t AnimationClip::hash() const {
    uint64_t sum = Asset::hash();
    for (const auto& a : animations) sum += a->hash();
    return sum;
}

uint64_t AnimationClip::checksum() const {
    uint64_t sum = Asset::checksum();
    for (const auto& a : animations) sum += a->checksum();
    return sum;
}

void AnimationClip::addAnimation(const std::shared_ptr<Animation>& animation) {
    if (animation)
        animations.push_back(animation);
}

void AnimationClip::addAnimation(const std::shared_ptr<TransformAnimation>& view) {
    if (view)
        addAnimation(view->host);
}

void AnimationClip::clearEmptyAnimations() {
    std::erase_if(animations, [](const auto& a) { return a->empty(); });
}

bool AnimationClip::empty() const {
    return animations.empty();
}

}  // namespace ms
