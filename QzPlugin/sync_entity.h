// Parameters that belong to a model file and travel to the renderer as one JSON
// object: the link's lights, scenes and parameter sets.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "QzPlugin/qz_entity.h"

namespace QzPlugin {

// The JSON of one parameter: a number for one element, an array for more, a string for
// a text (up to its first NUL); null when it adds nothing (no element, unknown type).
nlohmann::json paramJson(const QzEntity::Param& param);

class SyncEntity {
public:
    SyncEntity() = default;
    explicit SyncEntity(std::u16string modelFilePath) : modelFilePath_(std::move(modelFilePath)) {}

    QzEntity& parameters() { return parameters_; }
    const QzEntity& parameters() const { return parameters_; }
    const std::u16string& modelFilePath() const { return modelFilePath_; }
    void setModelFilePath(std::u16string path) { modelFilePath_ = std::move(path); }

    // The parameters as one JSON object, keys in ascending byte order of their
    // UTF-8 names (each name up to its first NUL): an int32 or float element as a
    // number (a float widened to double), several as an array, a text as a string
    // up to its first NUL; a numeric value without elements adds nothing. A
    // non-empty model file path is put under "model_file_path", replacing a
    // parameter of that name. Null when nothing was added. Names that meet on one
    // key after conversion: the one with the larger parameter key wins.
    nlohmann::json toJson() const;

    // toJson as compact text (no blanks, non-ASCII as raw UTF-8, each double in
    // the shortest form that reads back the same), in UTF-16.
    std::u16string toJsonString() const;

private:
    QzEntity parameters_;
    std::u16string modelFilePath_;
};

}  // namespace QzPlugin
