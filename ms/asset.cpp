/*
 * Implements the base asset part: the tag, name and id on the wire, the identity checks, and the
 * file-payload helpers that subclasses call. The tag is written here but read back by the factory
 * before a class is chosen, so deserialize starts at the name.
 */
#include "ms/asset.h"

#include <Poco/File.h>

#include <exception>

#include "ms/file_utils.h"
#include "ms/wire.h"
#include "mu/text.h"

namespace ms {

namespace {

// Size of the file at path, or -1 when it cannot be asked.
int64_t fileSize(const char* path) {
    // Poco::File::getSize throws when the file cannot be queried, and the catch turns that into
    // -1.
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

bool Asset::loadPayload(const char* path, mu::SharedAlignedVector<char>& data) {
    if (!path || !pathExists(path))
        return false;
    // A payload the wire cannot carry is refused before anything is read.
    const int64_t size = fileSize(path);
    // A 5 GiB file, for example, exceeds UINT32_MAX bytes and is refused here without being read.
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
    // Assigning a new empty vector, rather than calling clear, also gives up the capacity the
    // array owns.
    data = mu::SharedAlignedVector<char>();
}

}  // namespace ms
