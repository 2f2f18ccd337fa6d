// The reply to a query: a response message (a string list). A reply that reads whole
// must write bytes that read back to the same reply.
#include "ms/message.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/ms_inputs.h"

namespace {

std::string written(const ms::ResponseMessage& message) {
    return fuzz::bytesOf([&](std::ostream& os) { message.serialize(os); });
}

std::unique_ptr<ms::ResponseMessage> decode(std::istream& in) {
    return fuzz::readOrNull(in, [](std::istream& is) {
        auto message = std::make_unique<ms::ResponseMessage>();
        message->deserialize(is);
        return message;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::forEachStream(data, size, [](std::istream& in) {
        if (const auto message = decode(in))
            fuzz::expectRereads(written(*message), decode, written, "response");
    });
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    ms::ResponseMessage empty;
    ms::ResponseMessage status;
    status.session_id = 2;
    status.text = {"OK", "model.vwx", "", "ready"};
    return {{"empty", written(empty)}, {"status", written(status)}};
}
