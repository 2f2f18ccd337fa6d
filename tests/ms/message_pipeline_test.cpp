// The pipeline that serialises a transfer's messages ahead of its requests: the bodies
// it hands out are exactly the messages' bytes, in order, whatever their size; it can be
// stopped anywhere and started again; a message that cannot be made fails its body.
#include "ms/message_pipeline.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ms/mesh.h"
#include "ms/scene_message.h"
#include "ms/transform.h"

namespace ms {
namespace {

std::string bytesOf(const Message& message) {
    std::ostringstream out;
    message.serialize(out);
    return out.str();
}

// One body taken whole; empty when its length did not match its pieces.
std::string take(MessagePipeline& pipeline) {
    const int64_t length = pipeline.length();
    std::string body;
    const char* data = nullptr;
    size_t size = 0;
    while (pipeline.next(data, size)) body.append(data, size);
    return int64_t(body.size()) == length ? body : std::string();
}

// A set message of `meshes` meshes of `points` points each (points as distinct values,
// so that misplaced bytes show).
std::shared_ptr<SetMessage> meshes(int count, size_t points) {
    auto set = std::make_shared<SetMessage>();
    for (int m = 0; m < count; ++m) {
        auto mesh = Mesh::create("/m" + std::to_string(m));
        mesh->points.resize(points);
        for (size_t i = 0; i < points; ++i) mesh->points[i] = {float(m), float(i), 0.5f};
        mesh->updateDataFlags();
        set->scene->entities.push_back(mesh);
    }
    set->message_id = count;
    return set;
}

TEST(MessagePipeline, BodiesAreTheMessagesBytesInOrder) {
    std::vector<std::shared_ptr<const Message>> messages = {
        std::make_shared<FenceMessage>(),
        // Arrays shorter than a chunk, copied: 2.3 MiB in all, more than every chunk
        // together, so that chunks must come back while the body is being made.
        meshes(200, 1000),
        // Arrays sent from where they lie, between small fields.
        meshes(3, 100'000),
        std::make_shared<FenceMessage>(),
    };
    // Written before the pipeline runs: writing a scene updates its flag word.
    std::vector<std::string> expected;
    for (const auto& m : messages) expected.push_back(bytesOf(*m));
    MessagePipeline pipeline;
    for (int round = 0; round < 2; ++round) {  // a stopped pipeline starts again
        std::vector<MessagePipeline::Make> makes;
        for (const auto& m : messages) makes.push_back([m] { return m; });
        pipeline.start(makes);
        for (const std::string& bytes : expected) EXPECT_EQ(take(pipeline), bytes);
        pipeline.stop();
    }
}

TEST(MessagePipeline, StopsAnywhereAndStartsAgain) {
    const auto big = meshes(200, 1000);
    const std::string bytes = bytesOf(*big);
    MessagePipeline pipeline;
    for (int taken_pieces : {0, 1, 3}) {
        // Stopped with the first message partly taken and the rest still being made.
        pipeline.start({[big] { return big; }, [big] { return big; }});
        pipeline.length();
        const char* data = nullptr;
        size_t size = 0;
        for (int i = 0; i < taken_pieces; ++i) ASSERT_TRUE(pipeline.next(data, size));
        pipeline.stop();
    }
    pipeline.start({[big] { return big; }});
    EXPECT_EQ(take(pipeline), bytes);
    pipeline.stop();

    // Stopped before it took any message.
    pipeline.start({[big] { return big; }});
    pipeline.stop();
}

TEST(MessagePipeline, AMessageThatCannotBeMadeFailsItsBody) {
    MessagePipeline pipeline;
    const auto fence = std::make_shared<FenceMessage>();
    const std::string bytes = bytesOf(*fence);
    pipeline.start({[fence] { return fence; },
                    []() -> std::shared_ptr<const Message> { throw std::runtime_error("made"); }});
    EXPECT_EQ(take(pipeline), bytes);
    EXPECT_THROW(pipeline.length(), std::runtime_error);
    pipeline.stop();
}

// A message header as it goes on the wire, little-endian: int32 version 126, int32
// session id, int32 message id, uint64 timestamp.
std::string header(uint32_t session, uint32_t id, uint64_t timestamp) {
    std::string bytes;
    for (const uint64_t v : {uint64_t(126), uint64_t(session), uint64_t(id)})
        for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
    for (int i = 0; i < 8; ++i) bytes.push_back(char(timestamp >> (8 * i)));
    return bytes;
}

// With a stamper, a body's header carries the id and time stamp drawn when its length was
// taken; the rest is the message's bytes. Bodies serialised ahead but never taken, and
// messages that could not be made, draw nothing; a stop drops a stamp drawn for a body
// not sent.
TEST(MessagePipeline, EachBodyTakesItsStampWhenItsLengthIsTaken) {
    auto fence = std::make_shared<FenceMessage>();
    fence->session_id = 77;
    const auto big = meshes(3, 100'000);  // arrays sent from where they lie; session -1
    std::vector<MessagePipeline::Stamp> drawn;
    const auto stamper = [&drawn] {
        drawn.push_back({int32_t(40 + drawn.size()), 1000 + drawn.size()});
        return drawn.back();
    };
    const auto built = [](std::shared_ptr<const Message> m) -> MessagePipeline::Make {
        return [m] { return m; };
    };

    // Written before the pipeline runs: serialising a scene updates its flags.
    const std::string fenceBody = bytesOf(*fence).substr(20);
    const std::string bigBody = bytesOf(*big).substr(20);

    MessagePipeline pipeline;
    pipeline.start({built(fence), built(big), built(big), built(big)}, stamper);
    EXPECT_EQ(take(pipeline), header(77, 40, 1000) + fenceBody);
    EXPECT_EQ(take(pipeline), header(0xffffffff, 41, 1001) + bigBody);
    pipeline.length();  // drawn, then stopped before its bytes went
    pipeline.stop();
    EXPECT_EQ(drawn.size(), 3u);

    pipeline.start({built(fence)}, stamper);
    EXPECT_EQ(take(pipeline), header(77, 43, 1003) + fenceBody);
    pipeline.stop();

    pipeline.start({[]() -> std::shared_ptr<const Message> { throw std::runtime_error("made"); }},
                   stamper);
    EXPECT_THROW(pipeline.length(), std::runtime_error);
    pipeline.stop();
    EXPECT_EQ(drawn.size(), 4u);
}

}  // namespace
}  // namespace ms
