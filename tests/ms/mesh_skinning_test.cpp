#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mesh_refine_fixture.h"
#include "ms/mesh.h"

namespace ms {
namespace {

using namespace test;

// ---- Bone weights ----

// One triangle; bone b weighs weights[b][i] at point i.
std::shared_ptr<Mesh> skinnedTriangle(const std::vector<std::vector<float>>& weights,
                                      int influence) {
    auto m = makeMesh(numberedPoints(3), {3}, {0, 1, 2});
    m->root_bone_path = "/root";
    for (size_t b = 0; b < weights.size(); ++b)
        m->addBone("/b" + std::to_string(b))->weights.assign(weights[b].data(), 3);
    m->refine_options.max_bone_influence = influence;
    return m;
}

TEST_F(MeshRefineTest, FourBoneWeightsKeepTheLargestNormalised) {
    // Point 0: five bones 0.1 .. 0.5, the four largest kept, scaled by 1 / 1.4.
    // Point 1: bone 2 alone, scaled to 1. Point 2: no weight, all slots 0.
    auto m = skinnedTriangle(
        {{0.1f, 0, 0}, {0.2f, 0, 0}, {0.3f, 0.5f, 0}, {0.4f, 0, 0}, {0.5f, 0, 0}}, 4);
    m->refine();
    ASSERT_EQ(m->four_bone_weights.size(), 3u);
    const FourBoneWeights& w0 = m->four_bone_weights[0];
    const float expected[] = {0.5f / 1.4f, 0.4f / 1.4f, 0.3f / 1.4f, 0.2f / 1.4f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(w0.weight[k], expected[k], 1e-6f);
        EXPECT_EQ(w0.bone_index[k], 4 - k);
    }
    const FourBoneWeights& w1 = m->four_bone_weights[1];
    EXPECT_EQ(w1.weight[0], 1.0f);
    EXPECT_EQ(w1.bone_index[0], 2);
    EXPECT_EQ(w1.weight[1], 0.0f);
    const FourBoneWeights& w2 = m->four_bone_weights[2];
    for (int k = 0; k < 4; ++k) EXPECT_EQ(w2.weight[k], 0.0f);
    EXPECT_EQ(m->bones.size(), 5u);
    EXPECT_EQ(printed_, "");
}

TEST_F(MeshRefineTest, BoneWeightListKeepsUpTo255PerPoint) {
    // Point 0: 300 bones weighing (b + 1) / 1000; the first 255 in bone order are kept,
    // normalised by their sum 32.64 and sorted largest first. Point 1: bones 3 and 7
    // weighing 1 and 3. Point 2: none.
    std::vector<std::vector<float>> weights(300, std::vector<float>(3, 0.0f));
    for (int b = 0; b < 300; ++b) weights[b][0] = float(b + 1) / 1000.0f;
    weights[3][1] = 1.0f;
    weights[7][1] = 3.0f;
    auto m = skinnedTriangle(weights, 255);
    m->refine();
    EXPECT_EQ(elements(m->bone_weight_counts), (std::vector<uint8_t>{255, 2, 0}));
    EXPECT_EQ(elements(m->bone_weight_offsets), (std::vector<int32_t>{0, 255, 257}));
    ASSERT_EQ(m->bone_weight_list.size(), 257u);
    EXPECT_EQ(m->bone_weight_list[0].bone_index, 254);
    EXPECT_NEAR(m->bone_weight_list[0].weight, 0.255f / 32.64f, 1e-6f);
    EXPECT_EQ(m->bone_weight_list[254].bone_index, 0);
    EXPECT_EQ(m->bone_weight_list[255].bone_index, 7);
    EXPECT_EQ(m->bone_weight_list[255].weight, 0.75f);
    EXPECT_EQ(m->bone_weight_list[256].bone_index, 3);
    EXPECT_EQ(m->bone_weight_list[256].weight, 0.25f);
    EXPECT_EQ(m->bone_weight_total, 257u);
}

TEST_F(MeshRefineTest, BoneWeightListFollowsSplitVertices) {
    // Corner uvs split points 1 and 2 (new-to-old 0, 1, 2, 3, 1, 4, 5, 2): the new
    // vertices copy their points' runs. Point i has bone i at weight 1.
    auto m = makeMesh(numberedPoints(6), {4, 4}, {0, 1, 2, 3, 1, 4, 5, 2});
    fill(m->m_uv[0], {A, A, A, A, B, B, B, B});
    std::vector<std::vector<float>> weights(6, std::vector<float>(6, 0.0f));
    for (int i = 0; i < 6; ++i) weights[i][i] = 1.0f;
    for (int b = 0; b < 6; ++b)
        m->addBone("/b" + std::to_string(b))->weights.assign(weights[b].data(), 6);
    m->refine();
    std::vector<int32_t> bones;
    for (const BoneWeight& w : m->bone_weight_list) bones.push_back(w.bone_index);
    EXPECT_EQ(bones, (std::vector<int32_t>{0, 1, 2, 3, 1, 4, 5, 2}));
    EXPECT_EQ(elements(m->bone_weight_offsets), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(m->bone_weight_total, 8u);
    // The bones keep one weight per point as it was.
    EXPECT_EQ(m->bones[0]->weights.size(), 6u);
}

TEST_F(MeshRefineTest, SecondRefinementKeepsTheSkinningOfTheFirst) {
    // After reindexing the bones still hold 6 weights for 8 vertices: they are not read
    // again (which would run past them) and the list made the first time stays.
    auto m = makeMesh(numberedPoints(6), {4, 4}, {0, 1, 2, 3, 1, 4, 5, 2});
    fill(m->m_uv[0], {A, A, A, A, B, B, B, B});
    const std::vector<float> weights(6, 1.0f);
    m->addBone("/b")->weights.assign(weights.data(), 6);
    m->refine();
    const std::vector<int32_t> offsets = elements(m->bone_weight_offsets);
    ASSERT_EQ(offsets.size(), 8u);
    m->refine();
    EXPECT_EQ(elements(m->bone_weight_offsets), offsets);
    EXPECT_EQ(m->bone_weight_list.size(), 8u);
}

TEST_F(MeshRefineTest, UnsupportedBoneInfluenceDropsTheBones) {
    auto m = skinnedTriangle({{1, 1, 1}, {1, 1, 1}}, 8);
    m->refine();
    EXPECT_EQ(printed_, "RezaDive warning: Mesh::refine(): max_bone_influence is 8\n");
    EXPECT_TRUE(m->bones.empty());
    EXPECT_TRUE(m->root_bone_path.empty());
    EXPECT_TRUE(m->four_bone_weights.empty());
    EXPECT_TRUE(m->bone_weight_list.empty());
}

TEST(NormalizeBoneWeights, ScalesToOneUnlessTheSumIsZero) {
    BoneWeight w[] = {{1, 0}, {3, 1}};
    normalizeBoneWeights(w, 2);
    EXPECT_EQ(w[0].weight, 0.25f);
    EXPECT_EQ(w[1].weight, 0.75f);
    BoneWeight zero[] = {{0, 0}, {0, 1}};
    normalizeBoneWeights(zero, 2);
    EXPECT_EQ(zero[0].weight, 0.0f);
}

}  // namespace
}  // namespace ms
