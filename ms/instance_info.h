// Instance info: places copies of something named by a path at many positions, one matrix
// per instance. It travels in its own section of a scene; the entities used as instance
// sources travel in the scene's instance-mesh section.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "ms/identifier.h"
#include "mu/aligned_vector.h"
#include "mu/types.h"

namespace ms {

class InstanceInfo {
public:
    std::string path;    // the record's name
    std::string path_b;  // a second path carried with the record
    // One matrix per instance. Read from a mu::MemoryStream it views the stream's buffer.
    mu::SharedAlignedVector<mu::float4x4> transforms;

    InstanceInfo() = default;
    // A copy owns its matrices: it stays valid whatever becomes of the source (released,
    // grown, or itself a view of a stream buffer). Assigning a record to itself changes
    // nothing.
    InstanceInfo(const InstanceInfo& other);
    InstanceInfo& operator=(const InstanceInfo& other);
    // Moving takes over the strings and the matrices (owned or viewed); the moved-from
    // record is left with empty strings and, after move assignment, the destination's
    // former matrices.
    InstanceInfo(InstanceInfo&& other) noexcept;
    InstanceInfo& operator=(InstanceInfo&& other) noexcept;

    // A cleared record from its pool, cleared again when the last reference goes.
    static std::shared_ptr<InstanceInfo> create();
    // A pooled record read from the stream.
    static std::shared_ptr<InstanceInfo> create(std::istream& is);

    // path (string), path_b (string), transforms (uint32 count, 64 bytes per matrix).
    void serialize(std::ostream& os) const;
    // A malformed body fails the stream (see ms/wire.h).
    void deserialize(std::istream& is);

    // Empty strings and no matrices; owned matrix storage is kept for reuse.
    void clear();
    // Instance infos add nothing to the scene hash: always 0.
    uint64_t hash() const;
    // (path, -1).
    Identifier getIdentifier() const;
};

}  // namespace ms
