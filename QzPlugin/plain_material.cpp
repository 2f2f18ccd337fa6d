/*
 * Builds plain materials; the name-only form copies defaultMaterialXml, whose Name element reads
 * DEFAULT whatever the name.
 */
#include "QzPlugin/plain_material.h"

#include <utility>

namespace QzPlugin {

Material::Material(std::u16string name) : name(std::move(name)), xml(defaultMaterialXml) {}

Material::Material(std::u16string name, std::u16string xml)
    : name(std::move(name)), xml(std::move(xml)) {}

}  // namespace QzPlugin
