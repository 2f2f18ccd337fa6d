/*
 * Carries one file's raw bytes as a pooled asset. Its wire form is the common asset part followed
 * by the byte array, and hashing, checksumming and disk reads and writes all work directly on
 * data.
 */
#include "ms/file_asset.h"

#include "ms/array_delta.h"
#include "ms/pool.h"
#include "ms/wire.h"
#include "mu/kernels/checksum.h"

namespace ms {

std::shared_ptr<FileAsset> FileAsset::create() {
    return createPooled<FileAsset>();
}

std::shared_ptr<FileAsset> FileAsset::create(std::istream& is) {
    return createAs<FileAsset>(is);
}

AssetType FileAsset::getType() const {
    return AssetType::File;
}

void FileAsset::serialize(std::ostream& os) const {
    Asset::serialize(os);
    writeArray(os, data);
}

void FileAsset::deserialize(std::istream& is) {
    Asset::deserialize(is);
    readArray(is, data);
}

void FileAsset::clear() {
    Asset::clear();
    releasePayload(data);
}

uint64_t FileAsset::hash() const {
    // Two payloads whose last 8 bytes match hash the same whatever precedes them; checksum is the
    // value that depends on every byte.
    return tailHash(data);
}

uint64_t FileAsset::checksum() const {
    return mu::ChecksumBytes(data.data(), data.size());
}

bool FileAsset::loadFromFile(const char* path) {
    return loadPayload(path, data);
}

bool FileAsset::saveToFile(const char* path) const {
    return savePayload(path, data);
}

}  // namespace ms
