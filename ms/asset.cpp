#include "ms/asset.h"

#include <Poco/File.h>

#include <cstring>
#include <exception>
#include <stdexcept>

#include "ms/animation_clip.h"
#include "ms/audio.h"
#include "ms/file_asset.h"
#include "ms/file_utils.h"
#include "ms/material.h"
#include "ms/texture.h"
#include "ms/wire.h"
#include "mu/text.h"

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

// Size of the file at path, or -1 when it cannot be asked.
int64_t fileSize(const char* path) {
    try {
        return static_cast<int64_t>(Poco::File(path).getSize());
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

void Asset::serialize(std::ostream& os) const {
    writeValue(os, static_cast<int32_t>(getType()));
    writeString(os, name);
    writeValue(os, id);
}

void Asset::deserialize(std::istream& is) {
    readString(is, name);
    readValue(is, id);
}

void Asset::clear() {
    name.clear();
    id = -1;
}

uint64_t Asset::hash() const {
    return 0;
}
uint64_t Asset::checksum() const {
    return 0;
}

Identifier Asset::getIdentifier() const {
    return Identifier(name, id);
}

bool Asset::matches(const Identifier& identifier) const {
    return id != -1 ? identifier.id == id : identifier.name == name;
}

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

uint64_t Asset::tailWord(const mu::SharedAlignedVector<char>& data) {
    if (data.size() < 8)
        return 0;
    uint64_t word;
    std::memcpy(&word, data.end() - 8, 8);
    return word;
}

bool Asset::loadPayload(const char* path, mu::SharedAlignedVector<char>& data) {
    if (!path || !pathExists(path))
        return false;
    // A payload the wire cannot carry is refused before anything is read.
    const int64_t size = fileSize(path);
    if (size < 0 || uint64_t(size) > kMaxWireBytes)
        return false;
    if (!readWholeFile(path, data))
        return false;
    name = mu::ExtractFileName(path);
    return true;
}

bool Asset::savePayload(const char* path, const mu::SharedAlignedVector<char>& data) {
    return path && writeWholeFile(path, data);
}

void Asset::releasePayload(mu::SharedAlignedVector<char>& data) {
    data = mu::SharedAlignedVector<char>();
}

}  // namespace ms
