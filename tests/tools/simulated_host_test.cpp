/*
 * Tests a simulated host that reads a line-based document description, runs queued requests on its
 * main thread, and plays operations to registered listeners on a separate graphics thread. It also
 * routes notifications by four-character code, fails named calls on demand, counts interface
 * references, keeps a mode bar and checks image paths. Edits to the document are played as change
 * blocks. The host records many calls as text, and tests read them back by prefix with
 * callsStartingWith after clearing them with clearCalls. Every host is built from options(), so
 * relative image paths resolve inside LINK_RESOURCES_DIR.
 */
#include "tools/simulated_host/simulated_host.h"

#include <gtest/gtest.h>

#include <future>

#include "mu/text.h"

namespace simulated_host {
namespace {

using namespace platform::host;
using namespace std::chrono_literals;

// The first option is the resources root that checkImage resolves relative paths against; the
// second is passed as given.
SimulatedHost::Options options() {
    return {LINK_RESOURCES_DIR, u"/user/"};
}

TEST(SimulatedHostDocument, ReadsADescriptionInAFewLines) {
    // One item per line; text after '#' is dropped, so the path ends at ".vwx". A view line holds
    // a name, then eye, target and up triples, then two numbers; the last of them is the
    // perspective distance (50 here).
    const Document document = describeDocument(R"(
        file /work/House.vwx        # saved
        layer Design-1 design perspective
        layer Sheet-1 sheet top
        active Sheet-1
        view Front 0 -5000 1500  0 0 1500  0 0 1  36 50
        camera 1 2 3  4 5 6  0 0 1  10 20
        object Wall-1 wall
    )");
    EXPECT_EQ(document.path, u"/work/House.vwx");
    EXPECT_EQ(document.fileName(), u"House.vwx");
    ASSERT_EQ(document.layers.size(), 2u);
    EXPECT_EQ(document.layers[1].type, kLayerSheet);
    // The projection word "top" reads as projection 0.
    EXPECT_EQ(document.layers[1].projection, 0);
    // active() points into layers, so the "active Sheet-1" line selects the second element itself,
    // not a copy.
    EXPECT_EQ(document.active(), &document.layers[1]);
    ASSERT_EQ(document.views.size(), 1u);
    EXPECT_EQ(document.views[0].camera.eye, (std::array<double, 3>{0, -5000, 1500}));
    EXPECT_EQ(document.views[0].camera.perspectiveDistance, 50);
    EXPECT_EQ(document.camera.target, (std::array<double, 3>{4, 5, 6}));
    ASSERT_EQ(document.objects.size(), 1u);
    EXPECT_EQ(document.objects[0].kind, "wall");
    // A description without a file line still parses, with an empty path.
    EXPECT_TRUE(describeDocument("layer L design top").path.empty());
}

TEST(SimulatedHostDocument, MalformedLinesAreNamed) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"file", "line 1: cannot read \"file\""},
        {"\nlayer L weird top", "line 2: cannot read \"layer L weird top\""},
        {"view V 1 2", "line 1: cannot read \"view V 1 2\""},
        {"colour red", "line 1: cannot read \"colour red\""},
        {"layer L design top\nactive M", "no layer named M"},
    };
    for (const auto& c : cases) {
        Document document;
        std::string error;
        EXPECT_FALSE(parseDocument(c.text, document, error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST(SimulatedHost, RequestsQueuedFromAnyThreadRunOnTheMainThread) {
    SimulatedHost host(options());
    // Read through runOnMain, so it holds the id of the host's main thread rather than the test's
    // thread.
    std::thread::id mainThread;
    host.runOnMain([&] { mainThread = std::this_thread::get_id(); });
    std::vector<std::thread::id> ranOn;
    std::thread poster([&] {
        for (int i = 0; i < 2; ++i)
            host.postRequest(6040, [&](ModeBar& bar) {
                ranOn.push_back(std::this_thread::get_id());
                bar.setButtonState(0, 0);
                return true;
            });
    });
    poster.join();
    // Returns true once at least one request is waiting; after the queue is drained it times out
    // and returns false.
    ASSERT_TRUE(host.waitForRequest(10s));
    // Returns how many requests ran, and runs each one on the main thread, as ranOn shows.
    EXPECT_EQ(host.runPendingRequests(), 2);
    EXPECT_EQ(ranOn, (std::vector<std::thread::id>{mainThread, mainThread}));
    // Each post is recorded as "postRequest <id>", in posting order.
    EXPECT_EQ(host.callsStartingWith("postRequest"),
              (std::vector<std::string>{"postRequest 6040", "postRequest 6040"}));
    EXPECT_EQ(host.runPendingRequests(), 0);
    EXPECT_FALSE(host.waitForRequest(1ms));
}

TEST(SimulatedHost, OperationsReachListenersOnTheGraphicsThreadAndUnregisteringWaits) {
    SimulatedHost host(options());
    // Registration plays nothing of its own, so types holds only the operations played below.
    host.setPlayOnRegistration(false);
    std::thread::id mainThread, graphicsThread;
    host.runOnMain([&] { mainThread = std::this_thread::get_id(); });
    std::vector<int32_t> types;
    std::promise<void> entered, proceed;
    auto proceedFuture = proceed.get_future().share();
    ASSERT_TRUE(host.registerListener(
        u"QzVWPlugin",
        [&](Operation& operation) {
            graphicsThread = std::this_thread::get_id();
            types.push_back(operation.type);
            if (operation.type == 2) {
                entered.set_value();
                // Holds the graphics thread inside operation 2 until proceed is set, so the
                // operation stays in flight while unregistering is tried.
                proceedFuture.wait_for(30s);
            }
        },
        nullptr, true, false));
    EXPECT_TRUE(host.hasListener(u"QzVWPlugin"));
    // Each braced item is one operation of that type, delivered in order. graphicsThread is read
    // right after this call, so the listener has already run on a thread that is neither main nor
    // the test's.
    host.playOperations({{1}, {5}});
    EXPECT_NE(graphicsThread, mainThread);
    EXPECT_NE(graphicsThread, std::this_thread::get_id());

    // An operation in flight holds off unregistering until it has returned.
    auto playing = std::async(std::launch::async, [&] { host.playOperations({{2}}); });
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
    std::atomic<bool> unregistered{false};
    auto unregistering = std::async(std::launch::async, [&] {
        host.runOnMain([&] { unregistered = host.unregisterListener(u"QzVWPlugin"); });
    });
    // Still pending after 50 ms: unregisterListener waits for the listener to return from
    // operation 2.
    EXPECT_EQ(unregistering.wait_for(50ms), std::future_status::timeout);
    EXPECT_FALSE(unregistered);
    proceed.set_value();
    ASSERT_EQ(unregistering.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(unregistered);
    ASSERT_EQ(playing.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(types, (std::vector<int32_t>{1, 5, 2}));
    // With the listener gone, operation 3 reaches nobody and types stays at three entries.
    host.playOperations({{3}});
    EXPECT_EQ(types.size(), 3u);
}

TEST(SimulatedHost, NotificationsGoToTheirCodeOnTheMainThread) {
    SimulatedHost host(options());
    std::vector<std::pair<int32_t, uint64_t>> seen;
    int owner = 0;
    const int32_t docg = fourCharCode("DOCG");
    EXPECT_EQ(docg, 0x444F4347);  // 'D' 'O' 'C' 'G' = 44 4F 43 47
    ASSERT_TRUE(host.addNotification(docg, &owner, [&](int32_t code, uint64_t data) {
        seen.push_back({code, data});
    }));
    host.notify(docg, 0);
    host.notify(fourCharCode("LAYR"), 1);
    // Removal is keyed by both code and owner, so the later notify(docg, 2) is not delivered; LAYR
    // never had a handler.
    host.removeNotification(docg, &owner);
    host.notify(docg, 2);
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, uint64_t>>{{docg, 0}}));
}

TEST(SimulatedHost, InjectedFailuresAndReferenceCounts) {
    SimulatedHost host(options());
    host.setDocument(describeDocument("file /work/A.vwx\nlayer L design perspective"));
    // Each interface handed out adds one outstanding reference, and release drops it back to zero.
    Interface* document = host.queryInterface(kDocumentFileId);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(host.outstandingReferences(), 1);
    std::u16string path;
    bool hasFile = false;
    EXPECT_TRUE(static_cast<DocumentFile*>(document)->fullPath(path, hasFile));
    EXPECT_TRUE(hasFile);
    // Names the method to fail: the next fullPath call returns false. The form
    // "queryInterface:DocumentFile" fails only the query for that interface.
    host.setFailing("fullPath");
    EXPECT_FALSE(static_cast<DocumentFile*>(document)->fullPath(path, hasFile));
    document->release();
    EXPECT_EQ(host.outstandingReferences(), 0);

    host.setFailing("queryInterface:DocumentFile");
    EXPECT_EQ(host.queryInterface(kDocumentFileId), nullptr);
    EXPECT_EQ(host.queryInterface(parseInterfaceId("{00000000-0000-0000-0000-000000000000}")),
              nullptr);

    std::u16string text;
    // Looks up a key in a named strings table. A missing key returns false and is recorded as
    // "string missing <key>".
    EXPECT_TRUE(host.string(u"QzVantrelForVectorWorks", u"QzSyncTool", u"qz_busy", text));
    EXPECT_FALSE(host.string(u"QzVantrelForVectorWorks", u"QzSyncTool", u"no_such_key", text));
    EXPECT_EQ(host.callsStartingWith("string missing"),
              std::vector<std::string>{"string missing no_such_key"});
    // A failing "string" makes even a present key return false.
    host.setFailing("string");
    EXPECT_FALSE(host.string(u"QzVantrelForVectorWorks", u"QzSyncTool", u"qz_busy", text));
}

TEST(SimulatedHost, ModeBarKeepsButtonsStatesAndHelp) {
    SimulatedHost host(options());
    ModeBar& bar = host.modeBar();
    bar.addButton(u"Play_dark.png", 1);
    bar.addButton(u"Light_dark.png");
    bar.enableButton(1, false);
    bar.setButtonState(0, 0);
    // Index 7 is beyond both buttons, so no state changes. The button added without a state keeps
    // -1.
    bar.setButtonState(7, 1);  // no such button: ignored
    bar.setHelp({{u"t", u"h", true}});
    const auto buttons = host.modeBarButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].state, 0);
    EXPECT_EQ(buttons[1].state, -1);
    EXPECT_FALSE(buttons[1].enabled);
    EXPECT_EQ(host.modeBarHelp().size(), 1u);
}

// An image path is read as the host reads it: relative to the resources, inside them,
// a file that decodes. The mode bar checks each image it is handed.
TEST(SimulatedHost, AnImagePathMustNameADecodableFileInsideTheResources) {
    SimulatedHost host(options());
    const std::string play = "QzVantrelForVectorWorks/Images/Play_dark.png";
    const std::string strings = "QzVantrelForVectorWorks/Strings/QzSyncTool.vwstrings";
    const std::string absolute = std::string(LINK_RESOURCES_DIR) + "/" + play;
    const std::string climbing =
        "QzVantrelForVectorWorks/../QzVantrelForVectorWorks/Images/Play_dark.png";
    struct Case {
        std::string path;
        std::string recorded;  // empty: the image is good
    };
    // Only a relative path to an existing file that decodes as an image passes. A directory counts
    // as missing, and a text file is unreadable with the decoder's message. The absolute path and
    // the one climbing with ".." are outside even though they reach the same file. An empty path
    // is outside as well.
    const Case cases[] = {
        {play, ""},
        {"QzVantrelForVectorWorks/Images/None.png",
         "image missing QzVantrelForVectorWorks/Images/None.png"},
        {"QzVantrelForVectorWorks/Images", "image missing QzVantrelForVectorWorks/Images"},
        {strings, "image unreadable " + strings + ": unknown image type"},
        {absolute, "image outside " + absolute},
        {climbing, "image outside " + climbing},
        {"", "image outside "},
    };
    for (const Case& c : cases) {
        // Cleared each round, so only this case's "image" record is compared.
        host.clearCalls();
        EXPECT_EQ(host.checkImage(mu::ConvertUtf8ToWide(c.path)), c.recorded.empty()) << c.path;
        EXPECT_EQ(host.callsStartingWith("image"), c.recorded.empty()
                                                       ? std::vector<std::string>{}
                                                       : std::vector<std::string>{c.recorded})
            << c.path;
    }

    host.clearCalls();
    host.modeBar().addButton(mu::ConvertUtf8ToWide(play));
    // setButtonImage runs the same check. The earlier addButton with a good image recorded
    // nothing, so this missing image is the only record.
    host.modeBar().setButtonImage(0, u"QzVantrelForVectorWorks/Images/None.png", true);
    EXPECT_EQ(host.callsStartingWith("image"),
              std::vector<std::string>{"image missing QzVantrelForVectorWorks/Images/None.png"});
}

TEST(SimulatedHost, ToolEventsReachTheSinkOnTheMainThread) {
    struct Sink : ToolEventSink {
        std::vector<std::string> events;
        std::thread::id thread;
        void addRef() override {}
        void release() override {}
        bool onActivate(ModeBar& bar) override {
            thread = std::this_thread::get_id();
            events.push_back("activate");
            bar.addButton(u"Play_dark.png", 0);
            return true;
        }
        void onDeactivate() override { events.push_back("deactivate"); }
        void onModeBarButton(int32_t index) override {
            events.push_back("click " + std::to_string(index));
        }
        bool onToolEvent(ModeBar&) override {
            events.push_back("request");
            return true;
        }
    } sink;
    SimulatedHost host(options());
    std::thread::id mainThread;
    host.runOnMain([&] { mainThread = std::this_thread::get_id(); });
    EXPECT_TRUE(host.activateTool(sink));
    // The second activation rebuilds the bar: onActivate adds its button again, yet the count
    // stays at 1.
    EXPECT_TRUE(host.activateTool(sink));  // painted anew, not twice
    EXPECT_EQ(host.modeBarButtons().size(), 1u);
    // The index reaches the sink unchecked, although the bar holds only one button.
    host.clickModeBarButton(sink, 3);
    // The sink's onToolEvent runs only when runPendingRequests drains the queue, and it runs on
    // the main thread.
    host.postRequest(6040, [&](ModeBar& bar) { return sink.onToolEvent(bar); });
    host.runPendingRequests();
    host.deactivateTool(sink);
    EXPECT_EQ(sink.thread, mainThread);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"activate", "activate", "click 3", "request",
                                                     "deactivate"}));
}

// Scene items with the fields an edit test needs.
SceneMaterial material(platform::vgs::HostId id, platform::vgs::HostId proxy = {}) {
    // Builds a material with only its ids set; an empty proxy means no proxy stands in front of
    // it.
    SceneMaterial made;
    made.id = id;
    made.proxy = proxy;
    return made;
}

SceneTessellation tessellation(platform::vgs::HostId id) {
    SceneTessellation made;
    made.id = id;
    return made;
}

// The object is placed on the tessellation whose id is placed.
SceneObject object(platform::vgs::HostId id, platform::vgs::HostId placed) {
    SceneObject made;
    made.id = id;
    made.tessellation = placed;
    return made;
}

// Each edit is one change block, in the order a host sends it; an edit of a material or
// light behind a proxy first asks the proxy-object listener about that proxy's host
// object alone, and opens its block with the answer.
TEST(SimulatedHost, EachEditIsOneChangeBlockAndAProxiedEditAsksForItsProxyFirst) {
    using platform::vgs::HostId;
    SimulatedHost host(options());
    host.setPlayOnRegistration(false);
    Document document;
    // Material {1, 1} stands behind proxy {91, 1} and material {1, 2} has none. Object {3, 1} is
    // placed on tessellation {2, 1}.
    document.graphics.materials = {material({1, 1}, {91, 1}), material({1, 2})};
    document.graphics.tessellations = {tessellation({2, 1})};
    document.graphics.objects = {object({3, 1}, {2, 1})};
    host.setDocument(document);
    // Host objects carrying the proxies' ids. The proxy-object listener is asked about these
    // handles.
    const ObjectHandle brick = host.objects().addMaterial(u"Brick", HostId{91, 1});
    const ObjectHandle lamp = host.objects().addLight(u"Lamp", ObjectUuid{}, HostId{90, 1});

    std::vector<std::string> seen;  // event types; a proxy event with its proxy's w0
    std::vector<ObjectHandle> asked;
    ASSERT_TRUE(host.registerListener(
        u"QzVWPlugin",
        [&](Operation& operation) {
            seen.push_back(std::to_string(operation.type));
            // A proxy event is written as "<type>:<w0>", so "20:91" is that event for proxy {91,
            // 1}.
            if (operation.type == platform::vgs::kProxyObjectModify) {
                const auto* event =
                    static_cast<const platform::vgs::ProxyObjectEvent*>(operation.data);
                seen.back() += ':';
                seen.back() += std::to_string(event->object.w0);
            }
        },
        [&](ProxyObjectArgs& args) {
            asked.insert(asked.end(), args.objects.begin(), args.objects.end());
            // Answers with the first object asked about and a single parameter.
            args.outputObject = args.objects.at(0);
            args.outputParameters = {1};
        },
        true, false));

    SceneMaterial red = material({1, 1}, {91, 1});
    red.color = {1, 0, 0, 1};
    SceneLight light;
    light.id = {20, 1};
    light.proxy = {90, 1};
    struct Case {
        const char* edit;
        std::function<bool()> play;
        std::vector<std::string> types;
        std::vector<ObjectHandle> asked;
    };
    // Every played block opens with 1 and closes with 2. Only the proxied material and the light
    // ask the listener first, and each asks about its own host object alone. Adding an object with
    // a new tessellation plays 5 and 7 ahead of the object's 8, 10, 11.
    const Case cases[] = {
        {"material behind a proxy",
         [&] { return host.modifyMaterial(red); },
         {"1", "20:91", "14", "2"},
         {brick}},
        {"material without a proxy",
         [&] {
             return host.modifyMaterial(material({1, 2}));
         },
         {"1", "14", "2"},
         {}},
        {"geometry",
         [&] {
             return host.modifyTessellation(tessellation({2, 1}));
         },
         {"1", "7", "2"},
         {}},
        {"object",
         [&] {
             return host.addObject(object({3, 2}, {2, 1}));
         },
         {"1", "8", "10", "11", "2"},
         {}},
        {"object with its tessellation",
         [&] {
             return host.addObject(object({3, 3}, {2, 2}), tessellation({2, 2}));
         },
         {"1", "5", "7", "8", "10", "11", "2"},
         {}},
        {"light", [&] { return host.addLight(light); }, {"1", "20:90", "16", "18", "2"}, {lamp}},
        // Unknown or existing ids play nothing.
        {"unknown material",
         [&] {
             // Unknown or existing ids make the edit return false and play nothing. The negation
             // turns that into true, so every case passes through the same checks.
             return !host.modifyMaterial(material({1, 9}));
         },
         {},
         {}},
        {"unknown tessellation",
         [&] {
             return !host.modifyTessellation(tessellation({2, 9}));
         },
         {},
         {}},
        {"existing object",
         [&] {
             return !host.addObject(object({3, 1}, {2, 1}));
         },
         {},
         {}},
        {"existing tessellation",
         [&] {
             return !host.addObject(object({3, 4}, {2, 1}), tessellation({2, 1}));
         },
         {},
         {}},
        {"existing light", [&] { return !host.addLight(light); }, {}, {}},
    };
    for (const Case& c : cases) {
        seen.clear();
        asked.clear();
        EXPECT_TRUE(c.play()) << c.edit;
        EXPECT_EQ(seen, c.types) << c.edit;
        EXPECT_EQ(asked, c.asked) << c.edit;
    }
    // Only the successful edits remain: material 0 is red, objects {3, 2} and {3, 3} join {3, 1},
    // tessellation {2, 2} joins {2, 1}, and one light is kept.
    const GraphicsScene scene = host.document().graphics;
    EXPECT_EQ(scene.materials[0].color, (std::array<double, 4>{1, 0, 0, 1}));
    EXPECT_EQ(scene.objects.size(), 3u);
    EXPECT_EQ(scene.tessellations.size(), 2u);
    EXPECT_EQ(scene.lights.size(), 1u);
}

}  // namespace
}  // namespace simulated_host
