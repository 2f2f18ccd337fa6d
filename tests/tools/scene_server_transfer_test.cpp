// Transfers at the stand-in scene server over HTTP: set and delete messages
// between the fences of a session are applied together at the end fence; a
// refused message keeps the whole transfer out of the model.
#include <gtest/gtest.h>

#include "ms/client.h"
#include "ms/scene_message.h"
#include "ms/transform.h"
#include "tools/standin_renderer/scene_server.h"

namespace standin {
namespace {

class SceneServerTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start(0);
        ms::ClientSettings settings;
        settings.port = server.port();
        settings.timeout_ms = 2000;
        client = std::make_unique<ms::Client>(settings);
    }

    bool fence(ms::FenceMessage::FenceType type) {
        ms::FenceMessage f;
        f.type = type;
        return client->sendFence(stamp(f));
    }

    bool set(const std::string& path) {
        ms::SetMessage s;
        s.scene->entities = {ms::Transform::create(path)};
        return client->sendSet(stamp(s));
    }

    template <class M>
    M& stamp(M& message) {
        message.session_id = 9;
        message.message_id = next_id++;
        return message;
    }

    size_t entities() const { return server.scene()->entities.size(); }

    standin::SceneServer server;
    std::unique_ptr<ms::Client> client;
    int32_t next_id = 1;
};

TEST_F(SceneServerTransferTest, HeldBackUntilTheEndFence) {
    ASSERT_TRUE(fence(ms::FenceMessage::FenceType::Begin));
    ASSERT_TRUE(set("/a"));
    EXPECT_EQ(entities(), 0u);
    ASSERT_TRUE(fence(ms::FenceMessage::FenceType::End));
    EXPECT_EQ(entities(), 1u);
    EXPECT_TRUE(server.orderViolations().empty());
    EXPECT_EQ(server.transferCounts().applied, 1u);
}

TEST_F(SceneServerTransferTest, ARefusedMessageKeepsTheTransferOut) {
    ASSERT_TRUE(fence(ms::FenceMessage::FenceType::Begin));
    ASSERT_TRUE(set("/a"));
    server.refuse("set", 500);
    EXPECT_FALSE(set("/b"));
    server.refuse("set", 200);
    // The sender stops at a refusal; one that carried on is refused at its end.
    EXPECT_FALSE(fence(ms::FenceMessage::FenceType::End));
    EXPECT_EQ(entities(), 0u);
    EXPECT_EQ(server.transferCounts().abandoned, 1u);
    EXPECT_EQ(server.orderViolations(),
              std::vector<std::string>{"session 9: end fence after a refused message"});
}

TEST_F(SceneServerTransferTest, OrderViolationsAreReportedAndClearedWithTheScene) {
    ASSERT_TRUE(fence(ms::FenceMessage::FenceType::Begin));
    ASSERT_TRUE(fence(ms::FenceMessage::FenceType::Begin));
    EXPECT_EQ(server.orderViolations(),
              std::vector<std::string>{"session 9: begin fence while a transfer is open"});
    server.clearScene();
    EXPECT_TRUE(server.orderViolations().empty());
    // The open transfer went with the scene: the set applies at once.
    ASSERT_TRUE(set("/a"));
    EXPECT_EQ(entities(), 1u);
}

}  // namespace
}  // namespace standin
