// Helpers of the mesh refinement tests: arrays filled from and read back into vectors,
// meshes made from points, counts and indices, and a fixture that collects what
// refinement prints.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ms/mesh.h"
#include "mu/debug.h"
#include "mu/vector_math.h"

namespace ms::test {

using mu::float2;
using mu::float3;
using mu::float4;
using Flag = RefineOptions::Flag;

template <class T>
void fill(mu::SharedAlignedVector<T>& v, const std::vector<T>& values) {
    v.assign(values.data(), values.size());
}

template <class T>
std::vector<T> elements(const mu::SharedAlignedVector<T>& v) {
    return std::vector<T>(v.begin(), v.end());
}

// Components of vector arrays laid out flat, so that gtest prints mismatches readably.
template <class T>
std::vector<float> flat(const std::vector<T>& values) {
    const float* f = reinterpret_cast<const float*>(values.data());
    return std::vector<float>(f, f + values.size() * sizeof(T) / sizeof(float));
}
template <class T>
std::vector<float> flat(const mu::SharedAlignedVector<T>& v) {
    return flat(elements(v));
}

inline void expectNear(const std::vector<float>& actual, const std::vector<float>& expected,
                       float tolerance = 1e-6f) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

using Submeshes = std::vector<std::array<int32_t, 4>>;  // index count, offset, topology, material
using Splits = std::vector<std::array<int32_t, 4>>;  // vertex offset, count, submesh offset, count

inline Submeshes submeshesOf(const Mesh& m) {
    Submeshes out;
    for (const SubmeshRange& s : m.submeshes)
        out.push_back({s.index_count, s.index_offset, s.topology, s.material_id});
    return out;
}

inline Splits splitsOf(const Mesh& m) {
    Splits out;
    for (const SplitRange& s : m.splits)
        out.push_back({s.vertex_offset, s.vertex_count, s.submesh_offset, s.submesh_count});
    return out;
}

// Point i sits at (i, 10 i, 100 i), so a refined point tells which input point it came from.
inline std::vector<float3> numberedPoints(size_t count) {
    std::vector<float3> points;
    for (size_t i = 0; i < count; ++i) points.push_back({float(i), 10.0f * i, 100.0f * i});
    return points;
}

// The four corners of the unit square in z = 0, counter-clockwise about +z.
inline const std::vector<float3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

inline std::shared_ptr<Mesh> makeMesh(const std::vector<float3>& points,
                                      const std::vector<int32_t>& counts,
                                      const std::vector<int32_t>& indices, uint32_t flags = 0) {
    std::shared_ptr<Mesh> m = Mesh::create("/m");
    fill(m->points, points);
    fill(m->face_vertex_counts, counts);
    fill(m->indices, indices);
    m->refine_options.flags = flags;
    return m;
}

// Collects what refine prints.
class MeshRefineTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = mu::SetDebugOutput([this](std::string_view text) { printed_ += text; });
    }
    void TearDown() override { mu::SetDebugOutput(previous_); }

    std::string printed_;

private:
    mu::DebugOutput previous_;
};

// Two texture coordinates; corners that carry different ones split their point.
inline const float2 A{0, 0}, B{1, 0};

}  // namespace ms::test
