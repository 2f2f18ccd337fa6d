// Constraints tie one entity, named by its path, to a list of source entities: aim, parent,
// position, rotation and scale. Nothing here evaluates them; scenes hold, write and read
// them in their constraints section.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "mu/aligned_vector.h"

namespace ms {

// Wire kind tag of each constraint, first on the wire of every constraint. The values are
// part of the wire format.
enum class ConstraintType : int32_t {
    Unknown = 0,  // the bare base class; never built by the factory
    Aim = 1,
    Parent = 2,
    Position = 3,
    Rotation = 4,
    Scale = 5,
};

// The kinds are held by std::shared_ptr from their own pools (ms/pool.h); the releaser
// clears them and keeps them for reuse.
class Constraint {
public:
    std::string path;                       // the constrained entity
    std::vector<std::string> source_paths;  // the source entities, in order

    virtual ~Constraint() = default;

    virtual ConstraintType getType() const;
    // Kind tag (int32), path (string), source paths (string list).
    virtual void serialize(std::ostream& os) const;
    // Reads the record after its kind tag, which the factory has consumed. A malformed body
    // fails the stream (see ms/wire.h).
    virtual void deserialize(std::istream& is);
    // Empty path and no sources.
    virtual void clear();

    // The factory: reads the int32 kind tag and the rest of the constraint. Throws
    // std::runtime_error "Constraint::create() failed" for an unknown tag (0 included) or
    // when the tag cannot be read: what follows an unknown record cannot be found, so the
    // enclosing read fails instead of going on inside it.
    static std::shared_ptr<Constraint> create(std::istream& is);
};

class AimConstraint : public Constraint {
public:
    // A cleared constraint from the pool of this kind.
    static std::shared_ptr<AimConstraint> create();
    ConstraintType getType() const override;
};

class ParentConstraint : public Constraint {
public:
    // One source's record, seven 4-byte words carried unchanged (nothing here reads them).
    struct SourceData {
        uint32_t words[7];
    };
    static_assert(sizeof(SourceData) == 28);

    // Read from a mu::MemoryStream the records view the stream's buffer.
    mu::SharedAlignedVector<SourceData> source_data;

    static std::shared_ptr<ParentConstraint> create();
    ConstraintType getType() const override;
    // The base record, then source_data as a plain array (uint32 count, 28 bytes each).
    void serialize(std::ostream& os) const override;
    void deserialize(std::istream& is) override;
    // Also drops the records (storage kept).
    void clear() override;
};

class PositionConstraint : public Constraint {
public:
    static std::shared_ptr<PositionConstraint> create();
    ConstraintType getType() const override;
};

class RotationConstraint : public Constraint {
public:
    static std::shared_ptr<RotationConstraint> create();
    ConstraintType getType() const override;
};

class ScaleConstraint : public Constraint {
public:
    static std::shared_ptr<ScaleConstraint> create();
    ConstraintType getType() const override;
};

}  // namespace ms
