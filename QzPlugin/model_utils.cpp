/*
 * Moves mesh arrays into world space and merges single-use meshes per material. mapTriples runs a
 * per-triple lambda, either directly or through mu::parallelFor, so calcWorldVertex and
 * calcWorldNormal each write disjoint slices of an output sized like their input. Normals pass
 * through normalMatrix3's cofactor matrix and then normalize. mergeMeshes groups instances by mesh
 * and keeps the meshes with one user. It then groups those by material and, for each group of two
 * or more, concatenates their world-space arrays into one mesh, adds it and an identity instance
 * to the cache, and removes the group's instances.
 */
#include "QzPlugin/model_utils.h"

#include <cmath>
#include <unordered_map>

#include "QzPlugin/scene_cache.h"
#include "mu/parallel.h"

namespace QzPlugin {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Maps every whole triple of `in` into `out` (sized like `in`) with `map`; one triple
// directly, more in a parallel loop.
template <class Map>
void mapTriples(const std::vector<float>& in, std::vector<float>& out, Map map) {
    // Integer division drops an incomplete last triple, whose floats keep the zeros the caller put
    // in out; for 7 floats, 2 triples are mapped and element 6 stays 0.
    const size_t triples = in.size() / 3;
    // A single triple is mapped on this thread, without the parallel loop's setup.
    if (triples == 1) {
        map(in.data(), out.data());
        return;
    }
    if (triples == 0)
        return;
    // Each index writes only its own three floats, so the iterations share no output.
    mu::parallelFor(size_t(0), triples,
                    [&](size_t t) { map(in.data() + 3 * t, out.data() + 3 * t); });
}

float dot3(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

std::vector<float> QzModelUtils::calcWorldVertex(const std::vector<float>& positions,
                                                 const float m[16]) {
    std::vector<float> out(positions.size(), 0.0f);
    // Column-major: with identity axes and a translation (10, 0, 0) in m[12..14], the point (1, 2,
    // 3) becomes (11, 2, 3); m[3], m[7], m[11] and m[15] are never read.
    mapTriples(positions, out, [m](const float* p, float* q) {
        const float x = p[0], y = p[1], z = p[2];
        q[0] = m[0] * x + m[4] * y + m[8] * z + m[12];
        q[1] = m[1] * x + m[5] * y + m[9] * z + m[13];
        q[2] = m[2] * x + m[6] * y + m[10] * z + m[14];
    });
    return out;
}

std::vector<float> QzModelUtils::calcWorldNormal(const std::vector<float>& normals,
                                                 const float m[16]) {
    // Built once per call and captured by reference by every parallel iteration.
    const std::array<float, 9> c = normalMatrix3(m);
    std::vector<float> out(normals.size(), 0.0f);
    mapTriples(normals, out, [&c](const float* n, float* q) {
        // C(0,j) sits at 3j, so each output is a row of C times n; under a uniform scale of 2, C
        // is 4 times the identity and normalize then restores length 1.
        float x = c[0] * n[0] + c[3] * n[1] + c[6] * n[2];
        float y = c[1] * n[0] + c[4] * n[1] + c[7] * n[2];
        float z = c[2] * n[0] + c[5] * n[1] + c[8] * n[2];
        normalize(x, y, z);
        q[0] = x;
        q[1] = y;
        q[2] = z;
    });
    return out;
}

void QzModelUtils::normalize(float& x, float& y, float& z) {
    const float length = std::sqrt(x * x + y * y + z * z);
    // A zero normal, or one that a singular matrix collapses to zero, is left as zero instead of
    // being divided by zero.
    if (length == 0.0f)
        return;
    x /= length;
    y /= length;
    z /= length;
}

bool QzModelUtils::isOrthogonal(const float m[16]) {
    const float* c0 = m;
    const float* c1 = m + 4;
    const float* c2 = m + 8;
    // The dot products are not normalised, so longer axes give larger products against the same
    // absolute 1e-8 bound; axis lengths are not checked.
    return std::fabs(dot3(c0, c1)) < 1e-8f && std::fabs(dot3(c2, c0)) < 1e-8f &&
           std::fabs(dot3(c2, c1)) < 1e-8f;
}

bool QzModelUtils::hasExtremeScale(const float m[16]) {
    for (int column = 0; column < 3; ++column) {
        const float* c = m + 4 * column;
        // An axis of length 0.0005 or 150 makes this true; column 3, the translation, is not
        // looked at.
        const float length = std::sqrt(dot3(c, c));
        if (length < 0.001f || length > 100.0f)
            return true;
    }
    return false;
}

std::array<float, 9> QzModelUtils::normalMatrix3(const float m[16]) {
    // A(i, j) = m[4j + i]; C(i, j) = (-1)^(i+j) minor(i, j).
    auto a = [m](int i, int j) { return m[4 * j + i]; };
    std::array<float, 9> c{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // r0, r1 are the two rows other than i and k0, k1 the two columns other than j, in
            // increasing order; for i = 1 they are rows 0 and 2.
            const int r0 = i == 0 ? 1 : 0, r1 = i == 2 ? 1 : 2;
            const int k0 = j == 0 ? 1 : 0, k1 = j == 2 ? 1 : 2;
            const float minor = a(r0, k0) * a(r1, k1) - a(r0, k1) * a(r1, k0);
            // The checkerboard sign is + when i + j is even.
            c[3 * j + i] = (i + j) % 2 == 0 ? minor : -minor;
        }
    }
    return c;
}

QzModelUtils::Matrix QzModelUtils::normalMatrix4(const float m[16]) {
    const std::array<float, 9> c = normalMatrix3(m);
    Matrix out{};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) out[4 * j + i] = c[3 * j + i];
    // Every other element stays zero from value initialisation, so the translation column and the
    // fourth row are empty apart from this 1.
    out[15] = 1.0f;
    return out;
}

bool QzModelUtils::isIdentity(const float m[16]) {
    // Exact comparison: any rounding error counts as not identity, while -0.0 compares equal to 0.
    for (int i = 0; i < 16; ++i)
        if (m[i] != kIdentity[i])
            return false;
    return true;
}

void QzModelUtils::mergeMeshes(SceneCache& cache) {
    // Instances per mesh, and the order in which meshes were first met.
    std::unordered_map<const Mesh*, std::vector<Instance*>> byMesh;
    std::vector<const Mesh*> meshOrder;
    for (const auto& instance : cache.instances) {
        // try_emplace reports whether the mesh is new; meshOrder keeps first appearance so the
        // later loops run in cache order rather than hash order.
        auto [it, fresh] = byMesh.try_emplace(instance->mesh);
        if (fresh)
            meshOrder.push_back(instance->mesh);
        it->second.push_back(instance.get());
    }
    std::unordered_map<IQzMaterial*, std::vector<Instance*>> byMaterial;
    std::vector<IQzMaterial*> materialOrder;
    for (const Mesh* mesh : meshOrder) {
        const auto& users = byMesh[mesh];
        // A mesh shared by several instances is left alone; only single-use meshes are merged.
        if (users.size() != 1)
            continue;
        auto [it, fresh] = byMaterial.try_emplace(users[0]->material);
        if (fresh)
            materialOrder.push_back(users[0]->material);
        it->second.push_back(users[0]);
    }
    for (IQzMaterial* material : materialOrder) {
        const auto& group = byMaterial[material];
        // A lone instance gains nothing from merging, and a null material has no name for the
        // merged mesh.
        if (group.size() < 2 || !material)
            continue;
        std::vector<float> positions, normals, uvs;
        std::vector<uint8_t> extra;
        std::vector<int32_t> indices;
        for (const Instance* instance : group) {
            const Mesh& mesh = *instance->mesh;
            // base is the vertex count gathered so far; after a 4-vertex mesh, index 2 of the next
            // mesh becomes 6.
            const auto base = static_cast<int32_t>(positions.size() / 3);
            // An identity instance is copied unchanged, skipping both transforms.
            if (isIdentity(instance->matrix.data())) {
                positions.insert(positions.end(), mesh.positions.begin(), mesh.positions.end());
                normals.insert(normals.end(), mesh.normals.begin(), mesh.normals.end());
            } else {
                const auto world = calcWorldVertex(mesh.positions, instance->matrix.data());
                const auto worldNormals = calcWorldNormal(mesh.normals, instance->matrix.data());
                positions.insert(positions.end(), world.begin(), world.end());
                normals.insert(normals.end(), worldNormals.begin(), worldNormals.end());
            }
            uvs.insert(uvs.end(), mesh.uvs.begin(), mesh.uvs.end());
            extra.insert(extra.end(), mesh.extra.begin(), mesh.extra.end());
            for (int32_t index : mesh.indices)
                indices.push_back(static_cast<int32_t>(uint32_t(index) + uint32_t(base)));
        }
        const std::u16string name = material->getName() + u"_qz_merged";
        // On failure the group's instances remain in the cache.
        if (!cache.addMesh(name, std::move(positions), std::move(normals), std::move(uvs),
                           std::move(extra), std::move(indices)))
            continue;  // the group stays as it was rather than vanish from the transfer
        // If the instance cannot be added the group's instances are kept too, while the merged
        // mesh added above stays in the cache.
        if (!cache.addInstance(name, material->getName(), kIdentity, u""))
            continue;
        // The originals are removed only after both additions succeed, as one set.
        cache.removeInstances(std::unordered_set<const Instance*>(group.begin(), group.end()));
    }
}

}  // namespace QzPlugin
