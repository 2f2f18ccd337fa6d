/*
 * Checks a mesh's arrays against one another in a fixed order and maps each error to a short
 * phrase. The size limits are checked first, then the face counts against the index array, then
 * each index against the point count, and last the material id count. Each check returns at the
 * first failure.
 */
#include "mu/mesh_topology.h"

namespace mu {

TopologyError CheckMeshTopology(std::span<const int32_t> counts, std::span<const int32_t> indices,
                                size_t point_count, std::span<const int32_t> material_ids) {
    // Checked first so that the corner sum below and the int32 casts later cannot overflow.
    if (point_count > kMaxMeshElements || counts.size() > kMaxMeshElements ||
        indices.size() > kMaxMeshElements)
        return TopologyError::TooManyElements;
    size_t corners = 0;
    for (const int32_t c : counts) {
        if (c <= 0)
            return TopologyError::FaceWithoutCorners;
        // Compares against the corners still left rather than adding first, so nothing overflows;
        // counts {3,4} over 6 indices fails here on the second face, since 4 > 3.
        if (static_cast<size_t>(c) > indices.size() - corners)
            return TopologyError::CountsPastIndices;
        corners += static_cast<size_t>(c);
    }
    // For example, counts {3} over 4 indices sum to 3, not 4.
    if (corners != indices.size())
        return TopologyError::IndicesPastCounts;
    // Runs only once the counts are known to cover the indices exactly.
    for (const int32_t index : indices)
        if (!IsPointIndex(index, point_count))
            return TopologyError::IndexOutOfRange;
    if (!material_ids.empty() && material_ids.size() != counts.size())
        return TopologyError::MaterialIdCount;
    return TopologyError::None;
}

const char* TopologyErrorText(TopologyError error) {
    switch (error) {
        case TopologyError::None:
            return "";
        case TopologyError::FaceWithoutCorners:
            return "face without corners";
        case TopologyError::CountsPastIndices:
            return "face counts exceed the indices";
        case TopologyError::IndicesPastCounts:
            return "indices left over after the last face";
        case TopologyError::IndexOutOfRange:
            return "index out of range";
        case TopologyError::MaterialIdCount:
            return "material ids do not match the faces";
        case TopologyError::TooManyElements:
            return "mesh too large";
    }
    // Reached only for a value outside the enumerators.
    return "unknown topology error";
}

}  // namespace mu
