// Every message kind a scene server reads: the first byte picks the kind, the rest is
// read as that message's bytes. A message that reads whole must write bytes that read
// back to the same message.
#include <memory>

#include "ms/message.h"
#include "ms/properties_request.h"
#include "ms/scene_message.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/ms_inputs.h"

namespace {

using Factory = std::unique_ptr<ms::Message> (*)();

// Gives one factory per message type, so the kinds table is a plain array of function pointers.
template <class M>
std::unique_ptr<ms::Message> make() {
    return std::make_unique<M>();
}

// The position here is the kind byte: the seeds in FuzzSeeds pass 0 to 9 in this order, so
// reordering or inserting entries changes which message each seed decodes as.
const Factory kKinds[] = {
    make<ms::FenceMessage>,      make<ms::TextMessage>,
    make<ms::ScreenshotMessage>, make<ms::QueryMessage>,
    make<ms::PollMessage>,       make<ms::EditorCommandMessage>,
    make<ms::SetMessage>,        make<ms::DeleteMessage>,
    make<ms::GetMessage>,        make<ms::ServerLiveEditRequest>,
};
// Keeps the modulo below in step with the table when kinds are added.
constexpr size_t kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

// Reads one message; null when the input is refused.
std::unique_ptr<ms::Message> decode(Factory factory, std::istream& in) {
    // A fresh message is made for every read, so nothing carries over between the first decode and
    // the reread.
    return fuzz::readOrNull(in, [&](std::istream& is) {
        auto message = factory();
        message->deserialize(is);
        return message;
    });
}

std::string written(const ms::Message& message) {
    return fuzz::bytesOf([&](std::ostream& os) { message.serialize(os); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // Every first byte names some kind: 23 % 10 = 3 picks QueryMessage.
    const Factory factory = kKinds[data[0] % kKindCount];
    fuzz::forEachStream(data + 1, size - 1, [&](std::istream& in) {
        const auto message = decode(factory, in);
        if (!message)
            return;
        // The written bytes hold no kind byte, so the reread must use the same factory as the
        // first read.
        fuzz::expectRereads(
            written(*message), [&](std::istream& is) { return decode(factory, is); }, written,
            "message");
    });
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    std::vector<fuzz::Seed> seeds;
    // Fills the header fields every kind shares and prefixes the kind byte, matching the layout
    // the fuzz entry expects.
    const auto add = [&](const char* name, uint8_t kind, ms::Message& message) {
        message.session_id = 7;
        message.message_id = 3;
        message.timestamp = 123456789;
        std::string bytes(1, char(kind));
        bytes += written(message);
        seeds.push_back({name, std::move(bytes)});
    };
    ms::FenceMessage fence;
    fence.type = ms::FenceMessage::FenceType::Begin;
    fence.client_name = "client";
    fence.model_name = "model.vwx";
    fence.open_request = true;
    add("fence", 0, fence);
    ms::TextMessage text;
    text.text = "hello";
    text.text_type = 2;
    add("text", 1, text);
    ms::ScreenshotMessage screenshot;
    add("screenshot", 2, screenshot);
    ms::QueryMessage query;
    query.query_type = 6;
    add("query", 3, query);
    ms::PollMessage poll;
    poll.poll_type = 1;
    add("poll", 4, poll);
    ms::EditorCommandMessage command;
    command.command_type = 4;
    command.setText("select /root");
    add("command", 5, command);
    // Built from the sample scene, so this seed holds a whole scene's entities and assets.
    ms::SetMessage set(fuzz::sampleScene());
    add("set", 6, set);
    ms::DeleteMessage del;
    // Mixes identifiers with real ids and with -1.
    del.entities = {ms::Identifier("/root/mesh", 7), ms::Identifier("/gone", -1)};
    del.materials = {ms::Identifier("mat", 5)};
    del.instances = {ms::Identifier("/root/instances", -1)};
    add("delete", 7, del);
    ms::GetMessage get;
    get.scene_settings = {1, 0.5f};
    get.refine_settings.flags = ms::RefineOptions::split | ms::RefineOptions::mirror_in_frame;
    add("get", 8, get);
    ms::ServerLiveEditRequest live;
    live.scene_settings = {2, 2.0f};
    add("live_edit_request", 9, live);
    return seeds;
}
