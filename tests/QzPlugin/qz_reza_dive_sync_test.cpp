// The scene-protocol link against the stand-in renderer's scene server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QzPlugin/qz_material.h"
#include "QzPlugin/qz_reza_dive.h"
#include "ms/async_scene_sender.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/scene_message.h"
#include "tests/QzPlugin/standin_install.h"
#include "tools/standin_renderer/scene_server.h"

namespace QzPlugin {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class RezaDiveSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start(0);
        sender.client_settings.port = server.port();
        sender.client_settings.timeout_ms = 10000;
        link = std::make_unique<QzRezaDive>(sender);
        link->resetSceneCache();
        link->setSceneSettings(0.1f, 3, 0);
    }
    void addMaterial(const std::u16string& name, float roughness) {
        SceneCache* cache = link->sceneCache();
        cache->addQzMaterial(name);
        cache->setMaterialFloat(name, u"Roughness", roughness);
    }
    // Runs one sync; the requests it made are left in `requests`. Whether it all reached
    // the server.
    [[nodiscard]] bool sync() {
        server.clearRequests();
        link->syncRaw(false);
        requests = server.requests();
        return link->lastSyncDelivered();
    }
    Strings endpoints() const {
        Strings out;
        for (const auto& r : requests) out.push_back(r.endpoint);
        return out;
    }
    // Per set message: the paths of its entities and the names of its assets.
    std::vector<std::pair<Strings, Strings>> sets() const {
        std::vector<std::pair<Strings, Strings>> out;
        for (const auto& r : requests)
            if (const auto* set = dynamic_cast<const ms::SetMessage*>(r.message.get())) {
                out.emplace_back();
                for (const auto& e : set->scene->entities) out.back().first.push_back(e->path);
                for (const auto& a : set->scene->assets) out.back().second.push_back(a->name);
            }
        return out;
    }
    // The material the server holds under the id, or null.
    std::shared_ptr<ms::Material> serverMaterial(int32_t id) const {
        const auto scene = server.scene();  // keeps the assets alive while they are read
        for (const auto& a : scene->assets)
            if (a->id == id)
                return std::dynamic_pointer_cast<ms::Material>(a);
        return nullptr;
    }
    // The "Roughness" property of the server's material of the id; -1 when absent.
    float serverRoughness(int32_t id) const {
        auto material = serverMaterial(id);
        const ms::MaterialProperty* p = material ? material->findProperty("Roughness") : nullptr;
        return p ? p->get<float>() : -1.0f;
    }
    std::shared_ptr<ms::Mesh> serverMesh(const std::string& path) const {
        return std::dynamic_pointer_cast<ms::Mesh>(server.scene()->findEntityByPath(path));
    }

    standin::SceneServer server;
    ms::AsyncSceneSender sender;
    std::unique_ptr<QzRezaDive> link;
    std::vector<standin::ReceivedRequest> requests;
};

TEST_F(RezaDiveSyncTest, MaterialsBecomeAssetsWithCarrierMeshes) {
    addMaterial(u"A", 0.25f);
    addMaterial(u"B", 0.75f);
    ASSERT_TRUE(sync());
    EXPECT_EQ(endpoints(), (Strings{"fence", "set", "set", "fence"}));
    EXPECT_TRUE(link->sceneCache()->materials.empty());

    const int32_t a = link->getMaterialId(u"A");
    const int32_t b = link->getMaterialId(u"B");
    EXPECT_EQ(std::set<int32_t>({a, b}), std::set<int32_t>({1, 2}));
    struct Expected {
        int32_t id;
        std::string name;
    };
    for (const Expected& e : {Expected{0, "No Material"}, Expected{a, "A"}, Expected{b, "B"}}) {
        SCOPED_TRACE(e.name);
        auto material = serverMaterial(e.id);
        ASSERT_TRUE(material);
        EXPECT_EQ(material->name, e.name);
        auto carrier = serverMesh("/" + e.name + "_mtlCache");
        ASSERT_TRUE(carrier);
        ASSERT_EQ(carrier->material_ids.size(), 1u);
        EXPECT_EQ(carrier->material_ids[0], e.id);
        ASSERT_EQ(carrier->points.size(), 3u);
        EXPECT_EQ(carrier->points[1].y, 1.0f);
        EXPECT_EQ(carrier->indices.size(), 3u);
        EXPECT_EQ(carrier->visibility.bits & 7, 0);  // hidden
    }
    EXPECT_EQ(serverRoughness(a), 0.25f);
    EXPECT_EQ(serverRoughness(b), 0.75f);
    EXPECT_EQ(server.scene()->settings.scale_factor, 1000.0f);
    EXPECT_EQ(server.scene()->settings.handedness, 3);
    EXPECT_TRUE(server.orderViolations().empty());
}

TEST_F(RezaDiveSyncTest, NothingChangedSendsNothing) {
    addMaterial(u"A", 0.25f);
    ASSERT_TRUE(sync());
    ASSERT_EQ(server.summary().meshes, 2u);

    ASSERT_TRUE(sync());
    EXPECT_TRUE(requests.empty());

    // The same material handed over again converts to an equal asset: still nothing.
    addMaterial(u"A", 0.25f);
    ASSERT_TRUE(sync());
    EXPECT_TRUE(requests.empty());

    // A changed material travels alone: its carrier mesh is unchanged.
    addMaterial(u"A", 0.5f);
    ASSERT_TRUE(sync());
    EXPECT_EQ(endpoints(), (Strings{"fence", "set", "fence"}));
    EXPECT_EQ(sets(), (std::vector<std::pair<Strings, Strings>>{{{}, {"A"}}}));
    EXPECT_EQ(serverRoughness(1), 0.5f);
}

TEST_F(RezaDiveSyncTest, FailedTransferIsResentInFull) {
    server.refuse("set", 500);
    addMaterial(u"A", 0.25f);
    EXPECT_FALSE(sync());
    EXPECT_EQ(endpoints(), (Strings{"fence", "set"}));
    EXPECT_EQ(server.summary().meshes, 0u);
    EXPECT_EQ(server.summary().materials, 0u);

    server.refuse("set", 200);
    link->entityManager().erase("/A_mtlCache");  // a deletion waits beside the changes
    server.refuse("delete", 500);
    EXPECT_FALSE(sync());
    EXPECT_EQ(endpoints(), (Strings{"fence", "set", "set", "delete"}));

    server.refuse("delete", 200);
    EXPECT_TRUE(sync());
    EXPECT_EQ(endpoints(), (Strings{"fence", "set", "set", "delete", "fence"}));
    auto sent = sets();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, (Strings{"/No Material_mtlCache"}));
    EXPECT_EQ(sent[1].second, (Strings{"No Material", "A"}));
    EXPECT_TRUE(serverMesh("/No Material_mtlCache"));
    EXPECT_FALSE(serverMesh("/A_mtlCache"));
    EXPECT_EQ(server.summary().materials, 2u);

    server.refuse("set", 500);
    EXPECT_TRUE(sync());  // nothing to send is no failure
    EXPECT_TRUE(requests.empty());
}

// Requests stopped while one is on the wire: that one ends, no other goes out (no end
// fence: the server applies nothing), the sync is not delivered, and later syncs send
// nothing and fail too.
TEST_F(RezaDiveSyncTest, StoppedRequestsEndTheTransferAfterTheOneOnTheWire) {
    server.setDelay("set", 10min);
    addMaterial(u"A", 0.25f);
    auto syncing = std::async(std::launch::async, [&] { return sync(); });
    ASSERT_TRUE(test::eventually([&] { return !server.requests("set").empty(); }));
    link->stopRequests();
    server.releaseDelayed();
    EXPECT_FALSE(syncing.get());
    EXPECT_EQ(endpoints(), (Strings{"fence", "set"}));
    EXPECT_EQ(server.summary().materials, 0u);
    EXPECT_EQ(server.summary().meshes, 0u);

    EXPECT_FALSE(sync());
    EXPECT_TRUE(requests.empty());
}

TEST_F(RezaDiveSyncTest, PlainMaterialsGetAnIdButNoAsset) {
    link->sceneCache()->addMaterial(u"plain", u"<Material/>");
    ASSERT_TRUE(sync());
    EXPECT_EQ(link->getMaterialId(u"plain"), 1);
    EXPECT_TRUE(link->sceneCache()->materials.empty());
    EXPECT_FALSE(serverMaterial(1));
    EXPECT_FALSE(serverMesh("/plain_mtlCache"));
}

// A material that a cache instance still uses stays in the cache after it was converted.
TEST_F(RezaDiveSyncTest, MaterialsInUseStayInTheCache) {
    addMaterial(u"A", 0.25f);
    addMaterial(u"B", 0.5f);
    SceneCache* cache = link->sceneCache();
    cache->addMesh(u"m", {}, {}, {}, {}, {});
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Instance* instance = cache->addInstance(u"m", u"A", identity, u"/i");
    ASSERT_TRUE(sync());
    EXPECT_TRUE(cache->hasMaterial(u"A"));
    EXPECT_FALSE(cache->hasMaterial(u"B"));
    EXPECT_EQ(instance->material, cache->findMaterial(u"A"));
    EXPECT_EQ(serverRoughness(link->getMaterialId(u"A")), 0.25f);
    EXPECT_EQ(serverRoughness(link->getMaterialId(u"B")), 0.5f);
}

// A link destroyed while the sender lives on: a later transfer started by someone else
// never calls into it.
TEST_F(RezaDiveSyncTest, CallbacksOutlivingTheLinkDoNothing) {
    ASSERT_TRUE(sync());
    link.reset();
    server.clearRequests();
    sender.start();
    sender.wait();
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace QzPlugin
