// The update service's reply body, read as the update check reads it. A reply that
// offers an upgrade must leave texts that can be read back.
#include <nlohmann/json.hpp>

#include "tests/fuzz/fuzz.h"
#include "vectorworks/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vectorworks::UpdateInfo info;
    platform::HttpResponse response;
    response.status = 200;
    response.text.assign(reinterpret_cast<const char*>(data), size);
    vectorworks::onUpdateReply(info, response);
    if (info.canUpgrade())
        vectorworks::isHttpsUrl(info.texts().address);
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    using nlohmann::json;
    json upgrade = {{"code", 0},
                    {"data",
                     {{"canUpgrade", true},
                      {"address", "https://example.test/get"},
                      {"latestVersion", "1.4.0.0001"},
                      {"updateLogUrl", "https://example.test/log"}}}};
    json noLog = upgrade;
    noLog["data"].erase("updateLogUrl");
    json none = {{"code", 0}, {"data", {{"canUpgrade", false}}}};
    json failed = {{"code", 1}};
    return {{"upgrade", upgrade.dump()},
            {"no_log", noLog.dump()},
            {"no_upgrade", none.dump()},
            {"code_1", failed.dump()}};
}
