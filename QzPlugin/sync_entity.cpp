/*
 * Turns a QzEntity's parameters into one JSON object: paramJson maps one parameter by its type and
 * element count through numberAt, and toJson walks them in ascending parameter key, skipping
 * nulls, then adds the model file path. toJsonString dumps that compactly, with invalid UTF-8
 * replaced, and converts it to UTF-16.
 */
#include "QzPlugin/sync_entity.h"

#include <algorithm>
#include <vector>

#include "QzPlugin/text_conversion.h"

namespace QzPlugin {
namespace {

// The JSON of one numeric element.
nlohmann::json numberAt(const QzEntity::Param& param, size_t i) {
    switch (param.type) {
        // Int elements stay integers, float elements are widened to double, and any other type is
        // read as double.
        case QzEntity::typeInt:
            return param.intAt(i);
        case QzEntity::typeFloat:
            return double(param.floatAt(i));
        default:
            return param.doubleAt(i);
    }
}

}  // namespace

nlohmann::json paramJson(const QzEntity::Param& param) {
    // A text is converted whatever its length, so an empty text gives an empty string, not null.
    if (param.type == QzEntity::typeText)
        return toUtf8(param.text());
    const size_t count = param.elementCount();
    if (count == 0)
        return nullptr;
    if (count == 1)
        return numberAt(param, 0);
    nlohmann::json array = nlohmann::json::array();
    for (size_t i = 0; i < count; ++i) array.push_back(numberAt(param, i));
    return array;
}

nlohmann::json SyncEntity::toJson() const {
    // In key order, so that names which meet on one JSON key always give the same
    // result.
    std::vector<std::pair<uint64_t, const QzEntity::Param*>> ordered;
    for (const auto& [key, param] : parameters_.params()) ordered.emplace_back(key, &param);
    // Pairs sort by key first; a later assignment to the same JSON name replaces the earlier one,
    // so the larger key wins.
    std::sort(ordered.begin(), ordered.end());

    nlohmann::json result;
    for (const auto& [key, param] : ordered) {
        nlohmann::json value = paramJson(*param);
        if (!value.is_null())
            result[toUtf8(param->name)] = std::move(value);
    }
    // Set last, so it replaces a parameter named model_file_path.
    if (!modelFilePath_.empty())
        result["model_file_path"] = toUtf8(modelFilePath_);
    return result;
}

std::u16string SyncEntity::toJsonString() const {
    return fromUtf8(toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace QzPlugin
