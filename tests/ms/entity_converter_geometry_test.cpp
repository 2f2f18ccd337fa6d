// Entity converters on geometry: meshes, point sets, curves and instance infos, and
// arrays that view a message buffer. How the expected values are worked out:
// tests/ms/entity_converter_helpers.h.
#include "entity_converter_helpers.h"

namespace ms {
namespace {

using namespace converter_test;

// ---- meshes ----

struct MeshExpectation {
    // The expected float contents of each mesh array and of the single blend-shape frame,
    // flattened.
    std::vector<float> points, normals, tangents, velocities, bind, frame_points, frame_normals,
        frame_tangents;
};

// Also checks what no converter may change: one bone with weights {1, 0.5} and one blend shape
// whose first frame keeps weight 100.
void expectMesh(const Mesh& mesh, const MeshExpectation& e) {
    EXPECT_EQ(floats(mesh.points), e.points);
    EXPECT_EQ(floats(mesh.normals), e.normals);
    EXPECT_EQ(floats(mesh.tangents), e.tangents);
    EXPECT_EQ(floats(mesh.velocities), e.velocities);
    ASSERT_EQ(mesh.bones.size(), 1u);
    EXPECT_EQ(floats(mesh.bones[0]->bind_matrix), e.bind);
    EXPECT_EQ(floats(mesh.bones[0]->weights), (std::vector<float>{1.0f, 0.5f}));
    ASSERT_EQ(mesh.blend_shapes.size(), 1u);
    const auto& frame = *mesh.blend_shapes[0]->frames[0];
    EXPECT_EQ(frame.weight, 100);
    EXPECT_EQ(floats(frame.points), e.frame_points);
    EXPECT_EQ(floats(frame.normals), e.frame_normals);
    EXPECT_EQ(floats(frame.tangents), e.frame_tangents);
}

// What makeMesh yields, and also the RotateX expectation; the tangents carry w = 1 and -1, and the
// bind matrix is sequence(1).
const MeshExpectation kMeshAsMade = {
    {1, 2, 3, 4, 5, 6},
    {7, 8, 9, 10, 11, 12},
    {13, 14, 15, 1, 16, 17, 18, -1},
    {19, 20, 21, 22, 23, 24},
    floats(sequence(1)),
    {1, -2, 3},
    {4, -5, 6},
    {7, -8, 9},
};

TEST(EntityConverter, MeshTakesEachConverterAsWorkedOutByHand) {
    // Worked examples from the rows: Scale doubles point (1, 2, 3) to (2, 4, 6) and bind elements
    // 13 to 15 to 26, 28, 30, keeping normals, tangents and velocities; FlipX sends the frame
    // delta (1, -2, 3) to (-1, -2, 3); FlipYZ sends point (1, 2, 3) to (1, 3, -2) and the frame
    // normal (4, -5, 6) to (4, 6, 5) by the same rule.
    const struct {
        Kind kind;
        MeshExpectation expected;
    } cases[] = {
        // Lengths only: points, the bind translation and the blend-shape point deltas.
        {Kind::Scale,
         {{2, 4, 6, 8, 10, 12},
          kMeshAsMade.normals,
          kMeshAsMade.tangents,
          kMeshAsMade.velocities,
          {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 26, 28, 30, 16},
          {2, -4, 6},
          {4, -5, 6},
          {7, -8, 9}}},
        // x negated everywhere (tangent w kept); bind matrix F M F.
        {Kind::FlipX,
         {{-1, 2, 3, -4, 5, 6},
          {-7, 8, 9, -10, 11, 12},
          {-13, 14, 15, 1, -16, 17, 18, -1},
          {-19, 20, 21, -22, 23, 24},
          {1, -2, -3, -4, -5, 6, 7, 8, -9, 10, 11, 12, -13, 14, 15, 16},
          {-1, -2, 3},
          {-4, -5, 6},
          {-7, -8, 9}}},
        // (x, y, z) -> (x, z, -y) everywhere; bind matrix P M P^-1.
        {Kind::FlipYZ,
         {{1, 3, -2, 4, 6, -5},
          {7, 9, -8, 10, 12, -11},
          {13, 15, -14, 1, 16, 18, -17, -1},
          {19, 21, -20, 22, 24, -23},
          {1, 3, -2, 4, 9, 11, -10, 12, -5, -7, 6, -8, 13, 15, -14, 16},
          {1, 3, 2},
          {4, 6, 5},
          {7, 9, 8}}},
        // Only the root's transform turns.
        {Kind::RotateX, kMeshAsMade},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        // A fresh mesh for each case, so no conversion carries over to the next.
        auto mesh = makeMesh();
        converter(c.kind)->convertEntity(*mesh);
        expectMesh(*mesh, c.expected);
    }
}

TEST(EntityConverter, ConvertingACopiedMeshLeavesTheRecordsOfTheOriginal) {
    // A clone shares its bone and blend-shape records with the original; converting the clone
    // must neither change the original nor make a second conversion of the original double up.
    for (Kind kind : {Kind::Scale, Kind::FlipX, Kind::FlipYZ}) {
        SCOPED_TRACE(kindName(kind));
        auto original = makeMesh();
        // The assertion below confirms that the clone's bone record is the original's.
        auto copy = std::static_pointer_cast<Mesh>(original->clone());
        ASSERT_EQ(copy->bones[0], original->bones[0]);
        const auto c = converter(kind);
        c->convertEntity(*copy);
        // Converting the copy first must leave every array of the original as made.
        expectMesh(*original, kMeshAsMade);
        c->convertEntity(*original);
        // Once each mesh has been converted, copy and original hold the same values, so no shared
        // record was converted twice.
        EXPECT_EQ(floats(copy->bones[0]->bind_matrix), floats(original->bones[0]->bind_matrix));
        EXPECT_EQ(floats(copy->blend_shapes[0]->frames[0]->points),
                  floats(original->blend_shapes[0]->frames[0]->points));
        EXPECT_EQ(floats(copy->points), floats(original->points));
        // The copied records own their arrays: the original may go first.
        EXPECT_FALSE(copy->bones[0]->weights.is_shared());
        EXPECT_FALSE(copy->blend_shapes[0]->frames[0]->normals.is_shared());
        // Releasing the original must leave the copy's weights readable.
        original.reset();
        EXPECT_EQ(floats(copy->bones[0]->weights), (std::vector<float>{1.0f, 0.5f}));
    }
}

// ---- points, curves, instance infos ----

TEST(EntityConverter, PointsTakeEachConverterAsWorkedOutByHand) {
    struct Case {
        Kind kind;
        std::vector<float> points, rotations, scales;
    };
    const Case cases[] = {
        {Kind::Scale, {2, 4, 6}, {1, 2, 3, 4}, {5, 6, 7}},
        {Kind::FlipX, {-1, 2, 3}, {1, -2, -3, 4}, {5, 6, 7}},
        {Kind::FlipYZ, {1, 3, -2}, {1, 3, -2, 4}, {5, 7, 6}},
        {Kind::RotateX, {1, 2, 3}, {1, 2, 3, 4}, {5, 6, 7}},
    };
    // Per row: Scale doubles only the points; FlipX negates point x and rotation y and z; FlipYZ
    // maps points and rotations by (x, z, -y) and swaps scales (5, 6, 7) to (5, 7, 6) without a
    // sign; RotateX changes none of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        auto points = makeEntity<Points>("/p");
        fill(points->points, {{1, 2, 3}});
        fill(points->rotations, {{1, 2, 3, 4}});
        fill(points->scales, {{5, 6, 7}});
        fill(points->velocities, {{8, 9, 10}});
        fill(points->colors, {{0.1f, 0.2f, 0.3f, 1}});
        converter(c.kind)->convertEntity(*points);
        EXPECT_EQ(floats(points->points), c.points);
        EXPECT_EQ(floats(points->rotations), c.rotations);
        EXPECT_EQ(floats(points->scales), c.scales);
        // Velocities and colors come out unchanged under every converter.
        EXPECT_EQ(floats(points->velocities), (std::vector<float>{8, 9, 10}));
        EXPECT_EQ(floats(points->colors), (std::vector<float>{0.1f, 0.2f, 0.3f, 1}));
    }
}

TEST(EntityConverter, CurveSplinesTakeEachConverterAsWorkedOutByHand) {
    struct Case {
        Kind kind;
        std::vector<float> a, b, c;
    };
    const Case cases[] = {
        {Kind::Scale, {2, 4, 6, -2, 0, 2}, {8, 10, 12}, {}},
        {Kind::FlipX, {-1, 2, 3, 1, 0, 1}, {-4, 5, 6}, {}},
        {Kind::FlipYZ, {1, 3, -2, -1, 1, 0}, {4, 6, -5}, {}},
        {Kind::RotateX, {1, 2, 3, -1, 0, 1}, {4, 5, 6}, {}},
    };
    // Per row: points_a (1, 2, 3), (-1, 0, 1) becomes (2, 4, 6, -2, 0, 2) under Scale and (1, 3,
    // -2, -1, 1, 0) under FlipYZ; RotateX leaves it as it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        auto curve = makeEntity<Curve>("/c");
        auto spline = CurveSpline::create();
        fill(spline->points_a, {{1, 2, 3}, {-1, 0, 1}});
        fill(spline->points_b, {{4, 5, 6}});
        spline->flag = 3;
        // The second spline is empty, so the converters must accept arrays with no elements.
        curve->splines = {spline, CurveSpline::create()};
        converter(c.kind)->convertEntity(*curve);
        EXPECT_EQ(floats(curve->splines[0]->points_a), c.a);
        EXPECT_EQ(floats(curve->splines[0]->points_b), c.b);
        EXPECT_EQ(floats(curve->splines[0]->points_c), c.c);
        // The spline flag is never converted.
        EXPECT_EQ(curve->splines[0]->flag, 3);
        EXPECT_TRUE(curve->splines[1]->points_a.empty());
    }
}

TEST(EntityConverter, InstanceMatricesHaveTheirTranslationScaled) {
    auto info = InstanceInfo::create();
    info->transforms.push_back(sequence(1));
    info->transforms.push_back(sequence(17));
    // With factor 2 only elements 13 to 15 of each matrix double: 13, 14, 15 become 26, 28, 30 in
    // the first and 29, 30, 31 become 58, 60, 62 in the second; the rest, 16 and 32 included,
    // stay.
    ScaleConverter(2).convertInstanceInfo(*info);
    EXPECT_EQ(floats(info->transforms),
              (std::vector<float>{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 26, 28, 30, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 58, 60, 62, 32}));
}

// ---- borrowed memory ----

TEST(EntityConverter, ArraysViewingAMessageBufferAreCopiedBeforeTheyAreWritten) {
    // One "message buffer" of floats viewed by every array a converter writes.
    const std::vector<float> original = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (Kind kind : {Kind::Scale, Kind::FlipX, Kind::FlipYZ}) {
        SCOPED_TRACE(kindName(kind));
        std::vector<float> buffer = original;
        // Four typed views that all start at the same 16 floats.
        const auto* f3 = reinterpret_cast<const float3*>(buffer.data());
        const auto* f4 = reinterpret_cast<const float4*>(buffer.data());
        const auto* q4 = reinterpret_cast<const quatf*>(buffer.data());
        const auto* m = reinterpret_cast<const float4x4*>(buffer.data());
        const auto c = converter(kind);

        auto mesh = Mesh::create("/m");
        mesh->points.share(f3, 2);
        mesh->normals.share(f3, 2);
        mesh->tangents.share(f4, 2);
        mesh->velocities.share(f3, 2);
        auto frame = BlendShapeFrameData::create();
        frame->points.share(f3, 1);
        frame->normals.share(f3, 1);
        frame->tangents.share(f3, 1);
        mesh->addBlendShape("s")->frames.push_back(frame);
        c->convertEntity(*mesh);

        auto points = Points::create();
        points->path = "/p";
        points->points.share(f3, 3);
        points->rotations.share(q4, 2);
        points->scales.share(f3, 1);
        c->convertEntity(*points);

        auto curve = Curve::create();
        curve->path = "/c";
        curve->splines.push_back(CurveSpline::create());
        curve->splines[0]->points_a.share(f3, 1);
        curve->splines[0]->points_b.share(f3, 2);
        curve->splines[0]->points_c.share(f3, 3);
        c->convertEntity(*curve);

        auto info = InstanceInfo::create();
        info->transforms.share(m, 1);
        // Only the scale converter gets convertInstanceInfo here, so instance transforms are
        // written only when kind is Scale.
        if (kind == Kind::Scale)
            static_cast<const ScaleConverter&>(*c).convertInstanceInfo(*info);

        // Keys (time, x, y, z) viewed in the same buffer.
        auto key_curve =
            makeCurve("k", DataType::Float3,
                      AnimationCurve::ApplyScale | AnimationCurve::ApplyAxisConversion, {}, 3);
        // 32 bytes are eight floats, two keys of (time, x, y, z).
        key_curve->data.share(reinterpret_cast<const char*>(buffer.data()), 32);
        c->convertAnimation(*makeAnimation(EntityType::Transform, "/k", {key_curve}));

        // The buffer must come through every conversion untouched: each write went to an owned
        // copy.
        EXPECT_EQ(buffer, original);
        // What was written is owned and converted; what was not written may stay a view.
        EXPECT_NE(floats(mesh->points), std::vector<float>(original.begin(), original.begin() + 6));
        // Axis converters write normals, tangents and rotations, which Scale leaves as views;
        // instance transforms are written only under Scale.
        const bool axes = kind != Kind::Scale;
        for (const auto& [name, shared, written] :
             {std::tuple{"mesh points", mesh->points.is_shared(), true},
              std::tuple{"mesh normals", mesh->normals.is_shared(), axes},
              std::tuple{"mesh tangents", mesh->tangents.is_shared(), axes},
              std::tuple{"frame points", frame->points.is_shared(), true},
              std::tuple{"frame tangents", frame->tangents.is_shared(), axes},
              std::tuple{"points", points->points.is_shared(), true},
              std::tuple{"rotations", points->rotations.is_shared(), axes},
              std::tuple{"spline c", curve->splines[0]->points_c.is_shared(), true},
              std::tuple{"keys", key_curve->data.is_shared(), true},
              std::tuple{"instances", info->transforms.is_shared(), !axes}})
            EXPECT_EQ(shared, !written) << name;
    }
}

}  // namespace
}  // namespace ms
