// The factory that reads an asset of any class: the one place that knows every class.
#include <stdexcept>

#include "ms/animation_clip.h"
#include "ms/asset.h"
#include "ms/audio.h"
#include "ms/file_asset.h"
#include "ms/material.h"
#include "ms/texture.h"
#include "ms/wire.h"

namespace ms {

namespace {

// A cleared asset of the class with this wire tag, or null when the factory knows no
// such class. A new class adds one case here.
std::shared_ptr<Asset> createOfType(int32_t tag) {
    switch (static_cast<AssetType>(tag)) {
        case AssetType::File:
            return FileAsset::create();
        case AssetType::AnimationClip:
            return AnimationClip::create();
        case AssetType::Texture:
            return Texture::create();
        case AssetType::Material:
            return Material::create();
        case AssetType::Audio:
            return Audio::create();
        default:
            return nullptr;
    }
}

}  // namespace

std::shared_ptr<Asset> Asset::create(std::istream& is) {
    // A tag that cannot be read counts as unknown, never as whatever the variable held.
    int32_t tag = 0;
    readValue(is, tag);
    std::shared_ptr<Asset> asset = createOfType(tag);
    if (!asset)
        throw std::runtime_error("Asset::create() failed");
    asset->deserialize(is);
    return asset;
}

}  // namespace ms
