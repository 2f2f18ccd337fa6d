// The asset that carries animations in a scene: a frame rate and one animation per
// animated entity.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "ms/animation.h"
#include "ms/asset.h"

namespace ms {

class AnimationClip : public Asset {
public:
    float frame_rate = 30.0f;  // not reset by clear; reading a clip overwrites it
    // In the order added or read; entries are never null.
    std::vector<std::shared_ptr<Animation>> animations;

    // A clip from the clip pool, returned to it when the last reference goes.
    static std::shared_ptr<AnimationClip> create();
    // The next asset of the stream, which must be a clip (else the factory's error).
    static std::shared_ptr<AnimationClip> create(std::istream& is);

    AssetType getType() const override;
    // Asset part, then float32 frame rate, uint32 animation count and each animation.
    void serialize(std::ostream& os) const override;
    // Every animation entry becomes a fresh pooled animation. A malformed animation
    // list fails the stream and leaves the clip without animations.
    void deserialize(std::istream& is) override;
    // Name emptied, id -1, every animation released; frame_rate kept.
    void clear() override;
    // Sums of hash and checksum over every curve of every animation, modulo 2^64;
    // neither covers the frame rate, paths or entity types.
    uint64_t hash() const override;
    uint64_t checksum() const override;

    // Appends the animation; an empty pointer is ignored.
    void addAnimation(const std::shared_ptr<Animation>& animation);
    // Appends the view's host; an empty view or host is ignored.
    void addAnimation(const std::shared_ptr<TransformAnimation>& view);
    // Removes the animations without curves, keeping the order of the rest.
    void clearEmptyAnimations();
    // True when there are no animations.
    bool empty() const;
};

}  // namespace ms
