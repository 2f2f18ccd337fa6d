// The send cycle end to end over loopback: the entity and asset managers track
// changes, the sender's prepare callback takes what is dirty, the success
// callback clears the marks, and the stand-in scene server applies each
// transfer as a whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ms/asset_manager.h"
#include "ms/async_scene_sender.h"
#include "ms/entity_manager.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/scene_message.h"
#include "ms/transform.h"
#include "tools/standin_renderer/scene_server.h"

namespace ms {
namespace {

using Strings = std::vector<std::string>;

constexpr int kObjects = 1000;

std::string objectPath(int i) {
    return "/obj" + std::to_string(i);
}
std::string meshPath(int i) {
    return objectPath(i) + "/mesh";
}

std::shared_ptr<Transform> object(int i, float x = 0) {
    auto t = Transform::create(objectPath(i));
    t->position = {x, float(i), 0};
    t->rotation = {0, 0, 0, 1};
    t->scale = {1, 1, 1};
    return t;
}

// One small triangle, lifted by `z`.
std::shared_ptr<Mesh> mesh(int i, float z = 0) {
    auto m = Mesh::create(meshPath(i));
    m->position = {0, 0, 0};
    m->rotation = {0, 0, 0, 1};
    m->scale = {1, 1, 1};
    const mu::float3 points[] = {{0, 0, z}, {1, 0, z}, {0, 1, z}};
    const int32_t indices[] = {0, 1, 2};
    m->points.assign(points, points + 3);
    m->indices.assign(indices, indices + 3);
    return m;
}

template <class T>
std::vector<std::shared_ptr<Transform>> asTransforms(const std::vector<std::shared_ptr<T>>& list) {
    std::vector<std::shared_ptr<Transform>> out;
    for (const auto& e : list) out.push_back(std::static_pointer_cast<Transform>(e));
    return out;
}

class TransferCycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start(0);
        sender.client_settings.port = server.port();
        sender.client_settings.timeout_ms = 10000;
        // What the connector does: fill from the managers, clear only on success.
        sender.on_prepare = [this] {
            events.push_back("prepare");
            sender.transforms = asTransforms(entities.getDirtyTransforms());
            sender.geometries = asTransforms(entities.getDirtyGeometries());
            for (const auto& a : assets.getDirtyAssets())
                sender.materials.push_back(std::static_pointer_cast<Material>(a));
            sender.deleted_entities = entities.getDeleted();
            sender.deleted_materials = assets.getDeleted();
        };
        sender.on_begin = [this] { events.push_back("begin"); };
        sender.on_success = [this] {
            events.push_back("success");
            entities.clearDirtyFlags();
            assets.clearDirtyFlags();
        };
        sender.on_error = [this] { events.push_back("error"); };
        sender.on_complete = [this] { events.push_back("complete"); };
    }

    // Hands every object to the managers, as the connector does each cycle; the
    // object `moved` gets another position, the mesh `edited` other points.
    void addAll(int moved = -1, int edited = -1) {
        for (int i = 0; i < kObjects; ++i) {
            entities.add(object(i, i == moved ? 5.0f : 0.0f));
            entities.add(mesh(i, i == edited ? 2.0f : 0.0f));
        }
    }

    // Runs one transfer; returns the callbacks it ran and leaves the requests
    // it made in `requests`.
    Strings transfer() {
        events.clear();
        server.clearRequests();
        sender.start();
        sender.wait();
        requests = server.requests();
        return events;
    }

    // Paths of the entities of the recorded set messages, one list per message.
    std::vector<Strings> setPaths() const {
        std::vector<Strings> out;
        for (const auto& r : requests)
            if (const auto* set = dynamic_cast<const SetMessage*>(r.message.get())) {
                out.emplace_back();
                for (const auto& e : set->scene->entities) out.back().push_back(e->path);
            }
        return out;
    }

    Strings endpoints() const {
        Strings out;
        for (const auto& r : requests) out.push_back(r.endpoint);
        return out;
    }

    float serverZ(int i) const {
        auto m = std::dynamic_pointer_cast<Mesh>(server.scene()->findEntityByPath(meshPath(i)));
        return m ? m->points[0].z : -1.0f;
    }

    standin::SceneServer server;
    EntityManager entities;
    AssetManager assets;
    AsyncSceneSender sender{5};
    Strings events;
    std::vector<standin::ReceivedRequest> requests;
};

const Strings kSucceeded = {"prepare", "begin", "success", "complete"};
const Strings kFailed = {"prepare", "begin", "error", "complete"};

TEST_F(TransferCycleTest, SendsAllThenOnlyChangesAndRetriesAfterARefusal) {
    // Everything, once.
    addAll();
    auto wood = Material::create();
    wood->name = "wood";
    wood->id = 1;
    assets.add(wood);
    assets.markDirty(1);
    ASSERT_EQ(transfer(), kSucceeded);
    EXPECT_EQ(endpoints(), (Strings{"fence", "set", "set", "fence"}));
    auto paths = setPaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].size(), size_t(kObjects));  // meshes
    EXPECT_EQ(paths[1].size(), size_t(kObjects));  // transforms, with the material
    const standin::SceneSummary full = server.summary();
    EXPECT_EQ(full.meshes, size_t(kObjects));
    EXPECT_EQ(full.entities_by_type.at(int32_t(EntityType::Transform)), size_t(kObjects));
    EXPECT_EQ(full.materials, 1u);

    // The same scene again with one mesh edited and one object moved: exactly
    // those two travel.
    addAll(/*moved=*/700, /*edited=*/500);
    ASSERT_EQ(transfer(), kSucceeded);
    EXPECT_EQ(setPaths(), (std::vector<Strings>{{meshPath(500)}, {objectPath(700)}}));
    EXPECT_EQ(serverZ(500), 2.0f);
    EXPECT_EQ(server.scene()->findEntityByPath(objectPath(700))->position.x, 5.0f);

    // One path erased: exactly one delete, nothing else.
    ASSERT_TRUE(entities.erase(objectPath(3)));
    ASSERT_EQ(transfer(), kSucceeded);
    EXPECT_EQ(endpoints(), (Strings{"fence", "delete", "fence"}));
    const auto* del = dynamic_cast<const DeleteMessage*>(requests[1].message.get());
    ASSERT_EQ(del->entities.size(), 1u);
    EXPECT_EQ(del->entities[0].name, objectPath(3));
    EXPECT_EQ(server.scene()->findEntityByPath(objectPath(3)), nullptr);

    // A server that refuses sets: the transfer stops at the first set, the
    // server applies nothing of it, and the marks stay.
    server.refuse("set", 500);
    entities.add(mesh(10, 7.0f));
    ASSERT_TRUE(entities.erase(objectPath(4)));
    ASSERT_EQ(transfer(), kFailed);
    EXPECT_EQ(endpoints(), (Strings{"fence", "set"}));
    EXPECT_EQ(serverZ(10), 0.0f);
    EXPECT_NE(server.scene()->findEntityByPath(objectPath(4)), nullptr);
    EXPECT_EQ(entities.getDirtyGeometries().size(), 1u);
    EXPECT_EQ(entities.getDeleted().size(), 1u);

    // Accepted again: the next transfer carries the same changes.
    server.refuse("set", 200);
    ASSERT_EQ(transfer(), kSucceeded);
    EXPECT_EQ(endpoints(), (Strings{"fence", "set", "delete", "fence"}));
    EXPECT_EQ(setPaths(), (std::vector<Strings>{{meshPath(10)}}));
    EXPECT_EQ(serverZ(10), 7.0f);
    EXPECT_EQ(server.scene()->findEntityByPath(objectPath(4)), nullptr);
    EXPECT_TRUE(entities.getDirtyGeometries().empty());

    EXPECT_TRUE(server.orderViolations().empty());
    EXPECT_EQ(server.transferCounts().applied, 4u);
    EXPECT_EQ(server.transferCounts().abandoned, 1u);
}

}  // namespace
}  // namespace ms
