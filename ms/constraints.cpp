/*
 * Builds, writes and reads the scene constraints declared in ms/constraints.h. Each kind comes
 * from its own pool through createPooled and differs from the base only in its tag, except the
 * parent kind, which adds per-source records after the base record. Reading goes through the
 * static factory, which consumes the tag, picks the kind and lets that kind's deserialize read the
 * rest, so only serialize handles the tag.
 */
#include "ms/constraints.h"

#include <stdexcept>

#include "ms/pool.h"
#include "ms/wire.h"

namespace ms {

namespace {

// A cleared constraint of the kind with this tag, or null for an unknown tag.
std::shared_ptr<Constraint> createOfType(int32_t tag) {
    // The cast admits any int32; values outside the enumerators, and Unknown itself, fall to the
    // default.
    switch (static_cast<ConstraintType>(tag)) {
        case ConstraintType::Aim:
            return AimConstraint::create();
        case ConstraintType::Parent:
            return ParentConstraint::create();
        case ConstraintType::Position:
            return PositionConstraint::create();
        case ConstraintType::Rotation:
            return RotationConstraint::create();
        case ConstraintType::Scale:
            return ScaleConstraint::create();
        default:
            return nullptr;
    }
}

}  // namespace

ConstraintType Constraint::getType() const {
    return ConstraintType::Unknown;
}

void Constraint::serialize(std::ostream& os) const {
    // The tag comes from the virtual getType, so each kind writes its own tag first; the base
    // alone would write 0, which the factory refuses.
    writeValue(os, static_cast<int32_t>(getType()));
    writeString(os, path);
    writeStringList(os, source_paths);
}

void Constraint::deserialize(std::istream& is) {
    readString(is, path);
    readStringList(is, source_paths);
}

void Constraint::clear() {
    path.clear();
    source_paths.clear();
}

std::shared_ptr<Constraint> Constraint::create(std::istream& is) {
    // A tag that cannot be read counts as unknown.
    int32_t tag = 0;
    readValue(is, tag);
    // A tag of 0 or 6, for instance, gives null here and so the throw below.
    std::shared_ptr<Constraint> constraint = createOfType(tag);
    if (!constraint)
        throw std::runtime_error("Constraint::create() failed");
    // Each override calls the base deserialize first, so path and source paths are read before any
    // kind-specific data.
    constraint->deserialize(is);
    return constraint;
}

std::shared_ptr<AimConstraint> AimConstraint::create() {
    return createPooled<AimConstraint>();
}
ConstraintType AimConstraint::getType() const {
    return ConstraintType::Aim;
}

std::shared_ptr<ParentConstraint> ParentConstraint::create() {
    return createPooled<ParentConstraint>();
}
ConstraintType ParentConstraint::getType() const {
    return ConstraintType::Parent;
}

void ParentConstraint::serialize(std::ostream& os) const {
    Constraint::serialize(os);
    writeArray(os, source_data);
}

void ParentConstraint::deserialize(std::istream& is) {
    // Same order as serialize: the base fields, then the records.
    Constraint::deserialize(is);
    readArray(is, source_data);
}

void ParentConstraint::clear() {
    Constraint::clear();
    source_data.resize_discard(0);  // a view is dropped, owned storage kept
}

std::shared_ptr<PositionConstraint> PositionConstraint::create() {
    return createPooled<PositionConstraint>();
}
ConstraintType PositionConstraint::getType() const {
    return ConstraintType::Position;
}

std::shared_ptr<RotationConstraint> RotationConstraint::create() {
    return createPooled<RotationConstraint>();
}
ConstraintType RotationConstraint::getType() const {
    return ConstraintType::Rotation;
}

std::shared_ptr<ScaleConstraint> ScaleConstraint::create() {
    return createPooled<ScaleConstraint>();
}
ConstraintType ScaleConstraint::getType() const {
    return ConstraintType::Scale;
}

}  // namespace ms
