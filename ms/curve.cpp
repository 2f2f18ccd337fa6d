/*
 * Writes, reads, clears, hashes and clones curve entities and their splines. A curve leaves its
 * transform part to Transform and then handles its spline list; each spline has three point arrays
 * that, when read from a memory stream or copied, view another buffer until detach copies them.
 * Reading starts at Curve::create, which checks the type tag before deserialize rebuilds the list
 * one pooled spline at a time. Hash and geometryChecksum are wrapping sums over the splines, so
 * they do not depend on spline order.
 */
#include "ms/curve.h"

#include "ms/array_delta.h"
#include "ms/pool.h"
#include "ms/wire.h"

namespace ms {

namespace {

// Each spline takes at least three array counts and its padded flag on the wire.
constexpr size_t kMinSplineBytes = 16;

}  // namespace

// ---- CurveSpline ----

std::shared_ptr<CurveSpline> CurveSpline::create() {
    return createPooled<CurveSpline>();
}

std::shared_ptr<CurveSpline> CurveSpline::create(std::istream& is) {
    std::shared_ptr<CurveSpline> spline = create();
    spline->deserialize(is);
    return spline;
}

void CurveSpline::serialize(std::ostream& os) const {
    writeArray(os, points_a);
    writeArray(os, points_b);
    writeArray(os, points_c);
    writePaddedByte(os, flag);
}

void CurveSpline::deserialize(std::istream& is) {
    readArray(is, points_a);
    readArray(is, points_b);
    readArray(is, points_c);
    readPaddedByte(is, flag);
}

void CurveSpline::detach() {
    points_a.detach();
    points_b.detach();
    points_c.detach();
}

void CurveSpline::clear() {
    emptyArray(points_a);
    emptyArray(points_b);
    emptyArray(points_c);
}

uint64_t CurveSpline::hash() const {
    // A wrapping sum of the parts; the flag adds 0 to 255.
    return tailHash(points_a) + tailHash(points_b) + tailHash(points_c) + flag;
}

uint64_t CurveSpline::checksum() const {
    return checksumOf(points_a) + checksumOf(points_b) + checksumOf(points_c) + flag;
}

// ---- Curve ----

std::shared_ptr<Curve> Curve::create() {
    return createPooled<Curve>();
}

std::shared_ptr<Curve> Curve::create(std::istream& is) {
    std::shared_ptr<Curve> curve = create();
    int32_t tag = 0;
    // An unreadable tag makes readValue false; only a readable but wrong tag needs the failbit set
    // here.
    if (readValue(is, tag) && tag != static_cast<int32_t>(EntityType::Curve))
        is.setstate(std::ios::failbit);
    // Reads nothing from a failed stream.
    curve->deserialize(is);
    return curve;
}

EntityType Curve::getType() const {
    return EntityType::Curve;
}

bool Curve::isGeometry() const {
    return true;
}

void Curve::serialize(std::ostream& os) const {
    Transform::serialize(os);
    writeValue(os, static_cast<uint32_t>(splines.size()));
    for (const auto& spline : splines) spline->serialize(os);
}

void Curve::deserialize(std::istream& is) {
    Transform::deserialize(is);
    // The 16-byte floor per spline lets the count be checked against the remaining bytes before
    // any spline is built: a count of 1000 needs at least 16000 bytes.
    readCountedList(is, splines, kMinSplineBytes,
                    [](std::istream& s, std::shared_ptr<CurveSpline>& spline) {
                        spline = CurveSpline::create(s);
                    });
}

void Curve::detach() {
    Transform::detach();
    for (const auto& spline : splines) spline->detach();
}

bool Curve::isUnchanged() const {
    return false;
}

void Curve::clear() {
    Transform::clear();
    // Dropping the pointers lets each spline go back to its pool once no other holder shares it.
    splines.clear();
}

uint64_t Curve::hash() const {
    uint64_t sum = 0;
    for (const auto& spline : splines) sum += spline->hash();
    return sum;
}

uint64_t Curve::geometryChecksum() const {
    uint64_t sum = 0;
    for (const auto& spline : splines) sum += spline->checksum();
    return sum;
}

std::shared_ptr<Entity> Curve::clone(bool detach) const {
    std::shared_ptr<Curve> copy = create();
    // The entity and transform parts as the transform's clone copies them.
    static_cast<Transform&>(*copy) = *this;
    // The transform part is detached whatever `detach` says, so only the spline arrays can still
    // view this curve's buffers.
    copy->Transform::detach();
    copy->splines.reserve(splines.size());
    // The pooled copy comes cleared with an empty list, so the loop leaves exactly one spline copy
    // per source spline.
    for (const auto& spline : splines) {
        std::shared_ptr<CurveSpline> s = CurveSpline::create();
        *s = *spline;  // the arrays view the source's
        if (detach)
            s->detach();
        copy->splines.push_back(std::move(s));
    }
    return copy;
}

}  // namespace ms
