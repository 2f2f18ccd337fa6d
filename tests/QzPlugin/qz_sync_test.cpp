/*
 * Unit tests for QzSync, covering model paths, scene settings, material naming, default materials,
 * the extra geometry a native sync adds, the numeric command protocol and handle tracking through
 * EntityIndex. Every test that adds meshes, materials or instances first calls resetSceneCache.
 * RecordingSync and Probe override transferScene to capture the cache as the transfer sees it,
 * before the sync removes what it added. FakeChannel records each connect, send and receive as a
 * log line, and the protocol tests compare that log entry by entry.
 */
#include "QzPlugin/qz_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QzPlugin/constants.h"
#include "QzPlugin/entity_index.h"
#include "QzPlugin/plain_material.h"
#include "QzPlugin/qz_material.h"
#include "QzPlugin/renderer_channel.h"
#include "QzPlugin/text_conversion.h"
#include "tests/QzPlugin/fake_channel.h"

namespace QzPlugin {
namespace {

using test::FakeChannel;

// The 16-float layout keeps the translation at indices 12 to 14, as the moved matrices below show.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(QzSyncTest, ModelPathAndSceneSettings) {
    QzSync link;
    // Mode 1 appends the [M_Realtime] suffix, which reaches parameter sets A and B but leaves C
    // empty. Mode 0 keeps the path bare.
    link.setModelPath(u"C:\\doc.vwx", 1);
    EXPECT_EQ(link.modelPath(), u"C:\\doc.vwx[M_Realtime]");
    EXPECT_EQ(link.paramSetA().modelFilePath(), u"C:\\doc.vwx[M_Realtime]");
    EXPECT_EQ(link.paramSetB().modelFilePath(), u"C:\\doc.vwx[M_Realtime]");
    EXPECT_EQ(link.paramSetC().modelFilePath(), u"");
    link.setModelPath(u"C:\\doc.vwx", 0);
    EXPECT_EQ(link.modelPath(), u"C:\\doc.vwx");

    struct Case {
        float unit;
        int32_t handedness;
        float scale;
        size_t converters;  // scale (when not 1), flip X (1, 3), one Z-up (2, 3)
    };
    // Trace of the fourth row: unit 0.1 gives scale 1000, which is not 1, so it adds one
    // converter, and handedness 2 adds the Z-up one, for 2 in all. In the third row the scale is
    // 1, so only flip X and Z-up count.
    const Case cases[] = {{0.1f, 0, 1000.0f, 1},
                          {100.0f, 0, 1.0f, 0},
                          {100.0f, 3, 1.0f, 2},
                          {0.1f, 2, 1000.0f, 2},
                          {0.1f, 1, 1000.0f, 2}};
    // One link serves every row, so each call must replace the previous converters rather than add
    // to them. The up-axis mode 7 passes through unchanged.
    for (const Case& c : cases) {
        link.setSceneSettings(c.unit, c.handedness, 7);
        EXPECT_EQ(link.scale(), c.scale);
        EXPECT_EQ(link.handedness(), c.handedness);
        EXPECT_EQ(link.getUpAxisMode(), 7);
        EXPECT_EQ(link.getConverters().size(), c.converters) << c.unit << " " << c.handedness;
    }
}

TEST(QzSyncTest, MaterialNamesTurnSlashesIntoAtSigns) {
    QzSync link;
    link.resetSceneCache();
    // Names are stored with '/' turned into '@'. Lookups through the link accept either spelling,
    // but the scene cache only knows the stored one.
    link.beginMaterial(u"Wood/Oak");
    EXPECT_TRUE(link.hasMaterial(u"Wood/Oak"));
    EXPECT_TRUE(link.hasMaterial(u"Wood@Oak"));
    EXPECT_TRUE(link.sceneCache()->hasMaterial(u"Wood@Oak"));
    EXPECT_FALSE(link.sceneCache()->hasMaterial(u"Wood/Oak"));
    // Setting a type makes the entry a Qz material whose template index is the type given, here 4.
    EXPECT_TRUE(link.setMaterialType(u"Wood@Oak", 4));
    EXPECT_TRUE(link.setMaterialFloat(u"Wood/Oak", u"Roughness", 0.5f));
    EXPECT_EQ(link.sceneCache()->findQzMaterial(u"Wood@Oak")->templateIndex(), 4);
    EXPECT_FALSE(link.setMaterialXml(u"Wood/Oak", u"<x/>"));  // not a plain material

    link.addMaterial(u"a/b/c", u"<x/>");
    link.addMaterial(u"a@b@c", u"<y/>");  // the same name: kept as it was
    EXPECT_EQ(link.sceneCache()->findMaterial(u"a@b@c")->toXml(), u"<x/>");
    // Removing by the slash spelling deletes the entry stored under the '@' spelling.
    EXPECT_TRUE(link.removeMaterial(u"a/b/c"));
    EXPECT_FALSE(link.hasMaterial(u"a@b@c"));
}

TEST(QzSyncTest, InstanceWithoutMaterialUsesNoMaterial) {
    struct Case {
        int32_t mode;
        bool created;
        bool typed;
    };
    // An empty material name falls back to "No Material". Mode 0 creates it as a plain material
    // holding the default XML, mode 1 creates it as a Qz material, and mode 2 creates neither the
    // instance nor the material.
    for (const Case& c : {Case{0, true, false}, Case{1, true, true}, Case{2, false, false}}) {
        SCOPED_TRACE(c.mode);
        QzSync link;
        link.resetSceneCache();
        link.setMaterialMode(c.mode);
        link.addMesh(u"m", {0, 0, 0}, {}, {0, 0}, {}, {});
        Instance* instance = link.addInstance(u"m", u"", kIdentity, u"/p");
        EXPECT_EQ(instance != nullptr, c.created);
        EXPECT_EQ(link.hasMaterial(u"No Material"), c.created);
        if (!c.created)
            continue;
        EXPECT_EQ(instance->material->getName(), u"No Material");
        EXPECT_EQ(link.sceneCache()->findQzMaterial(u"No Material") != nullptr, c.typed);
        if (!c.typed) {
            EXPECT_EQ(instance->material->toXml(), std::u16string(defaultMaterialXml));
        }

        // The copy shares the source's mesh and material pointers instead of creating new ones.
        Instance* like = link.addInstanceLike(instance, kIdentity, u"/q");
        ASSERT_TRUE(like);
        EXPECT_EQ(like->mesh, instance->mesh);
        EXPECT_EQ(like->material, instance->material);
        EXPECT_EQ(link.instanceCount(), 2u);
    }
}

TEST(QzSyncTest, NextDistinctCoordinate) {
    // Worked out in float arithmetic with python3 (struct round trips).
    struct Case {
        float a, expected;
    };
    // Near 0 and -3.5 the step is the same 0.00512. At 1e5 and 1e7 the result is the next
    // representable float, whose spacing there is 1/128 and 1.
    const Case cases[] = {{0.0f, 0.005120520014315844f},
                          {100000.0f, 100000.0078125f},
                          {1e7f, 10000001.0f},
                          {-3.5f, -3.4948794841766357f}};
    for (const Case& c : cases) {
        EXPECT_EQ(nextDistinctCoordinate(c.a), c.expected) << c.a;
        // The result always lies at least 0.002 above the input. At 1e7 the gap is a whole 1.
        EXPECT_GE(nextDistinctCoordinate(c.a) - c.a, 0.002f);
    }
}

// Records what each native transfer saw.
class RecordingSync : public QzSync {
public:
    struct Seen {
        std::vector<std::u16string> paths;
        std::vector<std::u16string> meshes;  // per instance
    };
    // Holds one entry per transferScene call, so its size counts the transfers.
    std::vector<Seen> transfers;

protected:
    // Runs while the sync still holds its added instances, so these show up here even though the
    // cache no longer has them afterwards.
    void transferScene(SceneCache& cache, bool) override {
        Seen seen;
        for (const auto& i : cache.instances) {
            seen.paths.push_back(i->path);
            seen.meshes.push_back(i->mesh->name);
        }
        transfers.push_back(seen);
    }
};

// With true, the sync appends one carrier instance per material (A, B and C make three) on a
// placeholder mesh, so even the unused B reaches the renderer. Afterwards it removes the carriers,
// the placeholder and any mesh no instance uses.
TEST(QzSyncTest, NativeSyncCarriesEveryMaterialOnce) {
    RecordingSync link;
    SceneCache* cache = link.resetSceneCache();
    link.addMesh(u"m", {5, 6, 7}, {}, {0, 0}, {}, {0, 0, 0});
    link.addMesh(u"orphan", {}, {}, {}, {}, {});
    link.addMaterial(u"A", u"<a/>");
    link.addMaterial(u"B", u"<b/>");
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
    link.addInstance(u"m", u"A", moved, u"/obj");
    link.addInstance(u"m", u"C", kIdentity, u"/obj2");  // creates C

    link.syncRaw(true);
    ASSERT_EQ(link.transfers.size(), 1u);
    const auto& seen = link.transfers[0];
    ASSERT_EQ(seen.paths.size(), 5u);
    // The carriers follow the two real instances, at indices 2 to 4.
    for (size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(seen.paths[i], u"@qz@gen@");
        EXPECT_EQ(seen.meshes[i], u"@g@m@qz_");
    }
    // After the sync: no carrier, no placeholder, no unused mesh.
    EXPECT_EQ(cache->instances.size(), 2u);
    EXPECT_FALSE(cache->hasMesh(u"@g@m@qz_"));
    EXPECT_FALSE(cache->hasMesh(u"orphan"));
    EXPECT_TRUE(cache->hasMesh(u"m"));

    // Without the flag no carriers are added, and only the two real instances are sent.
    link.syncRaw(false);
    ASSERT_EQ(link.transfers.size(), 2u);
    EXPECT_EQ(link.transfers[1].paths.size(), 2u);
}

TEST(QzSyncTest, PlaceholderStartsAtTheFirstInstancesFirstVertex) {
    class Probe : public QzSync {
    public:
        std::vector<float> positions;
        std::array<float, 16> carrierMatrix{};

    protected:
        void transferScene(SceneCache& cache, bool) override {
            // The placeholder exists only during the transfer, so it is copied here.
            positions = cache.getMesh(u"@g@m@qz_")->positions;
            carrierMatrix = cache.instances.back()->matrix;
        }
    } link;
    link.resetSceneCache();
    link.addMesh(u"m", {100000, 2, 3}, {}, {0, 0}, {}, {});
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
    link.addInstance(u"m", u"A", moved, u"/obj");
    link.syncRaw(true);
    // The first vertex is the first instance's first vertex. The second vertex moves x to
    // nextDistinctCoordinate(100000) = 100000.0078125, and the third moves y to 2.00512052, so the
    // triangle's three vertices are distinct.
    EXPECT_EQ(link.positions,
              (std::vector<float>{100000, 2, 3, 100000.0078125f, 2, 3, 100000, 2.00512052f, 3}));
    EXPECT_EQ(link.carrierMatrix[12], 3.0f);  // the first instance's matrix
}

TEST(QzSyncTest, SyncOfOnlyRemovedInstancesSendsNothing) {
    RecordingSync link;
    link.resetSceneCache();
    link.addMesh(u"m", {}, {}, {}, {}, {});
    Instance* a = link.addInstance(u"m", u"A", kIdentity, u"/a");
    Instance* b = link.addInstance(u"m", u"A", kIdentity, u"/b");
    // When every instance is queued for removal, neither sync calls transferScene, yet both
    // instances are still freed.
    link.queueRemoval(a);
    link.queueRemoval(b);
    link.syncRaw(true);
    link.syncMerged(true);
    EXPECT_TRUE(link.transfers.empty());
    EXPECT_EQ(link.instanceCount(), 0u);
}

TEST(QzSyncTest, OpenModelCommandMapsTheAnswer) {
    struct Case {
        int32_t answer;  // -1: no answer
        int32_t result;
        bool open;
    };
    // Answer 0 keeps the connection open and returns 0. The other answers map to 6, 4, 2 and 7,
    // and a missing answer also gives 7, each closing the connection.
    const Case cases[] = {{0, 0, true},  {1, 6, false}, {2, 4, false},
                          {3, 2, false}, {4, 7, false}, {-1, 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        QzSync link;
        FakeChannel channel;
        if (c.answer != -1)
            channel.answers = {c.answer};
        link.setRendererChannel(&channel);
        link.setModelPath(u"doc", 1);
        EXPECT_EQ(link.sendModelCommand(4242, link.openCommandCode()), c.result);
        EXPECT_EQ(link.isOpen(), c.open);
        // The log shows the connect, the command code 7 from openCommandCode, the suffixed path,
        // then one integer read.
        std::vector<std::string> expected = {"connect 4242", "int 7", "text doc[M_Realtime]",
                                             "receive int"};
        if (!c.open)
            expected.push_back("close");
        EXPECT_EQ(channel.log, expected);
        link.closeConnection();
        EXPECT_FALSE(link.isOpen());
    }
}

TEST(QzSyncTest, ProxyOpenAndUnreachableRenderer) {
    QzSync link;
    FakeChannel channel;
    channel.answers = {0};
    link.setRendererChannel(&channel);
    link.setModelPath(u"doc", 0);
    link.setProxyParent(u"parent");
    // In proxy mode the open code becomes 17, and the parent name is sent after the model path.
    link.setOpenCommandProxy(true);
    EXPECT_EQ(link.sendModelCommand(1, link.openCommandCode()), 0);
    EXPECT_EQ(channel.log, (std::vector<std::string>{"connect 1", "int 17", "text doc",
                                                     "text parent", "receive int"}));

    // A connection that cannot be made opens nothing, sends nothing and says so: 8.
    QzSync unreachable;
    FakeChannel refusing;
    refusing.connects = false;
    unreachable.setRendererChannel(&refusing);
    // Without a connection nothing follows the connect entry, whatever the command code.
    EXPECT_EQ(unreachable.sendModelCommand(1, 11), openModelRequestFailed);
    EXPECT_FALSE(unreachable.isOpen());
    EXPECT_EQ(refusing.log, (std::vector<std::string>{"connect 1"}));
    QzSync withoutChannel;
    EXPECT_EQ(withoutChannel.sendModelCommand(1, 7), openModelRequestFailed);
    EXPECT_FALSE(withoutChannel.isOpen());
}

TEST(QzSyncTest, TextExchanges) {
    QzSync link;
    FakeChannel channel;
    channel.answers = {12, -5};
    channel.strings = {u"info"};
    link.setRendererChannel(&channel);
    link.setModelPath(u"doc", 0);
    // Each submit sends code 9 and the text, then reads one integer. Neither the submits nor the
    // requests below produce a connect entry in the log.
    link.submitText(u"hello");
    EXPECT_EQ(link.lastSubmitAnswer(), 12);
    link.submitText(u"again");
    // The second queued answer is -5, which is stored as 0.
    EXPECT_EQ(link.lastSubmitAnswer(), 0);  // negative answers store 0
    // The model-info request sends code 16 and the model path, then reads text, which
    // lastReplyText keeps. The model-text request sends code 10.
    EXPECT_EQ(link.requestModelInfo(), u"info");
    EXPECT_EQ(link.lastReplyText(), u"info");
    EXPECT_EQ(link.requestModelText(), u"info");
    EXPECT_EQ(channel.log,
              (std::vector<std::string>{"int 9", "text hello", "receive int", "int 9", "text again",
                                        "receive int", "int 16", "text doc", "receive text",
                                        "int 10", "text doc", "receive text"}));
}

// A handle queued for removal is forgotten, so it can never reach the instance the next
// sync frees.
TEST(QzSyncTest, InstanceHandles) {
    QzSync link;
    link.resetSceneCache();
    link.addMesh(u"m", {}, {}, {}, {}, {});
    EntityIndex index;
    // EntityIndex refuses instances for a mesh that does not exist, and handles it never issued.
    EXPECT_FALSE(index.addInstance(link, u"absent", u"A", kIdentity, u"/x"));
    Instance* handle = index.addInstance(link, u"m", u"A", kIdentity, u"/a");
    ASSERT_TRUE(handle);
    Instance* like = index.addInstanceLike(link, handle, kIdentity, u"/b");
    ASSERT_TRUE(like);
    EXPECT_EQ(like->mesh, handle->mesh);
    EXPECT_EQ(like->path, u"/b");
    Instance unknown;
    EXPECT_FALSE(index.addInstanceLike(link, &unknown, kIdentity, u"/c"));
    EXPECT_FALSE(index.queueRemoval(link, &unknown));

    // The queued handle is dropped from the index at once. The sync then frees its instance,
    // leaving only the copy, so later calls with that handle fail.
    EXPECT_TRUE(index.queueRemoval(link, handle));
    link.syncRaw(false);
    EXPECT_EQ(link.instanceCount(), 1u);
    EXPECT_FALSE(index.addInstanceLike(link, handle, kIdentity, u"/d"));
    EXPECT_FALSE(index.queueRemoval(link, handle));
}

TEST(QzSyncTest, ViewsAndLightGroups) {
    QzSync link;
    const float block[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The view stores the nine-float block and the field of view as given.
    link.addView(u"v", u"w", block, 45.0f);
    ASSERT_EQ(link.views().size(), 1u);
    EXPECT_EQ(link.views()[0].block[8], 9.0f);
    EXPECT_EQ(link.views()[0].fieldOfView, 45.0f);
    link.setLightGroup(u"1", u"one");
    // Setting an existing key again overwrites its name rather than adding a second group.
    link.setLightGroup(u"1", u"uno");
    link.setLightGroup(u"2", u"two");
    EXPECT_EQ(link.lightGroups().at(u"1"), u"uno");
    link.removeLightGroup(u"2");
    EXPECT_EQ(link.lightGroups().size(), 1u);
    link.clearLightGroups();
    EXPECT_TRUE(link.lightGroups().empty());
}

}  // namespace
}  // namespace QzPlugin
