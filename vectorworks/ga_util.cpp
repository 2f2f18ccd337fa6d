#include "vectorworks/ga_util.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "vectorworks/common_utils/analytics.h"

namespace vectorworks {

namespace {

// The product key the measurement protocol's first-visit events are reported under.
constexpr const char16_t* kProductKey = u"vectorworks";
// The analytics mode whose credentials the module uses.
constexpr int32_t kAnalyticsMode = 3;

// A property's value as the kit writes it in JSON; strings lose their double quotes.
std::string propertyText(const PropertiesNode::Value& value) {
    const std::string text = std::visit(
        [](const auto& v) {
            return nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        },
        value);
    return std::holds_alternative<std::string>(value) ? replaceAll(text, "\"", "") : text;
}

}  // namespace

GAUtil::GAUtil(const std::string& serviceBaseUrl) : SAUtil(nullptr, serviceBaseUrl) {}

GAUtil::~GAUtil() = default;

void GAUtil::init() {
    try {
        registerSuperProperties(readClientId());
        common_utils::analytics_ga_start(kAnalyticsMode, kProductKey);
    } catch (...) {
        // Telemetry never reaches the designer; the module works on without it.
    }
}

bool GAUtil::track(const std::string& event, const PropertiesNode& properties) {
    try {
        const PropertiesNode merged = mergeProperties(properties);
        common_utils::ParamMap params;
        for (const auto& [key, value] : merged.entries()) params[key] = propertyText(value);
        return common_utils::analytics_ga_event(event, params, false) == common_utils::kStatusDone;
    } catch (...) {
        return false;
    }
}

void GAUtil::shutdown() {
    try {
        common_utils::analytics_ga_reset();
    } catch (...) {
    }
}

PropertiesNode GAUtil::mergeProperties(const PropertiesNode& properties) const {
    PropertiesNode merged = properties;
    const auto super = nlohmann::json::parse(
        superProperties().toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    for (const auto& [key, value] : super.items()) {
        if (key.empty())
            continue;
        if (value.is_string()) {
            merged.setString(key, value.get<std::string>());
        } else if (value.is_boolean()) {
            merged.setBool(key, value.get<bool>());
        } else if (value.is_number_integer()) {
            merged.setInt(key, value.get<int32_t>());
        } else if (value.is_array()) {
            std::vector<std::string> list;
            for (const auto& element : value)
                if (element.is_string())
                    list.push_back(element.get<std::string>());
            merged.setList(key, list);
        }
    }
    return merged;
}

std::string replaceAll(std::string text, const std::string& pattern,
                       const std::string& replacement) {
    if (pattern.empty())
        return text;
    // A replacement that holds the pattern would never end the search from the start.
    const bool restart = replacement.find(pattern) == std::string::npos;
    for (size_t at = text.find(pattern); at != std::string::npos;
         at = text.find(pattern, restart ? 0 : at + replacement.size()))
        text.replace(at, pattern.size(), replacement);
    return text;
}

}  // namespace vectorworks
