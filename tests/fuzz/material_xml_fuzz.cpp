// Material XML and typed material text on arbitrary bytes. The bytes, read as UTF-8,
// are a material XML text that the scene-protocol link converts: nothing may throw out
// of addMaterial. Read as UTF-16 code units without a terminator, they are a text
// parameter, a parameter name and a material name: the material's XML and its
// conversion must never read past the parameter's data, and the XML written for a
// material must parse again when its names are plain.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QzPlugin/material_xml.h"
#include "QzPlugin/plain_material.h"
#include "QzPlugin/qz_color.h"
#include "QzPlugin/qz_material.h"
#include "QzPlugin/qz_reza_dive.h"
#include "QzPlugin/text_conversion.h"
#include "ms/async_scene_sender.h"
#include "tests/fuzz/fuzz.h"

namespace {

ms::AsyncSceneSender& sender() {
    static ms::AsyncSceneSender s;  // never started
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        QzPlugin::QzRezaDive link(sender());
        try {
            link.addMaterial(u"fuzz", QzPlugin::fromUtf8(bytes));
        } catch (...) {
            std::abort();
        }
    }
    try {
        QzPlugin::QzColor colour(bytes.c_str());
    } catch (const std::exception&) {
    }

    // Without a terminator: the text parameter's data ends where the input ends.
    std::vector<char16_t> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    QzPlugin::QzMaterial material(u"Oak", static_cast<int32_t>(size % 12) - 1);
    material.setString(u"Text", units.data(), units.size());
    material.setFloats(u"Odd", reinterpret_cast<const float*>(units.data()), units.size() / 2);
    const std::u16string xml = material.toXml();
    material.toMsMaterial(std::u16string(units.begin(), units.end()));
    if (!QzPlugin::parseMaterialXml(xml))
        std::abort();
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    QzPlugin::QzMaterial oak(u"Oak & <Ash>", 6);
    oak.setFloat(u"Roughness", 0.5f);
    oak.setString(u"Base Color", u"#A0522D", 8);
    const float tint[] = {1, 0.5f, 0};
    oak.setFloats(u"Tint", tint, 3);
    const std::string textured =
        "<Material><Name>Brick</Name><Opacity>0.5<TextureWidth>2</TextureWidth></Opacity>"
        "<DiffuseColor>#FF8000</DiffuseColor><TintColor>#808080</TintColor>"
        "<DiffuseTexture><Filepath>C:\\b.png</Filepath><Brightness>0.5</Brightness>"
        "<IsInverted>False</IsInverted><Width>2</Width><Rotation>90</Rotation>"
        "</DiffuseTexture><MaskTexture><Filepath>m.png</Filepath></MaskTexture>"
        "<BumpAmount>-25</BumpAmount></Material>";
    return {{"default", QzPlugin::toUtf8(std::u16string(QzPlugin::defaultMaterialXml))},
            {"material_2", QzPlugin::toUtf8(oak.toXml())},
            {"textured", textured},
            {"colour", "#a0522D"}};
}
