// The typed-parameter material: a name, one of the renderer's ten material templates
// and free-form typed parameters. It writes itself as "Material_2" XML and converts
// itself into a scene-protocol material.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "QzPlugin/material_interface.h"
#include "QzPlugin/qz_entity.h"

namespace QzPlugin {

class QzMaterial : public IQzMaterial, public QzEntity {
public:
    // An index outside the template table is taken as 0.
    QzMaterial(std::u16string name, int32_t templateIndex);

    std::u16string getName() const override { return name_; }
    int32_t templateIndex() const { return templateIndex_; }
    // Stores a template index of 0 to 9; any other index is refused (false) and the
    // material keeps its template.
    bool setType(int32_t index);

    // Indented XML: <Material_2>, then <id> with the name, <Type> with the template's
    // asset path, one element per parameter in map order (blanks in its name become
    // "--"; int32 values "%d", float values "%g", several values each followed by ",";
    // text up to its first NUL; doubles and unknown types an empty element), and
    // </Material_2>, each line ending in a line feed.
    std::u16string toXml() const override;
    // A pooled ms::Material named `name` (UTF-8) with the string properties
    // "KeyForFurniture" (the name) and "type" (the template name), then one property per
    // parameter in map order: scalar int32 and float, float triples as vectors, texts;
    // other parameters are skipped. Its id is left as the pool gives it.
    std::shared_ptr<ms::Material> toMsMaterial(const std::u16string& name) const override;
    // The texts of text parameters that name files that open for reading.
    std::unordered_set<std::u16string> textureFiles() const;

private:
    std::u16string name_;
    int32_t templateIndex_ = 0;
};

}  // namespace QzPlugin
