// The asynchronous sender against the stand-in scene server: what a transfer
// posts and in which order, its callbacks, its failures, ids, and the live-edit
// task beside it.
#include "ms/async_scene_sender.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ms/animation_clip.h"
#include "ms/file_asset.h"
#include "ms/instance_info.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/properties_request.h"
#include "ms/property_info.h"
#include "ms/scene_message.h"
#include "ms/texture.h"
#include "ms/transform.h"
#include "tools/standin_renderer/request_body.h"
#include "tools/standin_renderer/scene_server.h"

namespace ms {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using standin::TransferStage;

// Callback names in the order they ran, from whichever thread.
class Events {
public:
    // The callbacks run on the sender's thread while the test reads from its own thread, so every
    // access takes the mutex.
    void add(std::string name) {
        std::lock_guard lock(mutex_);
        names_.push_back(std::move(name));
    }
    // It returns a copy taken under the lock, so callers can compare it without holding the lock.
    std::vector<std::string> get() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        names_.clear();
    }

private:
    // The mutex is mutable so that the const get() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

// The position is fixed, and order sets where the entity lands among the entities of one set
// message, as the ids test shows.
std::shared_ptr<Transform> transform(const std::string& path, int32_t order = 0) {
    auto t = Transform::create(path);
    t->position = {1, 2, 3};
    t->order = order;
    return t;
}

// Builds the smallest indexed mesh: three points and one index triple.
std::shared_ptr<Mesh> triangle(const std::string& path) {
    auto mesh = Mesh::create(path);
    const mu::float3 points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const int32_t indices[] = {0, 1, 2};
    mesh->points.assign(points, points + 3);
    mesh->indices.assign(indices, indices + 3);
    return mesh;
}

// This works for any asset type that has a static create() and the public name and id fields.
template <class T>
std::shared_ptr<T> named(const std::string& name, int32_t id) {
    auto asset = T::create();
    asset->name = name;
    asset->id = id;
    return asset;
}

// Serialises a reply that holds one property at path "prop" and the given message. The live-edit
// test expects both back in on_live_edit.
std::string replyBytes(const std::string& text) {
    LiveEditReply reply;
    reply.properties.resize(1);
    reply.properties[0].path = "prop";
    reply.properties[0].set(int32_t(4), 0.0f, 9.0f);
    reply.message = text;
    std::ostringstream out;
    reply.serialize(out);
    return out.str();
}

// dynamic_cast gives nullptr when the recorded message is of another class, and stepOf relies on
// that to tell the kinds apart.
const FenceMessage* fenceOf(const standin::ReceivedRequest& r) {
    return dynamic_cast<const FenceMessage*>(r.message.get());
}
const SetMessage* setOf(const standin::ReceivedRequest& r) {
    return dynamic_cast<const SetMessage*>(r.message.get());
}

// What one recorded transfer request was: "begin", "end", "delete" or the
// step name of a set message.
std::string stepOf(const standin::ReceivedRequest& r) {
    // A fence is named by its type. A set message is read again from the raw request body to get
    // its stage name. Any other request, such as a delete, is named by its endpoint.
    if (const auto* fence = fenceOf(r))
        return fence->type == FenceMessage::FenceType::Begin ? "begin" : "end";
    if (setOf(r))
        return standin::stageName(standin::stageOf(*standin::readSet(standin::streamOver(r.body))));
    return r.endpoint;
}

class AsyncSceneSenderTest : public ::testing::Test {
protected:
    // Port 0 lets the operating system pick a free port, and makeSender reads that port back
    // through server.port().
    void SetUp() override { server.start(0); }

    // Every sender made here has session id 77. Each of its callbacks appends its own name to
    // events, so the tests can check the order in which they ran across threads. The destroy test
    // shortens the time-out through the parameter.
    std::unique_ptr<AsyncSceneSender> makeSender(int32_t timeout_ms = 5000) {
        auto sender = std::make_unique<AsyncSceneSender>(77);
        sender->client_settings.port = server.port();
        sender->client_settings.timeout_ms = timeout_ms;
        sender->client_settings.client_name = "cad";
        AsyncSceneSender* s = sender.get();
        s->on_prepare = [this] { events.add("prepare"); };
        s->on_begin = [this] { events.add("begin"); };
        s->on_success = [this] { events.add("success"); };
        s->on_error = [this] { events.add("error"); };
        s->on_complete = [this] { events.add("complete"); };
        return sender;
    }

    // The transfer requests the server received, as steps.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.endpoint != "request_properties")
                out.push_back(stepOf(r));
        return out;
    }

    // Polls every 5 ms for up to 5 s. The ASSERT then fails the test if fewer than n live-edit
    // requests arrived in that time.
    void awaitLiveEditRequests(size_t n) const {
        const auto end = Clock::now() + 5s;
        while (server.requests("request_properties").size() < n && Clock::now() < end)
            std::this_thread::sleep_for(5ms);
        ASSERT_GE(server.requests("request_properties").size(), n);
    }

    // Each test gets its own server, started in SetUp.
    standin::SceneServer server;
    Events events;
};

using Strings = std::vector<std::string>;

TEST_F(AsyncSceneSenderTest, NothingToSendSendsNothingAndRunsOnlyPrepare) {
    auto sender = makeSender();
    sender->start();
    sender->wait();
    // Property records alone make no transfer either, and they stay.
    sender->property_infos = {PropertyInfo::create()};
    sender->start();
    sender->wait();
    EXPECT_EQ(events.get(), (Strings{"prepare", "prepare"}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(sender->property_infos.size(), 1u);
}

// A transfer runs off the owner's thread, and every transfer of one sender on the same
// thread: a small edit must not pay for starting a thread.
TEST_F(AsyncSceneSenderTest, TransfersRunOneAfterAnotherOnOneThread) {
    auto sender = makeSender();
    std::vector<std::thread::id> threads;
    // The callback writes the vector only on the sender's thread. The test reads it only after
    // wait(), once that transfer has finished.
    sender->on_prepare = [&] { threads.push_back(std::this_thread::get_id()); };
    for (const char* path : {"/a", "/b", "/c"}) {
        sender->transforms = {transform(path)};
        sender->start();
        sender->wait();
        EXPECT_FALSE(sender->isSending());
    }
    ASSERT_EQ(threads.size(), 3u);
    // The first transfer ran on a thread other than the test's. The later two ran on that same
    // thread.
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[1], threads[0]);
    EXPECT_EQ(threads[2], threads[0]);
    // Nine requests are three transfers of begin, one set and end each.
    EXPECT_EQ(steps().size(), 9u);  // three times begin, transforms, end
}

TEST_F(AsyncSceneSenderTest, OneTransformTravelsBetweenTheFences) {
    auto sender = makeSender();
    // The model name and open_request travel only on the begin fence. The end fence checked below
    // carries an empty client name, an empty model name and false.
    sender->model_name = "doc.vwx";
    sender->open_request = true;
    sender->scene_settings = {2, 0.001f};
    sender->transforms = {transform("/a")};
    sender->start();
    sender->wait();

    EXPECT_EQ(events.get(), (Strings{"prepare", "begin", "success", "complete"}));
    const auto requests = server.requests();
    ASSERT_EQ(steps(), (Strings{"begin", "materials and transforms", "end"}));
    const FenceMessage* begin = fenceOf(requests[0]);
    EXPECT_EQ(begin->client_name, "cad");
    EXPECT_EQ(begin->model_name, "doc.vwx");
    EXPECT_TRUE(begin->open_request);
    const FenceMessage* end = fenceOf(requests[2]);
    EXPECT_EQ(end->client_name, "");
    EXPECT_EQ(end->model_name, "");
    EXPECT_FALSE(end->open_request);
    const SetMessage* set = setOf(requests[1]);
    EXPECT_TRUE(set->scene->assets.empty());
    ASSERT_EQ(set->scene->entities.size(), 1u);
    EXPECT_EQ(set->scene->settings, (SceneSettings{2, 0.001f}));
    // The three requests carry message ids 0, 1 and 2 under session 77.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[size_t(i)].message->session_id, 77);
        EXPECT_EQ(requests[size_t(i)].message->message_id, i);
    }
    EXPECT_TRUE(sender->transforms.empty());
    // The server holds the entity once the end fence has arrived.
    EXPECT_EQ(server.scene()->entities.size(), 1u);

    // The next transfer goes on counting.
    sender->transforms = {transform("/a")};
    sender->start();
    sender->wait();
    // The second transfer uses ids 3, 4 and 5, so its last request carries 5.
    EXPECT_EQ(server.requests().back().message->message_id, 5);
}

TEST_F(AsyncSceneSenderTest, AnInitialMessageCountIsTheFirstMessageId) {
    // Built from an initial count instead of a session id: message ids start at 40, and the
    // session id is drawn by the sender itself.
    AsyncSceneSender sender(InitialMessageCount{40});
    sender.client_settings.port = server.port();
    sender.transforms = {transform("/a")};
    sender.start();
    sender.wait();
    const auto requests = server.requests();
    ASSERT_EQ(steps(), (Strings{"begin", "materials and transforms", "end"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[size_t(i)].message->message_id, 40 + i);
        EXPECT_EQ(requests[size_t(i)].message->session_id, sender.session_id);
    }
    // The session id is drawn as makeSessionId draws it.
    EXPECT_GE(sender.session_id, 0);
    EXPECT_LE(sender.session_id, 0x70000000);
}

TEST_F(AsyncSceneSenderTest, EveryListTravelsInTheFixedOrder) {
    auto sender = makeSender();
    sender->assets = {named<FileAsset>("readme", 1)};
    // Three textures go as three separate set requests. Likewise, two instance meshes go as two
    // separate requests.
    sender->textures = {named<Texture>("t1", 11), named<Texture>("t2", 12),
                        named<Texture>("t3", 13)};
    sender->property_infos = {PropertyInfo::create()};
    sender->geometries = {triangle("/g")};
    sender->materials = {named<Material>("wood", 21)};
    sender->transforms = {transform("/t")};
    sender->instance_meshes = {triangle("/i1"), triangle("/i2")};
    sender->instance_infos = {InstanceInfo::create()};
    sender->animations = {named<AnimationClip>("clip", 31)};
    sender->deleted_entities = {{"/gone", -1}};
    sender->deleted_materials = {{"old", 5}};
    sender->deleted_instances = {{"/inst", -1}};
    sender->start();
    sender->wait();

    EXPECT_EQ(steps(),
              (Strings{"begin", "assets", "texture", "texture", "texture", "property infos",
                       "geometries", "materials and transforms", "instance mesh", "instance mesh",
                       "instance infos", "animations", "delete", "end"}));
    // The server found no request out of the fixed order.
    EXPECT_TRUE(server.orderViolations().empty());
    EXPECT_EQ(events.get(), (Strings{"prepare", "begin", "success", "complete"}));

    const auto deletes = server.requests("delete");
    ASSERT_EQ(deletes.size(), 1u);
    const auto* del = dynamic_cast<const DeleteMessage*>(deletes[0].message.get());
    ASSERT_EQ(del->entities.size(), 1u);
    EXPECT_EQ(del->entities[0].name, "/gone");
    ASSERT_EQ(del->materials.size(), 1u);
    EXPECT_EQ(del->materials[0].id, 5);
    ASSERT_EQ(del->instances.size(), 1u);
    EXPECT_EQ(del->instances[0].name, "/inst");

    // Consumed lists are empty; property records and instance meshes stay.
    EXPECT_TRUE(sender->assets.empty() && sender->textures.empty() && sender->materials.empty() &&
                sender->transforms.empty() && sender->geometries.empty() &&
                sender->animations.empty() && sender->instance_infos.empty() &&
                sender->deleted_entities.empty() && sender->deleted_materials.empty() &&
                sender->deleted_instances.empty());
    EXPECT_EQ(sender->property_infos.size(), 1u);
    EXPECT_EQ(sender->instance_meshes.size(), 2u);
}

TEST_F(AsyncSceneSenderTest, ARefusedMessageEndsTheTransferWithError) {
    // The first set request (the property infos) is answered with 503. The transfer stops there
    // and sends no end fence.
    server.refuse("set", 503);
    auto sender = makeSender();
    sender->geometries = {triangle("/g")};
    sender->transforms = {transform("/t")};
    sender->property_infos = {PropertyInfo::create()};
    sender->start();
    sender->wait();

    EXPECT_EQ(steps(), (Strings{"begin", "property infos"}));
    EXPECT_EQ(events.get(), (Strings{"prepare", "begin", "error", "complete"}));
    // Geometries and transforms are emptied even though they were never sent. Property infos stay,
    // as they do after a success.
    EXPECT_TRUE(sender->geometries.empty());
    EXPECT_TRUE(sender->transforms.empty());
    EXPECT_EQ(sender->property_infos.size(), 1u);
    // The transfer never ended, so the server applied none of it.
    EXPECT_TRUE(server.scene()->entities.empty());
    EXPECT_TRUE(server.orderViolations().empty());
}

// A may_send that answers false ends the transfer before that request, as a refusal
// does: nothing more goes out, no id is drawn for what did not, and the server applies
// none of it. Each row lets one more request go.
TEST_F(AsyncSceneSenderTest, MaySendEndsTheTransferBeforeTheRequestItRefuses) {
    // may_send is asked before each request, and `allowed` is how many requests it lets through.
    // With allowed = 2, begin and the property infos go out, and the third question answers false,
    // so no geometries are sent. asked ends at allowed + 1 because the refusing call counts too.
    const Strings whole = {"begin", "property infos", "geometries", "materials and transforms",
                           "end"};
    for (size_t allowed = 0; allowed < whole.size(); ++allowed) {
        SCOPED_TRACE(allowed);
        server.clearRequests();
        server.clearScene();
        events.clear();
        auto sender = makeSender();
        std::atomic<size_t> asked{0};
        // Atomic because may_send runs on the sender's thread while the test reads the count
        // afterwards.
        sender->may_send = [&] { return asked++ < allowed; };
        sender->geometries = {triangle("/g")};
        sender->transforms = {transform("/t")};
        sender->property_infos = {PropertyInfo::create()};
        sender->start();
        sender->wait();

        EXPECT_EQ(steps(), Strings(whole.begin(), whole.begin() + std::ptrdiff_t(allowed)));
        EXPECT_EQ(asked, allowed + 1);
        EXPECT_EQ(events.get(), (Strings{"prepare", "begin", "error", "complete"}));
        EXPECT_TRUE(server.scene()->entities.empty());

        // The next transfer, let go, draws its ids right after the last one sent (its
        // four requests carry the transform and the property infos, which stay).
        sender->may_send = {};
        sender->transforms = {transform("/t")};
        sender->start();
        sender->wait();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), allowed + 4);
        for (size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].message->message_id, int32_t(i)) << i;
        EXPECT_EQ(server.scene()->entities.size(), 1u);
    }
}

// Ids are given in list order at first sight of each path: /b gets 1, /a gets 2 and /c gets 3.
// Within a set message, entities are sorted by order, giving /a(-1), /c(2), /b(3). In the second
// transfer /c keeps id 3 and the new /d gets 4.
TEST_F(AsyncSceneSenderTest, IdsFollowPathsAcrossTransfersAndEntitiesGoByOrder) {
    auto sender = makeSender();
    sender->transforms = {transform("/b", 3), transform("/a", -1), transform("/c", 2)};
    sender->start();
    sender->wait();
    sender->transforms = {transform("/d", 1), transform("/c", 2)};
    sender->start();
    sender->wait();

    const auto sets = server.requests("set");
    ASSERT_EQ(sets.size(), 2u);
    const struct {
        const char* path;
        int32_t id;
    } expected[2][3] = {{{"/a", 2}, {"/c", 3}, {"/b", 1}}, {{"/d", 4}, {"/c", 3}}};
    for (size_t s = 0; s < 2; ++s) {
        const auto& entities = setOf(sets[s])->scene->entities;
        ASSERT_EQ(entities.size(), s == 0 ? 3u : 2u);
        for (size_t i = 0; i < entities.size(); ++i) {
            EXPECT_EQ(entities[i]->path, expected[s][i].path);
            EXPECT_EQ(entities[i]->id, expected[s][i].id) << entities[i]->path;
        }
    }
}

// Each row throws from one callback. After a throw in prepare or begin, nothing is posted. After a
// throw in success, error still runs. After a throw in error (with sets refused), complete still
// runs, after the two requests that went out. wait() never rethrows any of these.
TEST_F(AsyncSceneSenderTest, AnExceptionRunsErrorThenCompleteAndNothingEscapes) {
    const struct {
        const char* thrower;
        bool refuse;
        Strings events;
        size_t requests;
    } cases[] = {
        {"prepare", false, {"prepare", "error", "complete"}, 0},
        {"begin", false, {"prepare", "begin", "error", "complete"}, 0},
        {"success", false, {"prepare", "begin", "success", "error", "complete"}, 3},
        {"error", true, {"prepare", "begin", "error", "complete"}, 2},
        {"complete", false, {"prepare", "begin", "success", "complete"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thrower);
        // Status 200 undoes the refusal left by an earlier row.
        server.refuse("set", c.refuse ? 500 : 200);
        server.clearRequests();
        Events local;
        auto sender = makeSender();
        // The returned lambda keeps references to local and c, which live until the end of this
        // iteration. wait() has returned by then, so no callback can still run.
        const auto record = [&](const char* name) {
            return [&local, &c, name] {
                local.add(name);
                if (std::string(name) == c.thrower)
                    throw std::runtime_error(name);
            };
        };
        // on_prepare fills transforms, so every run has something to send. Even when prepare
        // throws, the list is still emptied.
        sender->on_prepare = [&local, &c, &sender] {
            local.add("prepare");
            sender->transforms = {transform("/t")};
            if (std::string(c.thrower) == "prepare")
                throw std::runtime_error("prepare");
        };
        sender->on_begin = record("begin");
        sender->on_success = record("success");
        sender->on_error = record("error");
        sender->on_complete = record("complete");
        sender->start();
        EXPECT_NO_THROW(sender->wait());
        EXPECT_EQ(local.get(), c.events);
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_TRUE(sender->transforms.empty());
    }
}

TEST_F(AsyncSceneSenderTest, StartWaitsForTheTransferThatRuns) {
    // Delaying each fence by 150 ms keeps the first transfer running, so the second start() finds
    // it still sending.
    server.setDelay("fence", 150ms);
    auto sender = makeSender();
    sender->on_prepare = [&] {
        events.add("prepare");
        sender->transforms = {transform("/t")};
    };
    sender->start();
    EXPECT_TRUE(sender->isSending());
    // This start() returns only after the first transfer has run all four of its callbacks.
    sender->start();
    // The first transfer has ended before the second was launched.
    const Strings first = events.get();
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(Strings(first.begin(), first.begin() + 4),
              (Strings{"prepare", "begin", "success", "complete"}));
    sender->wait();
    EXPECT_FALSE(sender->isSending());
    EXPECT_EQ(events.get().size(), 8u);
    // Both transfers reached the server and were applied.
    EXPECT_EQ(server.transferCounts().applied, 2u);
}

TEST_F(AsyncSceneSenderTest, LiveEditDeliversTheReplyWithTheSceneSettings) {
    server.setLiveEditReply(replyBytes("hello"));
    auto sender = makeSender();
    sender->scene_settings = {1, 2.5f};
    // A promise carries the result across threads, because on_live_edit runs off the test's
    // thread.
    std::promise<std::string> delivered;
    sender->on_live_edit = [&](const std::vector<PropertyInfo>& properties,
                               const std::vector<std::shared_ptr<Entity>>& entities,
                               const std::string& message) {
        delivered.set_value(message + " " + properties.at(0).path + " " +
                            std::to_string(entities.size()));
    };
    sender->startLiveEdit();
    auto future = delivered.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    // The reply holds one property and no entities, so the count is 0.
    EXPECT_EQ(future.get(), "hello prop 0");

    const auto requests = server.requests("request_properties");
    ASSERT_EQ(requests.size(), 1u);
    const auto* r = dynamic_cast<const ServerLiveEditRequest*>(requests[0].message.get());
    ASSERT_NE(r, nullptr);
    // The live-edit request carries the sender's scene settings and session id.
    EXPECT_EQ(r->scene_settings, (SceneSettings{1, 2.5f}));
    EXPECT_EQ(r->session_id, 77);
}

TEST_F(AsyncSceneSenderTest, OneLiveEditAtATime) {
    server.setDelay("request_properties", 300ms);
    auto sender = makeSender();
    std::promise<void> done;
    sender->on_live_edit = [&](auto&, auto&, auto&) { done.set_value(); };
    sender->startLiveEdit();
    awaitLiveEditRequests(1);
    // A second start while the first request is still delayed posts no second request.
    sender->startLiveEdit();
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(server.requests("request_properties").size(), 1u);
}

// Both requests are held for 1.5 s. Destroying a returns in under 1 s and never runs a's callback,
// while b still gets its own reply.
TEST_F(AsyncSceneSenderTest, DestroyingASenderAbortsOnlyItsOwnLiveEdit) {
    server.setLiveEditReply(replyBytes("for b"));
    server.setDelay("request_properties", 1500ms);
    auto a = makeSender();
    auto b = makeSender();
    std::atomic<bool> a_delivered = false;
    std::promise<std::string> b_delivered;
    a->on_live_edit = [&](auto&, auto&, auto&) { a_delivered = true; };
    b->on_live_edit = [&](auto&, auto&, const std::string& m) { b_delivered.set_value(m); };
    a->startLiveEdit();
    b->startLiveEdit();
    awaitLiveEditRequests(2);

    const auto begin = Clock::now();
    a.reset();
    EXPECT_LT(Clock::now() - begin, 1000ms);
    EXPECT_FALSE(a_delivered);
    auto future = b_delivered.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), "for b");
}

TEST_F(AsyncSceneSenderTest, DestroyingASenderNeverWaitsLongerThanTheTimeOut) {
    server.setDelay("request_properties", 10s);
    // With a 300 ms time-out against a 10 s delay, destruction must return within 2 s.
    auto sender = makeSender(300);
    sender->startLiveEdit();
    // Destroyed at once: the task finds stopping set, or its request is aborted
    // or runs into the time-out.
    const auto begin = Clock::now();
    sender.reset();
    EXPECT_LT(Clock::now() - begin, 2s);
}

TEST_F(AsyncSceneSenderTest, MessageIdsOfBothTasksNeverRepeat) {
    auto sender = makeSender();
    sender->on_prepare = [&] { sender->transforms = {transform("/t")}; };
    // Each start() waits for the transfer before it, while startLiveEdit may post nothing when one
    // is already pending. That leaves 20 transfers of three requests each plus at least one live
    // edit, which gives the 61 below.
    for (int i = 0; i < 20; ++i) {
        sender->start();
        sender->startLiveEdit();
    }
    sender->wait();
    sender.reset();  // waits for the last properties task

    std::set<int32_t> ids;
    const auto requests = server.requests();
    for (const auto& r : requests) {
        ASSERT_TRUE(r.message) << r.endpoint;
        // Message ids come from a counter that transfers and live edits share, so none may repeat.
        EXPECT_TRUE(ids.insert(r.message->message_id).second) << r.message->message_id;
    }
    EXPECT_GE(requests.size(), 61u);
    EXPECT_TRUE(server.orderViolations().empty());
}

// A mesh of `points` points with distinct values, so that misplaced bytes show.
std::shared_ptr<Mesh> pointsMesh(const std::string& path, size_t points) {
    auto mesh = Mesh::create(path);
    mesh->points.resize(points);
    // x is the point index and y the path length, so points from different meshes or positions
    // never look alike.
    for (size_t i = 0; i < points; ++i) mesh->points[i] = {float(i), float(path.size()), 1};
    return mesh;
}

std::string bytesOf(const Message& message) {
    std::ostringstream out;
    message.serialize(out);
    return out.str();
}

// What travels is exactly the messages of the fixed order written one after another,
// byte for byte, with the header each request carries: also a body longer than all the
// bytes that wait to be sent at once, and arrays sent from where they lie. A transfer
// broken off by a refusal while later messages were being made leaves the next whole.
TEST_F(AsyncSceneSenderTest, PostsEachMessageByteForByte) {
    const SceneSettings settings{1, 0.01f};
    auto sender = makeSender();
    sender->scene_settings = settings;
    sender->model_name = "doc";
    const auto asset = named<FileAsset>("readme", 1);
    const auto texture = named<Texture>("t1", 11);
    std::vector<std::shared_ptr<Transform>> geometries;
    for (int i = 0; i < 300; ++i)  // 3.4 MiB of arrays shorter than a chunk
        geometries.push_back(pointsMesh("/g" + std::to_string(i), 1000));
    geometries.push_back(pointsMesh("/big", 200'000));  // 2.3 MiB in one array
    const auto material = named<Material>("wood", 21);
    const auto moved = transform("/t");
    const auto instance = triangle("/i1");
    const auto info = InstanceInfo::create();
    const auto clip = named<AnimationClip>("clip", 31);
    // Each run empties the consumed lists, even a failed one, so they are filled again before the
    // retry.
    const auto fill = [&] {
        sender->assets = {asset};
        sender->textures = {texture};
        sender->geometries = geometries;
        sender->materials = {material};
        sender->transforms = {moved};
        sender->instance_meshes = {instance};
        sender->instance_infos = {info};
        sender->animations = {clip};
        sender->deleted_entities = {{"/gone", -1}};
    };

    // The first run is refused at its first set, the assets, and leaves only begin and assets
    // recorded. The refusal is then lifted and the record cleared.
    server.refuse("set", 503);
    fill();
    sender->start();
    sender->wait();
    EXPECT_EQ(steps(), (Strings{"begin", "assets"}));
    server.refuse("set", 200);
    server.clearRequests();
    fill();
    sender->start();
    sender->wait();

    // Builds a set message that carries the sender's scene settings plus the content that one step
    // puts in.
    const auto set = [&](const std::function<void(Scene&)>& content) {
        auto message = std::make_shared<SetMessage>();
        message->scene->settings = settings;
        content(*message->scene);
        return message;
    };
    auto begin = std::make_shared<FenceMessage>();
    begin->type = FenceMessage::FenceType::Begin;
    begin->client_name = "cad";
    begin->model_name = "doc";
    auto del = std::make_shared<DeleteMessage>();
    del->entities = {{"/gone", -1}};
    auto end = std::make_shared<FenceMessage>();
    end->type = FenceMessage::FenceType::End;
    // The expected messages are built by hand in the fixed order. All 301 geometries belong in a
    // single set message.
    const std::vector<std::shared_ptr<Message>> expected = {
        begin,
        set([&](Scene& s) { s.assets = {asset}; }),
        set([&](Scene& s) { s.assets = {texture}; }),
        set([&](Scene& s) { s.entities = geometries; }),
        set([&](Scene& s) {
            s.assets = {material};
            s.entities = {moved};
        }),
        set([&](Scene& s) { s.instance_meshes = {instance}; }),
        set([&](Scene& s) { s.instance_infos = {info}; }),
        set([&](Scene& s) { s.assets = {clip}; }),
        del,
        end,
    };
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(requests[i].message) << i;
        // Session id, message id and time stamp are taken from what arrived, since the test cannot
        // predict them. Only the rest of each body is compared.
        expected[i]->session_id = requests[i].message->session_id;
        expected[i]->message_id = requests[i].message->message_id;
        expected[i]->timestamp = requests[i].message->timestamp;
        // EXPECT_TRUE over == keeps a mismatch from printing the bodies, which run to megabytes.
        EXPECT_TRUE(requests[i].body == bytesOf(*expected[i])) << i;
    }
    EXPECT_EQ(events.get(), (Strings{"prepare", "begin", "error", "complete", "prepare", "begin",
                                     "success", "complete"}));
}

// A peer that answers each request as a script says: accept (200), refuse (500), or
// close the connection without a reply once the body has arrived. It records the endpoint
// and the message header of every request, read from the body's first 20 bytes (int32
// version, session id, message id, uint64 timestamp). One connection at a time.
class ScriptedPeer {
public:
    enum class Reply { Accept, Refuse, Drop };
    // When a body is shorter than 20 bytes, the header fields keep these defaults.
    struct Received {
        std::string endpoint;
        int32_t session_id = -1;
        int32_t message_id = -1;
        uint64_t timestamp = 0;
    };

    // Binds the loopback address on a free port. socket_ and stop_ are declared before thread_, so
    // both are set up before run() starts reading them.
    ScriptedPeer() : socket_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        thread_ = std::thread([this] { run(); });
    }
    // run() checks stop_ at least every 50 ms, so the join returns soon after stop_ is set.
    ~ScriptedPeer() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return socket_.address().port(); }
    // Replies to the next requests in this order; requests after them are accepted.
    void script(const std::vector<Reply>& replies) {
        std::lock_guard lock(mutex_);
        script_.assign(replies.begin(), replies.end());
    }
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // The 50 ms poll keeps stop_ checked. Poco exceptions such as receive time-outs or reset
    // connections end only the current connection, which is closed after a single request.
    void run() {
        while (!stop_) {
            if (!socket_.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket peer = socket_.acceptConnection();
            try {
                serve(peer);
            } catch (const Poco::Exception&) {
            }
            peer.close();
        }
    }

    // Reads until the blank line that ends the header, then until the whole body has arrived. It
    // returns without any reply when the client closes the connection, when the receive times out
    // (an exception caught in run), or when there is no Content-Length.
    void serve(Poco::Net::StreamSocket& peer) {
        peer.setReceiveTimeout(Poco::Timespan(5, 0));
        std::string data;
        const auto receive = [&] {
            char buffer[4096];
            const int n = peer.receiveBytes(buffer, sizeof buffer);
            if (n > 0)
                data.append(buffer, size_t(n));
            return n > 0;
        };
        size_t head_end = 0;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
            if (!receive())
                return;
        std::string head = data.substr(0, head_end);
        // The header is lowercased so that "content-length:" is found whatever case the client
        // used.
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        const size_t length_at = head.find("content-length:");
        if (length_at == std::string::npos)
            return;
        // 15 is the length of "content-length:". std::stoul skips the whitespace after it.
        const size_t length = std::stoul(head.substr(length_at + 15));
        // data.size() - head_end - 4 is the count of body bytes received so far.
        while (data.size() - head_end - 4 < length)
            if (!receive())
                return;

        Received r;
        // The target lies between the first two spaces of the request line, so "POST /fence
        // HTTP/1.1" gives "/fence", and after the leading slashes are stripped, "fence".
        const size_t target = head.find(' ') + 1;
        r.endpoint = head.substr(target, head.find(' ', target) - target);
        r.endpoint.erase(0, r.endpoint.find_first_not_of('/'));
        const char* body = data.data() + head_end + 4;
        if (length >= 20) {
            std::memcpy(&r.session_id, body + 4, 4);
            std::memcpy(&r.message_id, body + 8, 4);
            std::memcpy(&r.timestamp, body + 12, 8);
        }
        // Once the script runs out, requests are accepted.
        Reply reply = Reply::Accept;
        {
            std::lock_guard lock(mutex_);
            received_.push_back(r);
            if (!script_.empty()) {
                reply = script_.front();
                script_.pop_front();
            }
        }
        // A dropped request gets no reply, and run() then closes the connection.
        if (reply == Reply::Drop)
            return;
        const std::string response = reply == Reply::Accept
                                         ? "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"
                                         : "HTTP/1.0 500 Internal Server Error\r\n"
                                           "Content-Length: 0\r\n\r\n";
        peer.sendBytes(response.data(), int(response.size()));
    }

    Poco::Net::ServerSocket socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::deque<Reply> script_;
    std::vector<Received> received_;
};

// Messages are serialised ahead of their requests, but a transfer that stops at a failure
// draws no id for what it built ahead: the failed message itself has its id, those after
// it none. Across failed transfers and their retries, the server sees ids 0, 1, 2, ... in
// posting order, each with a time stamp taken as it went out.
TEST(AsyncSceneSenderFailures, MessageIdsRunOnAcrossFailedTransfers) {
    using Reply = ScriptedPeer::Reply;
    // The whole transfer is begin fence, geometries set, transforms set, delete, end fence. Each
    // case runs once with its script and once more with none, and the retry posts the whole
    // transfer.
    constexpr Reply A = Reply::Accept, R = Reply::Refuse, D = Reply::Drop;
    const Strings whole = {"fence", "set", "set", "delete", "fence"};
    const struct {
        const char* name;
        std::vector<Reply> replies;
        bool begin_throws;
        Strings posted;  // the requests of the failed transfer
    } cases[] = {
        {"refused set", {A, R}, false, {"fence", "set"}},
        {"refused end fence", {A, A, A, A, R}, false, whole},
        {"dropped connection on a set", {A, D}, false, {"fence", "set"}},
        {"on_begin throws", {}, true, {}},
    };
    ScriptedPeer peer;
    AsyncSceneSender sender(77);
    sender.client_settings.port = peer.port();
    sender.client_settings.timeout_ms = 5000;
    Strings expected;
    for (const auto& c : cases) {
        for (const bool retry : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (retry ? ", retry" : ""));
            Strings events;
            sender.on_begin = [&] {
                if (c.begin_throws && !retry)
                    throw std::runtime_error("begin");
            };
            sender.on_success = [&] { events.push_back("success"); };
            sender.on_error = [&] { events.push_back("error"); };
            sender.geometries = {triangle("/g")};
            sender.transforms = {transform("/t")};
            sender.deleted_entities = {{"/gone", -1}};
            // The empty script on the retry accepts every request.
            peer.script(retry ? std::vector<Reply>{} : c.replies);
            sender.start();
            sender.wait();
            EXPECT_EQ(events, Strings{retry ? "success" : "error"});
            const Strings& posted = retry ? whole : c.posted;
            expected.insert(expected.end(), posted.begin(), posted.end());
        }
    }

    const auto received = peer.received();
    Strings endpoints;
    for (const auto& r : received) endpoints.push_back(r.endpoint);
    // Across all eight transfers, the requests arrived in exactly the order expected, so the
    // checks below run over the full series.
    ASSERT_EQ(endpoints, expected);
    for (size_t i = 0; i < received.size(); ++i) {
        // Ids run 0, 1, 2 and on with no gap in posting order, so a failed transfer used up no id
        // beyond the requests it posted.
        EXPECT_EQ(received[i].message_id, int32_t(i));
        EXPECT_EQ(received[i].session_id, 77);
        EXPECT_GT(received[i].timestamp, 0u) << i;
        if (i > 0) {
            EXPECT_GE(received[i].timestamp, received[i - 1].timestamp) << i;
        }
    }
}

TEST_F(AsyncSceneSenderTest, ServerProbeReportsThroughResultAndErrorText) {
    auto sender = makeSender();
    int32_t server_session = 0;
    // The server's session id is written through the pointer, and a successful probe leaves the
    // error text empty.
    EXPECT_TRUE(sender->isServerAvailable(&server_session));
    EXPECT_EQ(server_session, 1);
    EXPECT_EQ(sender->getErrorMessage(), "");

    // With this version reply, the probe fails, and the error text names the server's host and
    // port.
    server.setVersionReply("125");
    EXPECT_FALSE(sender->isServerAvailable());
    EXPECT_EQ(sender->getErrorMessage(),
              "Version doesn't match server. [127.0.0.1:" + std::to_string(server.port()) + "]");
}

}  // namespace
}  // namespace ms
