// The link's reading of plant parameters (a JSON text from the host) on arbitrary bytes:
// it never throws, stores at most six records per material, and the plants document built
// from what it stored always serialises.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "QzPlugin/qz_sync.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QzPlugin::QzSync link;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < 8; ++i) link.addPlant(u"Grass", u"p", text);
    const auto it = link.plants().find(u"Grass");
    if (it != link.plants().end() && it->second.size() > QzPlugin::maxPlantsPerMaterial)
        std::abort();
    if (nlohmann::json::parse(link.plantsDocument(), nullptr, false).is_discarded())
        std::abort();
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    auto params = [](nlohmann::json density, nlohmann::json scale) {
        return nlohmann::json{{"density", density},
                              {"scale", scale},
                              {"random_height", 0.5},
                              {"z_scale", 1},
                              {"min_distance", false}}
            .dump();
    };
    return {
        {"numbers", params(0.25, 1.5)},
        {"clamped", params(5, 0.01)},
        {"booleans", params(true, false)},
        {"mistyped", params("0.5", nullptr)},
    };
}
