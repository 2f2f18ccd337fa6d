// Skinning, a step of refinement: the bones' per-point weights turned into the four
// largest per point (four_bone_weights) or a list of every influence per point
// (bone_weight_list with its counts and offsets), normalised.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "ms/mesh.h"

namespace ms {
namespace {

// Each bone's weights, or null for a bone with fewer than point_count weights (it
// counts as weighing 0 everywhere).
std::vector<const float*> boneWeightArrays(const std::vector<std::shared_ptr<BoneData>>& bones,
                                           size_t point_count) {
    std::vector<const float*> weights;
    for (const auto& bone : bones)
        weights.push_back(bone->weights.size() >= point_count ? std::as_const(bone->weights).data()
                                                              : nullptr);
    return weights;
}

}  // namespace

void normalizeBoneWeights(BoneWeight* weights, int count) {
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) sum += weights[i].weight;
    if (sum == 0.0f)
        return;
    const float scale = 1.0f / sum;
    for (int i = 0; i < count; ++i) weights[i].weight *= scale;
}

void Mesh::buildFourBoneWeights() {
    const size_t P = points.size();
    four_bone_weights.resize_discard(P);
    FourBoneWeights* out = four_bone_weights.data();
    // fill_n, not memset: an empty array has no storage, and memset must not see null.
    std::fill_n(out, P, FourBoneWeights{});

    const std::vector<const float*> weights = boneWeightArrays(bones, P);
    std::vector<BoneWeight> found;
    found.reserve(bones.size());
    for (size_t i = 0; i < P; ++i) {
        found.clear();
        for (size_t b = 0; b < weights.size(); ++b)
            if (weights[b] && weights[b][i] > 0.0f)
                found.push_back({weights[b][i], static_cast<int32_t>(b)});
        const size_t n = std::min<size_t>(found.size(), 4);
        if (found.size() > 4)
            std::partial_sort(
                found.begin(), found.begin() + 4, found.end(),
                [](const BoneWeight& a, const BoneWeight& b) { return a.weight > b.weight; });
        FourBoneWeights& w = out[i];
        for (size_t k = 0; k < n; ++k) {
            w.weight[k] = found[k].weight;
            w.bone_index[k] = found[k].bone_index;
        }
        const float sum = w.weight[0] + w.weight[1] + w.weight[2] + w.weight[3];
        if (sum != 0.0f) {
            const float scale = 1.0f / sum;
            for (float& v : w.weight) v *= scale;
        }
    }
}

void Mesh::buildBoneWeightList() {
    constexpr int kMaxInfluences = 255;
    const size_t P = points.size();
    const std::vector<const float*> weights = boneWeightArrays(bones, P);

    bone_weight_counts.resize_discard(P);
    bone_weight_offsets.resize_discard(P);
    uint8_t* counts = bone_weight_counts.data();
    int32_t* offsets = bone_weight_offsets.data();
    size_t total = 0;
    for (size_t i = 0; i < P; ++i) {
        int n = 0;
        for (size_t b = 0; b < weights.size() && n < kMaxInfluences; ++b)
            n += weights[b] && weights[b][i] > 0.0f;
        counts[i] = static_cast<uint8_t>(n);
        offsets[i] = static_cast<int32_t>(std::min<size_t>(total, INT32_MAX));
        total += static_cast<size_t>(n);
    }
    // Offsets are int32: a list beyond their reach is not built.
    if (total > INT32_MAX) {
        std::memset(counts, 0, P);
        std::memset(offsets, 0, P * sizeof(int32_t));
        total = 0;
    }
    bone_weight_list.resize_discard(total);
    BoneWeight* list = bone_weight_list.data();
    std::fill_n(list, total, BoneWeight{});  // an empty list has no storage
    for (size_t i = 0; i < P; ++i) {
        BoneWeight* run = list + offsets[i];
        int n = 0;
        for (size_t b = 0; b < weights.size() && n < counts[i]; ++b)
            if (weights[b] && weights[b][i] > 0.0f)
                run[n++] = {weights[b][i], static_cast<int32_t>(b)};
        normalizeBoneWeights(run, n);
        std::sort(run, run + n,
                  [](const BoneWeight& a, const BoneWeight& b) { return a.weight > b.weight; });
    }
}

}  // namespace ms
