#include "vectorworks/object_observer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mu/debug.h"
#include "platform/fakes.h"
#include "platform/override.h"
#include "tests/vectorworks/host_fixture.h"
#include "tests/vectorworks/recording_sync_client.h"
#include "vectorworks/material_trace.h"
#include "vectorworks/plugin_context.h"

namespace link_test {
namespace {

namespace vgs = platform::vgs;
using Qz::HostId;
using Lines = std::vector<std::string>;

constexpr const char* kIdentity = "m=1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";

vgs::Matrix4 matrix(std::array<double, 16> values) {
    vgs::Matrix4 m{};
    for (size_t i = 0; i < 16; ++i) m[i / 4][i % 4] = values[i];
    return m;
}

vgs::Matrix4 translation(double x, double y, double z) {
    return matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1});
}

// Five points of the z = 0 plane; vertex 4 only in the second triangle (or in none).
const std::vector<vgs::Point3> kFivePoints{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}};

// The observer under test, the recording sync client, the trace lines of its session and
// a plug-in context whose message slot and initial-send flag start clear.
class ObjectObserverTest : public HostTest {
protected:
    ObjectObserverTest() {
        folders.temporaryFolder = folder.path().string();
        previousOutput = mu::SetDebugOutput([this](std::string_view text) {
            std::lock_guard lock(debugMutex);
            debug += text;
        });
    }
    ~ObjectObserverTest() override {
        // The trail's file side is done before the test's folder goes.
        vectorworks::flushTraceLog();
        mu::SetDebugOutput(previousOutput);
    }

    void SetUp() override {
        HostTest::SetUp();
        recorder.emplace();
        vectorworks::getPluginContext().clearInitialSendFinished();
        observer = std::make_unique<Qz::QzObjectObserver>();
        enableAll(*observer);
    }
    void TearDown() override {
        observer.reset();
        recorder.reset();
        HostTest::TearDown();
    }

    static void enableAll(Qz::IQzObserver& target) {
        for (int32_t type : {2, 5, 6, 7, 8, 9, 10, 11, 12, 14})
            Qz::setEventEnabled(target, type, true);
    }

    void play(int32_t type, const void* data) {
        platform::host::Operation operation;
        operation.type = type;
        operation.data = data;
        observer->onEvent(operation);
    }
    void endBlock() { play(vgs::kChangeBlockEnd, nullptr); }
    void addMaterial(HostId id, HostId proxy, std::string name) {
        const vgs::MaterialAddEvent event{id, proxy, std::move(name)};
        play(vgs::kMaterialAdd, &event);
    }
    void addTessellation(HostId id, std::vector<vgs::SubPart> parts) {
        const vgs::TessellationEvent add{id};
        play(vgs::kTessellationAdd, &add);
        const vgs::TessellationModifyEvent modify{id, std::move(parts)};
        play(vgs::kTessellationModify, &modify);
    }
    void addObject(HostId object, HostId tessellation, std::vector<std::vector<HostId>> slots,
                   const vgs::Matrix4& transform) {
        const vgs::ObjectAddEvent add{object, tessellation, {}};
        play(vgs::kObjectAdd, &add);
        setSlots(object, std::move(slots));
        move(object, transform);
    }
    void setSlots(HostId object, std::vector<std::vector<HostId>> slots) {
        const vgs::ObjectMaterialEvent event{object, std::move(slots)};
        play(vgs::kObjectModifyMaterial, &event);
    }
    void move(HostId object, const vgs::Matrix4& transform) {
        const vgs::ObjectTransformEvent event{object, transform};
        play(vgs::kObjectModifyTransform, &event);
    }
    void remove(HostId object) {
        const vgs::ObjectRemoveEvent event{object};
        play(vgs::kObjectRemove, &event);
    }

    // A sub-part of three vertices in the plane x = 0, without uvs.
    static vgs::SubPart triangle() {
        return {
            {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {}, {{0, 1, 2}}};
    }

    // "EVENT text" of each trace line of this observer's session, in order.
    Lines traces(uint64_t session = 0) {
        const std::string tag =
            " session=" + std::to_string(session ? session : observer->session()) + " ";
        std::lock_guard lock(debugMutex);
        Lines lines;
        size_t start = 0;
        for (size_t end; (end = debug.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string line = debug.substr(start, end - start);
            const size_t event = line.find(" event=");
            if (line.find(tag) != std::string::npos && event != std::string::npos)
                lines.push_back(line.substr(event + 7));
        }
        return lines;
    }
    // The trace lines and calls since the last take.
    Lines takeTraces() {
        Lines all = traces();
        Lines fresh(all.begin() + std::min(all.size(), tracesTaken), all.end());
        tracesTaken = all.size();
        return fresh;
    }
    Lines takeCalls() {
        Lines calls = recorder->calls();
        recorder->clear();
        return calls;
    }

    platform::fakes::FakeKnownFolders folders;
    platform::ScopedOverride<platform::KnownFolders> foldersOverride{folders};
    mu::DebugOutput previousOutput;
    std::mutex debugMutex;
    std::string debug;
    size_t tracesTaken = 0;
    std::optional<test_support::RecordingSyncClient> recorder;
    std::unique_ptr<Qz::QzObjectObserver> observer;
};

// Two materials, two tessellations, three objects: two share tessellation 5/1 and its
// material, the third is mirrored and has a second, empty slot.
class SmallDocumentTest : public ObjectObserverTest {
protected:
    static constexpr HostId kBrick{1, 1}, kGlass{1, 2}, kWall{5, 1}, kPane{6, 1};
    static constexpr HostId kFirst{10, 1}, kSecond{10, 2}, kMirrored{10, 3};
    static constexpr const char* kWallKey = "5/1/normal/materials/slot_1_1";
    static constexpr const char* kPaneKey = "6/1/flipped/materials/slot_1_2/slot_none";

    void SetUp() override {
        ObjectObserverTest::SetUp();
        addMaterial(kBrick, {0, 0}, "Brick*Red");
        addMaterial(kGlass, {3, 4}, "Glass \"clear\"");
        // Vertex 2's normal points exactly against the face (0,0,1); vertex 4 is unused.
        addTessellation(kWall, {{kFivePoints,
                                 {{0, 0, 1}, {0, 0, 1}, {0, 0, -1}, {0, 0, 1}, {0, 0, -1}},
                                 {{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}}},
                                 {{0, 1, 2}, {1, 3, 2}}}});
        // Two uv channels: only the first is kept.
        addTessellation(
            kPane,
            {{kFivePoints,
              {{0, 0, 1}, {0, 0, -1}, {0.6, 0, -0.8}, {1, 0, 0}, {0, 0, -0.5}},
              {std::vector<vgs::Point2>(5, {0.5, 0.25}), std::vector<vgs::Point2>(5, {9, 9})},
              {{0, 1, 2}, {1, 4, 3}}},
             triangle()});
        addObject(kFirst, kWall, {{kBrick}}, translation(100, 0, 0));
        // A quarter turn about z: not mirrored.
        addObject(kSecond, kWall, {{kBrick}},
                  matrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 200, 0, 1}));
        addObject(kMirrored, kPane, {{kGlass}, {}},
                  matrix({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 50, 0, 1}));
    }

    void sendDocument() {
        endBlock();
        takeTraces();
        takeCalls();
    }
};

TEST_F(SmallDocumentTest, FirstBlockSendsMaterialsThenSharedMeshesAndInstances) {
    const std::u16string log = vectorworks::formatQuoted(vectorworks::traceLogPath());
    endBlock();
    EXPECT_EQ(
        takeTraces(),
        (Lines{
            "OBSERVER_START log=" + utf8(log),
            R"(MATERIAL_ADD material=1/1 proxy=0/0 raw="Brick*Red" qz="BrickRed")",
            R"(MATERIAL_ADD material=1/2 proxy=3/4 raw="Glass \"clear\"" qz="Glass clear")",
            "TESSELLATION_ADD tessellation=5/1",
            "TESSELLATION_MODIFY tessellation=5/1 subparts=1 vertices=5 indices=6 uvChannels=1",
            "TESSELLATION_ADD tessellation=6/1",
            "TESSELLATION_MODIFY tessellation=6/1 subparts=2 vertices=8 indices=9 uvChannels=2",
            "OBJECT_ADD object=10/1 tessellation=5/1 proxy=0/0",
            "OBJECT_MATERIAL object=10/1 slots=[0:1/1]",
            "OBJECT_ADD object=10/2 tessellation=5/1 proxy=0/0",
            "OBJECT_MATERIAL object=10/2 slots=[0:1/1]",
            "OBJECT_ADD object=10/3 tessellation=6/1 proxy=0/0",
            "OBJECT_MATERIAL object=10/3 slots=[0:1/2,1:none]",
            "CHANGE_BLOCK_END_BEGIN block=1 materials=2 nodes=3 tessellations=2 dirtyNodes=3 "
            "pending=1 materialPending=1 sceneDirty=0 initial=1 forced=0",
            "CONNECTION_RESULT result=0",
            "MATERIAL_PHASE_BEGIN block=1 continueWithModel=1 finalize=0",
            "SYNC_DATA_BEGIN send=1 materials=2 nodes=3 tessellations=2 finalize=0",
            "SYNC_DATA_END send=1 finalize=0",
            "CONNECTION_RESULT result=0",
            "MODEL_PHASE_BEGIN block=1 empty=0",
            R"(NODE_BIND object=10/1 tessellation=5/1 ref="5/1/normal/materials/slot_1_1" buildRef=1 flip=0 slots=[0:1/1])",
            R"(TRIANGLE_MATERIAL object=10/1 tessellation=5/1 subpart=0 sourceMaterial=1/1 qz="BrickRed" vertices=5 indices=6)",
            R"(NODE_BIND object=10/2 tessellation=5/1 ref="5/1/normal/materials/slot_1_1" buildRef=0 flip=0 slots=[0:1/1])",
            R"(NODE_BIND object=10/3 tessellation=6/1 ref="6/1/flipped/materials/slot_1_2/slot_none" buildRef=1 flip=1 slots=[0:1/2,1:none])",
            R"(TRIANGLE_MATERIAL object=10/3 tessellation=6/1 subpart=0 sourceMaterial=1/2 qz="Glass clear" vertices=5 indices=6)",
            R"(TRIANGLE_MATERIAL object=10/3 tessellation=6/1 subpart=1 sourceMaterial=none qz="No Material" vertices=3 indices=3)",
            "SYNC_DATA_BEGIN send=2 materials=2 nodes=3 tessellations=2 finalize=1",
            "SYNC_DATA_END send=2 finalize=1",
        }));
    const std::string wall = kWallKey, pane = kPaneKey;
    EXPECT_EQ(takeCalls(),
              (Lines{
                  "openModel",
                  "flush",
                  "openModel",
                  "beginObject " + wall + " 0 " + kIdentity,
                  "addMesh BrickRed v=5 i=6 uv=1",
                  "endObject",
                  "instanceObject " + wall + " 10/1 1 m=1 0 0 0 0 1 0 0 0 0 1 0 100 0 0 1",
                  "instanceObject " + wall + " 10/2 1 m=0 1 0 0 -1 0 0 0 0 0 1 0 0 200 0 1",
                  "beginObject " + pane + " 0 " + kIdentity,
                  "addMesh Glass clear v=5 i=6 uv=1",
                  "addMesh No Material v=3 i=3 uv=1",
                  "endObject",
                  "instanceObject " + pane + " 10/3 1 m=-1 0 0 0 0 1 0 0 0 0 1 0 0 50 0 1",
                  "flush",
              }));
    EXPECT_TRUE(vectorworks::getPluginContext().isInitialSendFinished());
    EXPECT_FALSE(observer->isInitialSend());
    // Usage counters: two meshes, three nodes minus two meshes, the largest uv count built.
    vectorworks::getPluginContext().telemetry()->sendStatistics();
    {
        std::lock_guard lock(kitLog->mutex);
        const auto& statistics = kitLog->events.back().second;
        EXPECT_EQ(statistics["mesh_number"], 2);
        EXPECT_EQ(statistics["instance_number"], 1);
        EXPECT_EQ(statistics["material_uv_channel"], "2");
    }
    EXPECT_EQ(observer->keyUsers(u"5/1/normal/materials/slot_1_1"),
              (std::set<HostId>{kFirst, kSecond}));

    // A block with nothing new sends nothing.
    endBlock();
    EXPECT_EQ(takeTraces(),
              (Lines{"CHANGE_BLOCK_END_BEGIN block=2 materials=2 nodes=3 tessellations=2 "
                     "dirtyNodes=0 pending=0 materialPending=0 sceneDirty=0 initial=0 forced=0",
                     "CHANGE_BLOCK_END_SKIP reason=no_pending_changes"}));
    EXPECT_TRUE(takeCalls().empty());

    const uint64_t session = observer->session();
    observer.reset();
    EXPECT_EQ(traces(session).back(), "OBSERVER_END materials=2 nodes=3 tessellations=2");
}

TEST_F(SmallDocumentTest, MeshArraysAreCheckedPaddedAndLeaveTheStoredTessellationAlone) {
    endBlock();
    auto meshes = recorder->meshes();
    ASSERT_EQ(meshes.size(), 3u);
    // Unmirrored: only vertex 2, exactly against the face (0,0,1), is turned; unused
    // vertex 4 is never judged.
    EXPECT_EQ(meshes[0].normals,
              (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -1}));
    EXPECT_EQ(meshes[0].positions,
              (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 0, 0}));
    EXPECT_EQ(meshes[0].uvs, (std::vector<float>{0, 0, 1, 0, 0, 1, 1, 1, 2, 0}));
    EXPECT_EQ(meshes[0].indices, (std::vector<int32_t>{0, 1, 2, 1, 3, 2}));
    // Mirrored: every normal facing away from its first face is turned (1, 2, 4); the
    // one at 90 degrees (3) stays.
    EXPECT_EQ(meshes[1].normals,
              (std::vector<float>{0, 0, 1, 0, 0, 1, -0.6f, 0, 0.8f, 1, 0, 0, 0, 0, 0.5f}));
    EXPECT_EQ(meshes[1].uvs,
              (std::vector<float>{0.5, 0.25, 0.5, 0.25, 0.5, 0.25, 0.5, 0.25, 0.5, 0.25}));
    // Three vertices are never checked (the normals point against the face (-1,0,0));
    // no uvs become zeros.
    EXPECT_EQ(meshes[2].normals, (std::vector<float>{1, 0, 0, 1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(meshes[2].uvs, std::vector<float>(6, 0));

    // A tessellation change rebuilds from the stored arrays: the same meshes again.
    const vgs::TessellationModifyEvent same{
        kWall,
        {{kFivePoints,
          {{0, 0, 1}, {0, 0, 1}, {0, 0, -1}, {0, 0, 1}, {0, 0, -1}},
          {},
          {{0, 1, 2}, {1, 3, 2}}}}};
    play(vgs::kTessellationModify, &same);
    play(vgs::kTessellationModify, &same);
    recorder->clear();
    endBlock();
    meshes = recorder->meshes();
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0].normals,
              (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -1}));
}

TEST_F(SmallDocumentTest, MovedObjectSendsOneInstanceAndNoGeometry) {
    sendDocument();
    move(kSecond, translation(0, 250.5, 0));
    endBlock();
    EXPECT_EQ(takeCalls(), (Lines{"openModel",
                                  std::string("instanceObject ") + kWallKey +
                                      " 10/2 1 m=1 0 0 0 0 1 0 0 0 0 1 0 0 250.5 0 1",
                                  "flush"}));
    const Lines traces = takeTraces();
    EXPECT_EQ(traces[0],
              "CHANGE_BLOCK_END_BEGIN block=2 materials=2 nodes=3 tessellations=2 dirtyNodes=1 "
              "pending=1 materialPending=0 sceneDirty=0 initial=0 forced=0");
    EXPECT_EQ(traces[3], std::string("NODE_BIND object=10/2 tessellation=5/1 ref=\"") + kWallKey +
                             "\" buildRef=0 flip=0 slots=[0:1/1]");
}

TEST_F(SmallDocumentTest, RemovingObjectsRemovesInstancesThenTheMeshNoNodeUses) {
    sendDocument();
    // One of two users of the wall's key: only its instance goes.
    remove(kFirst);
    EXPECT_EQ(takeCalls(), Lines{"removeObject 10/1"});
    // Scene dirty alone runs the model phase: nothing to bind, one finalising send.
    endBlock();
    EXPECT_EQ(takeCalls(), (Lines{"openModel", "flush"}));
    EXPECT_EQ(
        takeTraces(),
        (Lines{"CHANGE_BLOCK_END_BEGIN block=2 materials=2 nodes=2 tessellations=2 dirtyNodes=0 "
               "pending=1 materialPending=0 sceneDirty=1 initial=0 forced=0",
               "CONNECTION_RESULT result=0", "MODEL_PHASE_BEGIN block=2 empty=0",
               "SYNC_DATA_BEGIN send=3 materials=2 nodes=2 tessellations=2 finalize=1",
               "SYNC_DATA_END send=3 finalize=1"}));
    // The last user: the instance, then the key's mesh.
    remove(kSecond);
    EXPECT_EQ(takeCalls(), (Lines{"removeObject 10/2", std::string("removeObject ") + kWallKey}));
    EXPECT_TRUE(observer->keyUsers(u"5/1/normal/materials/slot_1_1").empty());
    // Removing an unknown object removes its instance name only when a node exists.
    remove({99, 99});
    EXPECT_TRUE(takeCalls().empty());
    endBlock();
    // The finalising send cleared scene dirty: the next block skips.
    endBlock();
    EXPECT_EQ(takeCalls(), (Lines{"openModel", "flush"}));
}

TEST_F(SmallDocumentTest, NewMaterialsMoveANodeToANewKeyAndDropTheOldMesh) {
    sendDocument();
    // The mirrored pane alone used its key: the new key is built, the old one removed.
    setSlots(kMirrored, {{kBrick}});
    endBlock();
    const std::string newKey = "6/1/flipped/materials/slot_1_1";
    EXPECT_EQ(takeCalls(),
              (Lines{"openModel", std::string("removeObject ") + kPaneKey,
                     "beginObject " + newKey + " 0 " + kIdentity, "addMesh BrickRed v=5 i=6 uv=1",
                     "addMesh No Material v=3 i=3 uv=1", "endObject",
                     "instanceObject " + newKey + " 10/3 1 m=-1 0 0 0 0 1 0 0 0 0 1 0 0 50 0 1",
                     "flush"}));
    // One of two wall users moves to the pane's new key: the wall key stays, the new key
    // is only instanced.
    setSlots(kFirst, {{kBrick}});
    const vgs::ObjectAddEvent retarget{kFirst, kPane, {}};
    play(vgs::kObjectAdd, &retarget);
    move(kFirst, matrix({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    endBlock();
    EXPECT_EQ(takeCalls(),
              (Lines{"openModel",
                     "instanceObject " + newKey + " 10/1 1 m=-1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1",
                     "flush"}));
    EXPECT_EQ(observer->keyUsers(u"6/1/flipped/materials/slot_1_1"),
              (std::set<HostId>{kFirst, kMirrored}));
    EXPECT_EQ(observer->keyUsers(u"5/1/normal/materials/slot_1_1"), (std::set<HostId>{kSecond}));
}

TEST_F(SmallDocumentTest, TessellationChangeRebuildsEachKeyOnceAndRemovalDropsItOnce) {
    // A third user of the wall's key.
    addObject({10, 4}, kWall, {{kBrick}}, translation(0, 0, 7));
    sendDocument();
    addTessellation(kWall, {triangle()});
    endBlock();
    const std::string wall = kWallKey;
    EXPECT_EQ(
        takeCalls(),
        (Lines{"openModel", "beginObject " + wall + " 0 " + kIdentity,
               "addMesh BrickRed v=3 i=3 uv=1", "endObject",
               "instanceObject " + wall + " 10/1 1 m=1 0 0 0 0 1 0 0 0 0 1 0 100 0 0 1",
               "instanceObject " + wall + " 10/2 1 m=0 1 0 0 -1 0 0 0 0 0 1 0 0 200 0 1",
               "instanceObject " + wall + " 10/4 1 m=1 0 0 0 0 1 0 0 0 0 1 0 0 0 7 1", "flush"}));
    // Three nodes on one key: the key is removed from the renderer once; the nodes keep
    // their instances and stay clean.
    const vgs::TessellationEvent gone{kWall};
    play(vgs::kTessellationRemove, &gone);
    EXPECT_EQ(takeCalls(), Lines{"removeObject " + wall});
    EXPECT_TRUE(observer->keyUsers(u"5/1/normal/materials/slot_1_1").empty());
    Qz::Node node;
    ASSERT_TRUE(observer->findNode(kFirst, node));
    EXPECT_TRUE(node.ref.empty());
    EXPECT_FALSE(node.dirty);
    // A node whose tessellation is unknown is skipped and stays dirty.
    move(kFirst, translation(1, 2, 3));
    endBlock();
    EXPECT_EQ(takeCalls(), (Lines{"openModel", "flush"}));
    ASSERT_TRUE(observer->findNode(kFirst, node));
    EXPECT_TRUE(node.dirty);
}

TEST_F(SmallDocumentTest, NodeProxyIsTheLastAddsAndGoesWithTheObject) {
    const HostId proxy{7, 9};
    const vgs::ObjectRemoveEvent remove{kFirst};
    struct Step {
        const char* what;
        HostId added;      // the proxy of the add event
        bool removeFirst;  // the object is removed before the add
        HostId expected;
    };
    const Step steps[] = {
        {"added with a proxy", proxy, false, proxy},
        {"added again without", {}, false, {}},
        {"added again with one", proxy, false, proxy},
        {"removed, then added without", {}, true, {}},
    };
    for (const Step& step : steps) {
        if (step.removeFirst)
            play(vgs::kObjectRemove, &remove);
        const vgs::ObjectAddEvent add{kFirst, kPane, step.added};
        play(vgs::kObjectAdd, &add);
        Qz::Node node;
        ASSERT_TRUE(observer->findNode(kFirst, node)) << step.what;
        EXPECT_EQ(node.proxy, step.expected) << step.what;
    }
}

TEST_F(ObjectObserverTest, MaterialBlocksFinaliseInTheMaterialPhaseOnlyWhenNothingElseIsDue) {
    // An empty scene: the first block runs the material phase without finalising, then
    // an empty model phase.
    addMaterial({1, 1}, {}, "Stone");
    endBlock();
    Lines traces = takeTraces();
    EXPECT_EQ(Lines(traces.end() - 7, traces.end()),
              (Lines{"CONNECTION_RESULT result=0",
                     "MATERIAL_PHASE_BEGIN block=1 continueWithModel=0 finalize=0",
                     "SYNC_DATA_BEGIN send=1 materials=1 nodes=0 tessellations=0 finalize=0",
                     "SYNC_DATA_END send=1 finalize=0", "MODEL_PHASE_BEGIN block=1 empty=1",
                     "SYNC_DATA_BEGIN send=2 materials=1 nodes=0 tessellations=0 finalize=1",
                     "SYNC_DATA_END send=2 finalize=1"}));
    EXPECT_EQ(takeCalls(), (Lines{"openModel", "flush", "flush"}));

    // A non-empty scene with no dirty node: the material phase alone, finalising.
    addTessellation({5, 1}, {triangle()});
    endBlock();
    takeTraces();
    takeCalls();
    addMaterial({1, 2}, {}, "Wood");
    endBlock();
    traces = takeTraces();
    EXPECT_EQ(Lines(traces.end() - 3, traces.end()),
              (Lines{"MATERIAL_PHASE_BEGIN block=3 continueWithModel=0 finalize=1",
                     "SYNC_DATA_BEGIN send=4 materials=2 nodes=0 tessellations=1 finalize=1",
                     "SYNC_DATA_END send=4 finalize=1"}));
    EXPECT_EQ(takeCalls(), (Lines{"openModel", "flush"}));

    // An unknown material's change is traced and only marks the materials pending.
    vgs::MaterialModifyEvent modify;
    modify.material = {7, 7};
    play(vgs::kMaterialModify, &modify);
    EXPECT_EQ(takeTraces(), Lines{"MATERIAL_MODIFY_MISSING material=7/7"});
    EXPECT_TRUE(observer->isMaterialPending());
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(ObjectObserverTest, RefusedModelPostsItsMessageAndKeepsTheChangesPending) {
    const struct {
        int32_t code;
        const char* key;
    } cases[] = {{4, "qz_busy"},        {5, "qz_update"},      {6, "qz_unknown_err"},
                 {7, "qz_unknown_err"}, {8, "qz_network_err"}, {9, "qz_unknown_err"}};
    auto& context = vectorworks::getPluginContext();
    addMaterial({1, 1}, {}, "Stone");
    for (const auto& c : cases) {
        recorder->openModelResult = c.code;
        endBlock();
        EXPECT_EQ(takeCalls(), Lines{"openModel"}) << c.code;
        EXPECT_EQ(takeTraces().back(), "CONNECTION_RESULT result=" + std::to_string(c.code));
        EXPECT_EQ(context.pendingMessage(), text(c.key)) << c.code;
        EXPECT_TRUE(context.wakeFlag()) << c.code;
        // A start waiting for the first send is released, and learns that it failed.
        EXPECT_TRUE(context.isInitialSendFinished()) << c.code;
        EXPECT_TRUE(context.initialSendFailed()) << c.code;
        EXPECT_TRUE(observer->isPending() && observer->isMaterialPending() &&
                    observer->isInitialSend());
        context.waitForWake();
        context.clearInitialSendFinished();
    }
    // The renderer takes the model again: the kept changes go out.
    recorder->openModelResult = 0;
    endBlock();
    EXPECT_EQ(takeCalls(), (Lines{"openModel", "flush", "flush"}));
    EXPECT_TRUE(context.isInitialSendFinished());

    EXPECT_FALSE(context.initialSendFailed());

    // A refusal after the first send leaves the initial-send mark alone.
    addTessellation({5, 1}, {triangle()});
    context.clearInitialSendFinished();
    recorder->openModelResult = 4;
    endBlock();
    EXPECT_FALSE(context.isInitialSendFinished());
    context.waitForWake();
}

// A send that does not reach the renderer whole ends the block there: the error is
// traced and posted, a waiting start learns that the initial send failed, and the
// changes stay pending (the connector keeps what it was handed).
TEST_F(ObjectObserverTest, AFailedSendPostsItsMessageAndKeepsTheChangesPending) {
    auto& context = vectorworks::getPluginContext();
    context.clearInitialSendFinished();
    addMaterial({1, 1}, {}, "Stone");
    addTessellation({5, 1}, {triangle()});
    recorder->flushDelivers = false;
    endBlock();
    EXPECT_EQ(takeCalls(), (Lines{"openModel", "flush"}));  // no model phase after it
    const Lines traces = takeTraces();
    EXPECT_EQ(traces.back(), "SYNC_DATA_FAILED send=1 finalize=1");
    EXPECT_EQ(context.pendingMessage(), text("qz_network_err"));
    EXPECT_TRUE(context.initialSendFailed());
    EXPECT_TRUE(observer->isPending() && observer->isMaterialPending() &&
                observer->isInitialSend());
    context.waitForWake();

    recorder->flushDelivers = true;
    context.clearInitialSendFinished();
    endBlock();
    EXPECT_EQ(takeCalls(), (Lines{"openModel", "flush"}));
    EXPECT_TRUE(context.isInitialSendFinished());
    EXPECT_FALSE(context.initialSendFailed());
    EXPECT_FALSE(observer->isInitialSend());

    // After the first send, a failure leaves the initial-send mark alone.
    addMaterial({1, 2}, {}, "Wood");
    context.clearInitialSendFinished();
    recorder->flushDelivers = false;
    endBlock();
    EXPECT_FALSE(context.isInitialSendFinished());
    EXPECT_TRUE(observer->isPending());
    context.waitForWake();
}

TEST_F(ObjectObserverTest, DisabledTypesAndMissingDataChangeNothingAndErrorsStayInside) {
    Qz::setEventEnabled(*observer, vgs::kMaterialAdd, false);
    addMaterial({1, 1}, {}, "Stone");
    EXPECT_EQ(observer->materialCount(), 0u);
    EXPECT_FALSE(observer->isPending());
    // Without data a handled type only marks pending.
    for (int32_t type : {5, 6, 7, 8, 9, 10, 11, 14}) play(type, nullptr);
    EXPECT_TRUE(observer->isPending());
    EXPECT_EQ(observer->nodeCount() + observer->tessellationCount(), 0u);
    // Type 13 is not handled.
    Qz::setEventEnabled(*observer, vgs::kMaterialRemove, true);
    play(vgs::kMaterialRemove, nullptr);

    // A connector failure during the send does not leave onEvent; the block is due again.
    vectorworks::syncClientOps().flush = []() -> bool {
        throw std::runtime_error("connector failed");
    };
    EXPECT_NO_THROW(endBlock());
    EXPECT_TRUE(observer->isPending());
    EXPECT_TRUE(observer->isInitialSend());
}

TEST(MeshKey, SlotsAndHandednessNameTheMesh) {
    const struct {
        Qz::SlotMaterials slots;
        bool flipped;
        std::u16string key;
    } cases[] = {
        {{{{7, 2}}, {}}, false, u"5/1/normal/materials/slot_7_2/slot_none"},
        {{}, false, u"5/1/normal/materials"},
        {{{{7, 2}, {18446744073709551615ULL, 0}}},
         true,
         u"5/1/flipped/materials/slot_7_2_18446744073709551615_0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Qz::buildMeshKey({5, 1}, c.slots, c.flipped), c.key);
}

TEST(MeshKey, MirroringIsANegativeDeterminant) {
    EXPECT_FALSE(Qz::isMirrored(translation(1, 2, 3)));
    EXPECT_TRUE(Qz::isMirrored(matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1})));
    // Two reflections make a rotation.
    EXPECT_FALSE(Qz::isMirrored(matrix({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})));
    // A shear with det = 1*(1*1 - 2*1) = -1 (worked out by hand).
    EXPECT_TRUE(Qz::isMirrored(matrix({1, 0, 0, 0, 0, 1, 2, 0, 0, 1, 1, 0, 0, 0, 0, 1})));
}

TEST(TriangleNormals, EachVertexIsJudgedOnceAgainstItsFirstFace) {
    // Faces of (0,1,2) and (1,3,2) are both (0,0,1); (1,2,4) turns the other way:
    // (p2-p1) x (p4-p1) = (-1,1,0) x (1,0,0) = (0,0,-1), worked out by hand.
    const std::vector<float> positions{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 0, 0};
    const float c91 = -0.0174524064f;  // cos(91 degrees), python3: math.cos(math.radians(91))
    const float s91 = 0.9998476952f;
    const struct {
        std::vector<int32_t> indices;
        bool flipped;
        std::vector<float> normals, expected;
    } cases[] = {
        // Unmirrored: the same and a 91-degree normal stay; only the exact opposite turns.
        {{0, 1, 2, 1, 3, 2},
         false,
         {0, 0, 1, s91, 0, c91, 0, 0, -1, 0, 0, -1, 0, 0, -1},
         {0, 0, 1, s91, 0, c91, 0, 0, 1, 0, 0, 1, 0, 0, -1}},
        // Mirrored: every normal with a negative dot product turns, the 91-degree one too.
        {{0, 1, 2, 1, 3, 2},
         true,
         {0, 0, 1, s91, 0, c91, 0, 0, -1, 0, 0, -0.5f, 0, 0, -1},
         {0, 0, 1, -s91, 0, -c91, 0, 0, 1, 0, 0, 0.5f, 0, 0, -1}},
        // Vertices 1 and 2 were judged against (0,1,2): (1,2,4) only judges vertex 4.
        {{0, 1, 2, 1, 2, 4},
         false,
         {0, 0, 1, 0, 0, -1, 0, 0, -1, 0, 0, 1, 0, 0, 1},
         {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -1}},
        // A degenerate face (0,1,4 on one line) marks its vertices without turning them;
        // an index outside the vertices skips the triangle.
        {{0, 1, 4, 0, 1, 2, 3, 9, 2},
         true,
         {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1},
         {0, 0, -1, 0, 0, -1, 0, 0, 1, 0, 0, -1, 0, 0, -1}},
        // Four vertices are never checked.
        {{0, 1, 2},
         true,
         {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1},
         {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        std::vector<float> normals = c.normals;
        const std::vector<float> points(positions.begin(), positions.begin() + c.normals.size());
        Qz::computeTriangleNormals(points, normals, c.indices, c.flipped);
        EXPECT_EQ(normals, c.expected) << "case " << i;
    }
}

TEST(TriangleNormals, ThresholdIsTwoToTheMinus23) {
    // Face (0,0,1); an unmirrored normal is turned only when |d + 1| < 2^-23.
    const std::vector<float> positions{0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 6, 6, 6};
    const struct {
        float z;
        bool turned;
    } cases[] = {{-1.0f, true},
                 {-1.0f + 0x1p-24f, true},
                 {-1.0f + 0x1p-23f, false},
                 {-1.0f + 0x1p-22f, false}};
    for (const auto& c : cases) {
        std::vector<float> normals{0, 0, c.z, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
        Qz::computeTriangleNormals(positions, normals, {0, 1, 2}, false);
        EXPECT_EQ(normals[2], c.turned ? -c.z : c.z) << c.z;
    }
}

TEST_F(SmallDocumentTest, QueriesFromAnotherThreadWaitForTheEventBeingHandled) {
    // The graphics-system thread plays edits and blocks while the main thread reads
    // the observer's records; the locks keep both sides consistent.
    std::atomic<bool> done{false};
    std::thread graphics([&] {
        for (int i = 0; i < 50; ++i) {
            move(kSecond, translation(i, 0, 0));
            setSlots(kFirst, {{i % 2 ? kGlass : kBrick}});
            endBlock();
        }
        done = true;
    });
    Qz::Node node;
    while (!done) {
        ASSERT_TRUE(observer->findNode(kSecond, node));
        (void)observer->keyUsers(u"5/1/normal/materials/slot_1_1");
        ASSERT_EQ(observer->nodeCount(), 3u);
    }
    graphics.join();
    ASSERT_TRUE(observer->findNode(kSecond, node));
    EXPECT_EQ(node.transform[12], 49);
    EXPECT_FALSE(node.dirty);
}

}  // namespace
}  // namespace link_test
