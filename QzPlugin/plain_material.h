// The plain material of the scene cache: a name and a ready-made XML text.
#pragma once

#include <string>
#include <string_view>

#include "QzPlugin/material_interface.h"

namespace QzPlugin {

// The XML of a material created from a name alone (one line; its Name element always
// reads DEFAULT). A literal, so it is usable during static initialisation.
inline constexpr std::u16string_view defaultMaterialXml =
    u"<Material><Name>DEFAULT</Name><Type>Custom</Type><Opacity>1.00</Opacity>"
    u"<DiffuseColor>#FFFFFF</DiffuseColor><EmissiveColor>#FFFFFF</EmissiveColor>"
    u"<EmissiveStrength>0</EmissiveStrength><TintColor>#FFFFFF</TintColor>"
    u"<Roughness>0.40</Roughness><BumpAmount>0.10</BumpAmount><Metallic>0</Metallic>"
    u"<Specular>0.30</Specular><IndexOfRefraction>1.52</IndexOfRefraction>"
    u"<IsSolidGlass>false</IsSolidGlass><TextureWidth>1.00</TextureWidth>"
    u"<TextureHeight>1.00</TextureHeight></Material>";

class Material : public IQzMaterial {
public:
    std::u16string name;
    std::u16string xml;

    // With defaultMaterialXml.
    explicit Material(std::u16string name);
    Material(std::u16string name, std::u16string xml);

    std::u16string getName() const override { return name; }
    std::u16string toXml() const override { return xml; }
    // Always empty: the plain material has no scene-protocol form.
    std::shared_ptr<ms::Material> toMsMaterial(const std::u16string&) const override { return {}; }
};

}  // namespace QzPlugin
