// The common base of every scene asset (opaque file, texture, audio, material,
// animation clip): its identity (name and id), the virtual operations through which
// scenes and the asset manager handle every kind alike, and the factory that reads
// any asset back from a stream by its type tag.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>

#include "ms/identifier.h"
#include "mu/aligned_vector.h"

namespace ms {

// Wire type tag of each asset kind, first on the wire of every asset. The values are
// part of the wire format and never change; no other value is valid.
enum class AssetType : int32_t {
    File = 1,
    AnimationClip = 2,
    Texture = 3,
    Material = 4,
    Audio = 5,
};

// The largest payload a byte array on the wire can carry (its count is a uint32).
inline constexpr uint64_t kMaxWireBytes = UINT32_MAX;

// Assets are held by std::shared_ptr from their class's pool (ms/pool.h) and are never
// deleted directly: the pool's releaser clears them and keeps them for reuse. One thread
// at a time works on an asset.
class Asset {
public:
    std::string name;  // for an asset loaded from a file, the file-name part of its path
    int32_t id = -1;   // identifies the asset on the wire; -1 when it has none

    Asset() = default;
    Asset(const Asset&) = default;
    Asset& operator=(const Asset&) = default;
    virtual ~Asset() = default;

    virtual AssetType getType() const = 0;
    // Writes the whole asset: tag, name, id, then the class part.
    virtual void serialize(std::ostream& os) const;
    // Reads the asset without its tag, which the factory has consumed. Counts and
    // lengths are checked against the input before anything is allocated; damaged input
    // fails the stream and leaves the fields read from then on empty or unchanged.
    virtual void deserialize(std::istream& is);
    // Back to the default state: name emptied, id -1, payload storage released.
    virtual void clear();
    // Cheap change hash summed into the scene hash; 0 for the base.
    virtual uint64_t hash() const;
    // Content checksum that tells the asset manager an asset changed; 0 for the base.
    virtual uint64_t checksum() const;

    // (name, id).
    Identifier getIdentifier() const;
    // With an id (not -1): the identifier's id equals it, names not compared. Without
    // one: the identifier's name equals the asset's name byte for byte.
    bool matches(const Identifier& identifier) const;

    // The factory: reads the int32 tag, takes an asset of that class from its pool and
    // lets it read the rest. Throws std::runtime_error "Asset::create() failed" for a tag
    // of no known class or a tag that cannot be read; nothing is created then.
    static std::shared_ptr<Asset> create(std::istream& is);

protected:
    // Reads one asset with the factory and returns it as a T. Throws the factory's error
    // when the asset read is of another class (it is released).
    template <class T>
    static std::shared_ptr<T> createAs(std::istream& is);

    // Replaces data with the bytes of the file at path and name with the path's file-name
    // part. False, with nothing changed, for a null path, a missing file or one larger than
    // a wire byte array can carry; false, with data empty, when the read itself fails.
    bool loadPayload(const char* path, mu::SharedAlignedVector<char>& data);
    // Writes data as the whole file at path; false for a null path or a failed write.
    static bool savePayload(const char* path, const mu::SharedAlignedVector<char>& data);
    // Empties data and frees the storage it owns (a borrowed view is just dropped).
    static void releasePayload(mu::SharedAlignedVector<char>& data);
};

template <class T>
std::shared_ptr<T> Asset::createAs(std::istream& is) {
    std::shared_ptr<T> asset = std::dynamic_pointer_cast<T>(create(is));
    if (!asset)
        throw std::runtime_error("Asset::create() failed");
    return asset;
}

}  // namespace ms
