// The reply to a live-edit properties request: properties, entities, message. A reply
// that reads whole is copied as the client keeps it (entities detached from the input)
// and must write bytes that read back to the same reply.
#include "ms/properties_request.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/ms_inputs.h"

namespace {

std::string written(const ms::LiveEditReply& reply) {
    return fuzz::bytesOf([&](std::ostream& os) { reply.serialize(os); });
}

std::unique_ptr<ms::LiveEditReply> decode(std::istream& in) {
    return fuzz::readOrNull(in, [](std::istream& is) {
        auto reply = std::make_unique<ms::LiveEditReply>();
        reply->deserialize(is);
        return reply;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::forEachStream(data, size, [](std::istream& in) {
        const auto reply = decode(in);
        if (!reply)
            return;
        for (auto& entity : reply->entities) entity->detach();
        fuzz::expectRereads(written(*reply), decode, written, "live-edit reply");
    });
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    ms::LiveEditReply empty;
    ms::LiveEditReply full;
    ms::PropertyInfo number;
    number.path = "/root";
    number.set(1.5f, 0.0f, 2.0f);
    ms::PropertyInfo list;
    list.path = "/root/mesh";
    const int32_t values[] = {1, 2, 3};
    list.set(values, 0.0f, 5.0f, 3);
    ms::PropertyInfo name;
    name.path = "/root/light";
    name.set("warm", 4);
    full.properties = {number, list, name};
    auto scene = fuzz::sampleScene();
    full.entities.assign(scene->entities.begin(), scene->entities.end());
    full.message = "edit these";
    return {{"empty", written(empty)}, {"full", written(full)}};
}
