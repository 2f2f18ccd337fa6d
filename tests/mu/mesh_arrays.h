// Small helpers shared by the mesh-routine tests.
#pragma once

#include <cstdint>
#include <vector>

#include "mu/aligned_vector.h"
#include "mu/types.h"

namespace mu::test {

template <class T>
std::vector<T> ToVector(const AlignedVector<T>& array) {
    return std::vector<T>(array.data(), array.data() + array.size());
}

// A grid of width x height unit squares in the plane z = 0; point (x, y) is number
// y * (width + 1) + x.
inline std::vector<float3> GridPoints(int width, int height) {
    std::vector<float3> points;
    for (int y = 0; y <= height; ++y)
        for (int x = 0; x <= width; ++x) points.push_back({float(x), float(y), 0.0f});
    return points;
}

// The four corners of grid cell (x, y), counter-clockwise about +z from its lower left.
inline std::vector<int32_t> GridCell(int width, int x, int y) {
    const int32_t i0 = y * (width + 1) + x;
    return {i0, i0 + 1, i0 + width + 2, i0 + width + 1};
}

}  // namespace mu::test
