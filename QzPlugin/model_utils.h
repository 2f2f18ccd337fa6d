// Static helpers that move mesh arrays into world space for the native transfer.
//
// Matrices are 16 floats, column by column: c0 = m[0..2], c1 = m[4..6] and c2 = m[8..10]
// are the axes, c3 = m[12..14] the translation; a point maps to c0 x + c1 y + c2 z + c3
// (the fourth row is not used). Normals map by the cofactor matrix of the upper 3x3
// block (det(A) times its transposed inverse), so a mirroring matrix keeps them facing
// out, and are then normalised.
#pragma once

#include <array>
#include <vector>

namespace QzPlugin {

class SceneCache;

class QzModelUtils {
public:
    using Matrix = std::array<float, 16>;

    // Every whole x, y, z triple mapped as a point; an incomplete last triple stays 0.
    static std::vector<float> calcWorldVertex(const std::vector<float>& positions,
                                              const float matrix[16]);
    // Every whole triple mapped by the normal matrix and normalised (a zero result stays 0).
    static std::vector<float> calcWorldNormal(const std::vector<float>& normals,
                                              const float matrix[16]);
    // Scales to length 1; a zero vector stays as it is.
    static void normalize(float& x, float& y, float& z);
    // |c0.c1|, |c2.c0| and |c2.c1| each below 1e-8.
    static bool isOrthogonal(const float matrix[16]);
    // An axis column shorter than 0.001 or longer than 100.
    static bool hasExtremeScale(const float matrix[16]);
    // The cofactor matrix, element (i, j) at 3j + i.
    static std::array<float, 9> normalMatrix3(const float matrix[16]);
    // The same as a transform: columns (C(0,j), C(1,j), C(2,j), 0), then (0, 0, 0, 1).
    static Matrix normalMatrix4(const float matrix[16]);
    // Exactly the identity, float by float.
    static bool isIdentity(const float matrix[16]);
    // Merges, per material, the meshes that are used by exactly one instance into one
    // world-space mesh named after the material + "_qz_merged", with one identity
    // instance. A group whose merged mesh cannot be added (name taken, arrays that do not
    // agree) keeps its instances.
    static void mergeMeshes(SceneCache& cache);
};

}  // namespace QzPlugin
