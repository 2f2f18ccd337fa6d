/*
 * Holds one instance record and moves it between memory, the wire and its pool. Copies rebuild the
 * matrix array through assign, so the copy owns its elements. Moves hand the storage over and
 * explicitly empty the source's strings. serialize and deserialize use the same field order, and
 * clear keeps owned matrix storage for the pooled record's next use.
 */
#include "ms/instance_info.h"

#include <utility>

#include "ms/pool.h"
#include "ms/wire.h"

namespace ms {

// Members are default-constructed first, so the assignment fills an empty array and can never take
// the self-assignment branch.
InstanceInfo::InstanceInfo(const InstanceInfo& other) {
    *this = other;
}

InstanceInfo& InstanceInfo::operator=(const InstanceInfo& other) {
    if (this != &other) {
        path = other.path;
        path_b = other.path_b;
        // Copying from the pointer and the count, rather than assigning the array, is what gives
        // the copy elements of its own.
        transforms.assign(other.transforms.data(), other.transforms.size());
    }
    return *this;
}

InstanceInfo::InstanceInfo(InstanceInfo&& other) noexcept
    : path(std::move(other.path)),
      path_b(std::move(other.path_b)),
      transforms(std::move(other.transforms)) {
    // A moved-from std::string is only guaranteed valid, not empty, so both strings are cleared
    // explicitly.
    other.path.clear();
    other.path_b.clear();
}

InstanceInfo& InstanceInfo::operator=(InstanceInfo&& other) noexcept {
    if (this != &other) {
        path = std::move(other.path);
        path_b = std::move(other.path_b);
        other.path.clear();
        other.path_b.clear();
        // The arrays are swapped rather than moved, so other ends up holding this record's former
        // matrices and any owned storage stays alive with it.
        std::swap(transforms, other.transforms);
    }
    return *this;
}

std::shared_ptr<InstanceInfo> InstanceInfo::create() {
    return createPooled<InstanceInfo>();
}

std::shared_ptr<InstanceInfo> InstanceInfo::create(std::istream& is) {
    // Starts from a cleared pooled record. A failed read is not reported here, so the caller must
    // check the stream.
    std::shared_ptr<InstanceInfo> info = create();
    info->deserialize(is);
    return info;
}

void InstanceInfo::serialize(std::ostream& os) const {
    writeString(os, path);
    writeString(os, path_b);
    writeArray(os, transforms);
}

void InstanceInfo::deserialize(std::istream& is) {
    readString(is, path);
    readString(is, path_b);
    readArray(is, transforms);
}

void InstanceInfo::clear() {
    path.clear();
    path_b.clear();
    transforms.resize_discard(0);  // a view is dropped, owned storage kept
}

uint64_t InstanceInfo::hash() const {
    return 0;
}

Identifier InstanceInfo::getIdentifier() const {
    return Identifier(path, -1);
}

}  // namespace ms
