// The session's reading of a status query reply on arbitrary bytes: the reply body
// decoded as a response, its first text mapped to the open-model code. The code is
// always one the open-model request may give.
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "QzPlugin/constants.h"
#include "ms/message.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    ms::ResponseMessage response;
    try {
        if (!response.deserialize(in))
            return 0;
    } catch (const std::exception&) {
        return 0;
    }
    const std::string reply = response.text.empty() ? "STATUS_NULL" : response.text.front();
    static const std::set<int32_t> codes = {0, 2, 4, 6, 7, 9, 10};
    if (!codes.count(QzPlugin::openModelCodeOf(reply)))
        std::abort();
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    std::vector<fuzz::Seed> seeds;
    const std::vector<std::vector<std::string>> replies = {
        {"OK"}, {"WAIT"}, {"MODEL_INVALID", "extra"}, {}, {"ok"}};
    for (size_t i = 0; i < replies.size(); ++i) {
        ms::ResponseMessage response;
        response.session_id = 7;
        response.message_id = static_cast<int32_t>(i);
        response.text = replies[i];
        std::ostringstream out;
        response.serialize(out);
        seeds.push_back({"reply_" + std::to_string(i), out.str()});
    }
    return seeds;
}
