// An opaque file carried as an asset: the raw bytes of one file.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "ms/asset.h"
#include "mu/aligned_vector.h"

namespace ms {

class FileAsset : public Asset {
public:
    // The file's bytes: owned 64-byte aligned storage, or a view into the buffer of the
    // mu::MemoryStream the asset was read from (copied on the first write through it).
    mu::SharedAlignedVector<char> data;

    // A cleared file asset from its pool, returned to it when the last reference goes.
    static std::shared_ptr<FileAsset> create();
    // The next asset of the stream, which must be a file asset (else the factory's error).
    static std::shared_ptr<FileAsset> create(std::istream& is);

    AssetType getType() const override;
    // Asset part, then data as a byte array.
    void serialize(std::ostream& os) const override;
    void deserialize(std::istream& is) override;
    void clear() override;
    // The last 8 data bytes as a little-endian uint64 (0 below 8 bytes).
    uint64_t hash() const override;
    // mu::ChecksumBytes of data.
    uint64_t checksum() const override;

    // data = the file's bytes, name = the path's file-name part; id kept. False for a null
    // path, a missing or unreadable file or one over 4 GiB - 1 bytes; only data may then
    // have changed (emptied by a failed read).
    bool loadFromFile(const char* path);
    // Writes data as the whole file; false for a null path or a failed write.
    bool saveToFile(const char* path) const;
};

}  // namespace ms
