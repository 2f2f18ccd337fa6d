/*
 * Drives a camera observer with made-up host operations and checks what it sends. The fixture
 * wraps a camera event and an event type in an operation and hands it to onEvent; the document's
 * active layer decides whether a perspective view exists. The first two tests read the sends off a
 * recording sync client, as text lines and as nine-float blocks with a field of view. The last
 * swaps the sendCamera hook for one that pushes the block through a renderer socket to a local
 * listener, and compares the bytes received.
 */
#include "vectorworks/camera_observer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "QzPlugin/qz_sync.h"
#include "QzPlugin/renderer_link.h"
#include "QzPlugin/renderer_socket.h"
#include "QzPlugin/renderer_socket_channel.h"
#include "platform/socket.h"
#include "tests/vectorworks/host_fixture.h"
#include "tests/vectorworks/recording_sync_client.h"

namespace link_test {
namespace {

using platform::host::Operation;
using platform::vgs::CameraEvent;
using test_support::RecordingSyncClient;

class CameraObserverTest : public HostTest {
protected:
    // Layer D is a perspective design layer and is active, and the camera event bit is switched
    // on, so each test starts with camera moves observed until it changes one of these.
    void SetUp() override {
        HostTest::SetUp();
        host.setDocument(simulated_host::describeDocument(
            "file /tmp/House.vwx\nlayer D design perspective\nlayer T design top\nactive D\n"));
        Qz::setEventEnabled(observer, platform::vgs::kCameraModify, true);
    }
    // The camera travels by pointer in the operation's data, so a null pointer plays an event with
    // no camera.
    void play(const CameraEvent* camera, int32_t type = platform::vgs::kCameraModify) {
        Operation operation;
        operation.type = type;
        operation.data = camera;
        observer.onEvent(operation);
    }
    void activate(const char* layer) {
        auto document = host.document();
        // Only the name D picks layer 0; any other name picks layer 1, the top-view layer T.
        document.activeLayer = std::string(layer) == "D" ? 0 : 1;
        host.setDocument(document);
    }

    Qz::QzCameraObserver observer;
};

TEST_F(CameraObserverTest, EachMoveIsSentAtOnceWithAxesSwappedAndThePositionScaled) {
    RecordingSyncClient client;
    // Field of view 2 atan(w / 2f) in degrees as float, from python3 math.atan.
    const struct {
        CameraEvent camera;
        const char* line;
        vectorworks::CameraBlock block;
        float fov;
    } cases[] = {
        {{{1000, 2000, 300}, {0.6, 0.8, 0}, {0, 0, 1}, {36, 24}, 50},
         "sendCamera 200 100 30 0.8 0.6 0 0 0 1 fov=39.5978",
         {200, 100, 30, 0.8f, 0.6f, 0, 0, 0, 1},
         39.59775161743164f},
        {{{1234.5, -987.25, 0.3}, {0, -1, 0}, {-1, 0, 0}, {24, 0}, 35},
         "sendCamera -98.725 123.45 0.03 -1 0 0 0 -1 0 fov=37.8493",
         {-98.7249984741211f, 123.44999694824219f, 0.029999999329447746f, -1, 0, 0, 0, -1, 0},
         37.84928894042969f},
        // A focal length of 0: w / 0 is infinite, the view 180 degrees.
        {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {36, 0}, 0},
         "sendCamera 0 0 0 0 1 0 0 0 1 fov=180",
         {0, 0, 0, 0, 1, 0, 0, 0, 1},
         180.0f},
    };
    // The client is cleared per case, so the one expected line and block belong to this event
    // alone. First case: position (1000, 2000, 300) swaps x and y and scales by 0.1 to (200, 100,
    // 30), direction (0.6, 0.8, 0) becomes (0.8, 0.6, 0), and 2 atan(36 / 100) gives about 39.598
    // degrees; only the first sensor figure enters the view.
    for (const auto& c : cases) {
        client.clear();
        play(&c.camera);
        ASSERT_EQ(client.calls(), std::vector<std::string>{c.line});
        const auto sent = client.cameras();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, c.block) << c.line;
        EXPECT_EQ(sent[0].second, c.fov) << c.line;
    }
}

TEST_F(CameraObserverTest, NothingIsSentWithoutAPerspectiveViewDataOrTheEventBit) {
    RecordingSyncClient client;
    const CameraEvent camera{{1000, 2000, 300}, {0.6, 0.8, 0}, {0, 0, 1}, {36, 24}, 50};
    // Layer T's top projection leaves no perspective view, so none of these three moves sends.
    activate("T");
    for (int i = 0; i < 3; ++i) play(&camera);
    // While the projection query fails, activate still switches to D, but the move is dropped.
    host.setFailing("activeLayerProjection");
    activate("D");
    play(&camera);  // the host cannot tell the projection
    host.setFailing("activeLayerProjection", false);
    play(nullptr);
    play(&camera, platform::vgs::kLightModify);
    play(&camera, platform::vgs::kCameraModify + 32);  // same mask bit, another type
    Qz::setEventEnabled(observer, platform::vgs::kCameraModify, false);
    play(&camera);
    EXPECT_TRUE(client.calls().empty());

    Qz::setEventEnabled(observer, platform::vgs::kCameraModify, true);
    play(&camera);
    play(&camera);  // nothing is merged or queued: every event sends
    EXPECT_EQ(client.calls().size(), 2u);
}

// A camera move as the renderer receives it: the connector's camera command on a
// local socket.
TEST_F(CameraObserverTest, AMoveReachesTheRendererSocketAsTheCameraCommand) {
    platform::TcpListener listener;
    ASSERT_TRUE(listener.listen(0));
    QzPlugin::RendererLink link;
    QzPlugin::RendererSocket socket(&link);
    QzPlugin::RendererSocketChannel channel(socket);
    QzPlugin::QzSync sync;
    sync.setModelPath(u"/d/doc.vwx", 1);
    sync.setRendererChannel(&channel);
    bool connected = false;
    // The hook opens a fresh connection for the move, sends one camera command and closes, so the
    // peer sees one command and then the end of the stream.
    vectorworks::syncClientOps().sendCamera = [&](const vectorworks::CameraBlock& block,
                                                  float fov) {
        connected = channel.connect(listener.port());
        sync.sendCamera(block.data(), fov);
        channel.close();
    };

    const CameraEvent camera{{1000, 2000, 300}, {0.6, 0.8, 0}, {0, 0, 1}, {36, 24}, 50};
    play(&camera);
    ASSERT_TRUE(connected);
    auto peer = listener.accept(std::chrono::seconds(30));
    ASSERT_TRUE(peer);
    // Command 5, the nine floats (200, 100, 30, 0.8, 0.6, 0, 0, 0, 1), the field of view
    // and the model path as count + UTF-16LE; from python3 struct.pack('<i9ff', ...).
    const std::string expected =
        "05000000000048430000c8420000f041cdcc4c3f9a99193f0000000000000000000000000000803f"
        "19641e42160000002f0064002f0064006f0063002e007600770078005b004d005f00520065006100"
        "6c00740069006d0065005d00";
    // Reads exactly as many bytes as the expected hex describes, two digits per byte.
    std::string bytes(expected.size() / 2, '\0');
    ASSERT_TRUE(peer->receiveAll(bytes.data(), bytes.size()));
    std::string hex;
    for (unsigned char b : bytes) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    EXPECT_EQ(hex, expected);
    char extra = 0;
    peer->setTimeouts(std::chrono::seconds(5), std::chrono::seconds(5));
    EXPECT_FALSE(peer->receiveAll(&extra, 1));  // the connection closed after the command
}

}  // namespace
}  // namespace link_test
