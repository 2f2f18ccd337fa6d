// Material XML converted by the scene-protocol link, property by property and in order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "QzPlugin/plain_material.h"
#include "QzPlugin/qz_reza_dive.h"
#include "QzPlugin/text_conversion.h"
#include "ms/async_scene_sender.h"
#include "ms/material.h"
#include "tests/QzPlugin/material_properties.h"

namespace QzPlugin {
namespace {

using namespace QzPlugin::testing;

// Float values worked out with python3 in float32 arithmetic: a channel byte b gives
// b * float(1/255) (0x80 -> 0.501960813999176), 0.1f / 10 -> 0.009999999776482582,
// 1 - 0.998f -> 0.001999974250793457, 1 - 0.9995f -> 0.000500023365020752.
constexpr float kHalfByte = 0.501960813999176f;
// Expected values for a zero texture width, whose stretch is infinite, and for a NaN opacity,
// which passes through as NaN.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Gives each test a fresh link, plus helpers to convert one XML text and to look for the carrier
// entity that each registered material gets.
class MaterialConversionTest : public ::testing::Test {
protected:
    // The registered material of the XML's name, or null.
    std::shared_ptr<ms::Material> convert(const std::u16string& xml, const std::u16string& name) {
        // The first argument plays no part in the conversion here; the name looked up is the one
        // in the XML's Name element. If no material of that name was registered, getMaterialId
        // hands out a fresh id and the lookup gives null.
        link.addMaterial(u"ignored", xml);
        return std::dynamic_pointer_cast<ms::Material>(
            link.assetManager().find(link.getMaterialId(name)));
    }
    bool hasCarrier(const std::string& path) {
        // A registered material is expected to have an entity at "/<name>_mtlCache".
        for (const auto& e : link.entityManager().getAllEntities())
            if (e->path == path)
                return true;
        return false;
    }
    // Declared before link, so it is constructed first; link takes it at construction.
    ms::AsyncSceneSender sender;
    QzRezaDive link{sender};
};

// The rest of every conversion: diffuse colour, transparency, template, name.
std::vector<ExpectedProperty> closing(std::vector<ExpectedProperty> head, float r, float g, float b,
                                      float transparency, const char* type, const char* name) {
    // Appends the closing properties in the order the conversion writes them: diffuse colour,
    // transparency, type, then KeyForFurniture. They follow the element-specific properties
    // already in head.
    head.push_back(vectorProperty("diffuse_color", r, g, b));
    head.push_back(floatProperty("transparency_value", transparency));
    head.push_back(stringProperty("type", type));
    head.push_back(stringProperty("KeyForFurniture", name));
    return head;
}

TEST_F(MaterialConversionTest, NoMaterialIsRegisteredFirst) {
    // "No Material" is registered at construction with id 0, before any other name is asked for.
    EXPECT_EQ(link.getMaterialId(u"No Material"), 0);
    auto material = std::dynamic_pointer_cast<ms::Material>(link.assetManager().find(0));
    ASSERT_TRUE(material);
    EXPECT_EQ(material->name, "No Material");
    // It carries only a white diffuse colour, the custom template and its key, with no
    // transparency property.
    expectProperties(*material, {vectorProperty("diffuse_color", 1, 1, 1),
                                 stringProperty("type", "template_custom"),
                                 stringProperty("KeyForFurniture", "No Material")});
    EXPECT_TRUE(hasCarrier("/No Material_mtlCache"));
}

TEST_F(MaterialConversionTest, DefaultMaterialText) {
    auto material = convert(std::u16string(defaultMaterialXml), u"DEFAULT");
    ASSERT_TRUE(material);
    EXPECT_EQ(material->name, "DEFAULT");
    // The id is 1 because id 0 already belongs to No Material.
    EXPECT_EQ(material->id, 1);
    // normal_value is the 0.1f / 10 value worked out above.
    expectProperties(
        *material,
        closing({vectorProperty("emissive_color", 1, 1, 1), floatProperty("emissive_strength", 0),
                 intProperty("emissive_on", 0), floatProperty("roughness_value", 0.4f),
                 floatProperty("metallic_value", 0), floatProperty("specular_value", 0.3f),
                 floatProperty("refraction", 1.52f), floatProperty("global_uv_stretch_x", 1),
                 floatProperty("global_uv_stretch_y", 1),
                 floatProperty("normal_value", 0.009999999776482582f)},
                1, 1, 1, 0, "template_custom", "DEFAULT"));
    EXPECT_TRUE(hasCarrier("/DEFAULT_mtlCache"));
}

TEST_F(MaterialConversionTest, PropertiesByElement) {
    // In the texture slot, every IsInverted element shown gives 1, even with the text False or no
    // text. Width 2 and Height 4 give stretches 0.5 and 0.25. A tint colour replaces the diffuse
    // colour. Brightness inside DiffuseTexture scales the diffuse colour, so #FF8000 at 0.5 gives
    // 0.5, 0.25098 and 0, and the result clamps at 1. Brightness outside any texture is ignored.
    // Only the first of two equal elements counts, and the &amp; in a path is decoded.
    struct Case {
        const char* what;
        std::u16string body;  // inside <M><Name>X</Name>...</M>
        // Expected properties in output order. EmissiveStrength 5000 becomes 0.5 and sets
        // emissive_on to 1, and a NaN opacity still picks the transparent template.
        std::vector<ExpectedProperty> expected;
    };
    // Transparency is 1 - opacity: 0.9995 still counts as opaque, while 0.998 switches to the
    // transparent template. Texture widths and heights become reciprocal stretches, so 2 gives 0.5
    // and 0 gives infinity. A number is read from its leading digits after blanks, so " 4xyz"
    // reads 4. A mask file forces transparency 0 and, on an opaque material, picks
    // template_custom_alpha; without a file the opacity value stays. Roughness, metallic and
    // specular clamp to 0..1 with NaN giving 1, refraction 5 caps at 3, and bump -25 ends at -1.
    const Case cases[] = {
        {"nearly opaque", u"<Opacity>0.9995</Opacity>",
         closing({}, 1, 1, 1, 0.000500023365020752f, "template_custom", "X")},
        {"transparent", u"<Opacity>0.998</Opacity>",
         closing({}, 1, 1, 1, 0.001999974250793457f, "template_transparent", "X")},
        {"opacity stretch",
         u"<Opacity>1<TextureWidth>2</TextureWidth><TextureHeight>0.5</TextureHeight></Opacity>",
         closing({floatProperty("diffuse_uv_stretch_x", 0.5f),
                  floatProperty("diffuse_uv_stretch_y", 2)},
                 1, 1, 1, 0, "template_custom", "X")},
        {"mask on transparent",
         u"<Opacity>0.5</Opacity><MaskTexture><Filepath>m.png</Filepath></MaskTexture>",
         closing({stringProperty("transparency_map", "m.png")}, 1, 1, 1, 0, "template_transparent",
                 "X")},
        {"mask on opaque",
         u"<Opacity>1</Opacity><MaskTexture><Filepath>m.png</Filepath></MaskTexture>",
         closing({stringProperty("transparency_map", "m.png")}, 1, 1, 1, 0, "template_custom_alpha",
                 "X")},
        {"mask without file",
         u"<Opacity>0.5</Opacity><MaskTexture><IsInverted>1</IsInverted>"
         u"</MaskTexture>",
         closing({intProperty("transparency_invert", 1)}, 1, 1, 1, 0.5f, "template_transparent",
                 "X")},
        {"clamps",
         u"<Roughness>1.7</Roughness><Metallic>-0.2</Metallic><Specular>nan</Specular>"
         u"<IndexOfRefraction>5</IndexOfRefraction><BumpAmount>-25</BumpAmount>",
         closing({floatProperty("roughness_value", 1), floatProperty("metallic_value", 0),
                  floatProperty("specular_value", 1), floatProperty("refraction", 3),
                  floatProperty("normal_value", -1)},
                 1, 1, 1, 0, "template_custom", "X")},
        {"emissive", u"<EmissiveStrength>5000</EmissiveStrength>",
         closing({floatProperty("emissive_strength", 0.5f), intProperty("emissive_on", 1)}, 1, 1, 1,
                 0, "template_custom", "X")},
        {"zero width", u"<TextureWidth>0</TextureWidth><TextureHeight> 4xyz</TextureHeight>",
         closing({floatProperty("global_uv_stretch_x", kInf),
                  floatProperty("global_uv_stretch_y", 0.25f)},
                 1, 1, 1, 0, "template_custom", "X")},
        {"nan opacity", u"<Opacity>nan</Opacity>",
         closing({}, 1, 1, 1, kNaN, "template_transparent", "X")},
        {"full texture slot, tint replaces diffuse",
         u"<DiffuseColor>#FF0000</DiffuseColor><TintColor>#808080</TintColor>"
         u"<DiffuseTexture><Filepath>C:\\d&amp;e.png</Filepath><IsInverted>False</IsInverted>"
         u"<UseExplicitTransformation>false</UseExplicitTransformation><Width>2</Width>"
         u"<Height>4</Height><U_Offset>0.25</U_Offset><V_Offset>-1</V_Offset>"
         u"<Rotation>90</Rotation></DiffuseTexture>",
         closing(
             {stringProperty("diffuse_map", "C:\\d&e.png"), intProperty("diffuse_invert", 1),
              intProperty("diffuse_uv_on", 0), floatProperty("diffuse_uv_stretch_x", 0.5f),
              floatProperty("diffuse_uv_stretch_y", 0.25f),
              floatProperty("diffuse_uv_offset_x", 0.25f), floatProperty("diffuse_uv_offset_y", -1),
              floatProperty("diffuse_uv_rotate_angle", 90)},
             kHalfByte, kHalfByte, kHalfByte, 0, "template_custom", "X")},
        {"brightness halves",
         u"<DiffuseColor>#FF8000</DiffuseColor><DiffuseTexture><Brightness>0.5</Brightness>"
         u"</DiffuseTexture>",
         closing({}, 0.5f, 0.250980406999588f, 0, 0, "template_custom", "X")},
        {"brightness clamps", u"<DiffuseTexture><Brightness>2</Brightness></DiffuseTexture>",
         closing({}, 1, 1, 1, 0, "template_custom", "X")},
        {"brightness outside a texture",
         u"<DiffuseColor>#808080</DiffuseColor>"
         u"<Brightness>0.5</Brightness>",
         closing({}, kHalfByte, kHalfByte, kHalfByte, 0, "template_custom", "X")},
        {"other slots",
         u"<BumpTexture><Filepath>b</Filepath></BumpTexture><RoughnessTexture><Width>4</Width>"
         u"</RoughnessTexture><SpecularTexture><Rotation>1.5</Rotation></SpecularTexture>",
         closing({stringProperty("normal_map", "b"), floatProperty("roughness_uv_stretch_x", 0.25f),
                  floatProperty("specular_uv_rotate_angle", 1.5f)},
                 1, 1, 1, 0, "template_custom", "X")},
        {"first of two", u"<Roughness>0.25</Roughness><Roughness>0.9</Roughness>",
         closing({floatProperty("roughness_value", 0.25f)}, 1, 1, 1, 0, "template_custom", "X")},
        {"empty path and flag", u"<MaskTexture><Filepath/><IsInverted/></MaskTexture>",
         closing({stringProperty("transparency_map", ""), intProperty("transparency_invert", 1)}, 1,
                 1, 1, 0, "template_custom_alpha", "X")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh link per case keeps each material at the same id, with only No Material before
        // it.
        QzRezaDive fresh(sender);
        // The first argument is empty; the name X comes from the Name element.
        fresh.addMaterial(u"", u"<M><Name>X</Name>" + c.body + u"</M>");
        auto material = std::dynamic_pointer_cast<ms::Material>(
            fresh.assetManager().find(fresh.getMaterialId(u"X")));
        ASSERT_TRUE(material);
        EXPECT_EQ(material->name, "X");
        expectProperties(*material, c.expected);
    }
}

TEST_F(MaterialConversionTest, MaterialWithoutNameKeepsThePoolsNameAndId) {
    // Without a Name element the material is stored under id -1 with an empty name, and its
    // carrier path is "/_mtlCache".
    link.addMaterial(u"", u"<M><Roughness>0.5</Roughness></M>");
    auto material = std::dynamic_pointer_cast<ms::Material>(link.assetManager().find(-1));
    ASSERT_TRUE(material);
    EXPECT_EQ(material->name, "");
    expectProperties(*material, closing({floatProperty("roughness_value", 0.5f)}, 1, 1, 1, 0,
                                        "template_custom", ""));
    EXPECT_TRUE(hasCarrier("/_mtlCache"));
}

// Malformed input never leaves addMaterial: the material is skipped, and the next one
// still converts.
TEST_F(MaterialConversionTest, MalformedMaterialsAreSkipped) {
    struct Case {
        const char* what;
        std::u16string xml;
        bool nameAssigned;  // the Name element was read before the failure
    };
    // Unclosed or mismatched tags fail before the Name is used. Bad numbers, out-of-range numbers
    // such as 1e40, and colours failing QzColor's checks are met after the Name has already taken
    // id 1.
    const Case cases[] = {
        {"empty", u"", false},
        {"blanks", u"  \n\t ", false},
        {"unclosed", u"<M><Name>Bad</Name>", false},
        {"mismatched", u"<M><Name>Bad</M>", false},
        {"no number", u"<M><Name>Bad</Name><Roughness>abc</Roughness></M>", true},
        {"empty number", u"<M><Name>Bad</Name><Specular/></M>", true},
        {"number out of range", u"<M><Name>Bad</Name><Metallic>1e40</Metallic></M>", true},
        {"short colour", u"<M><Name>Bad</Name><DiffuseColor>#FFF</DiffuseColor></M>", true},
        {"colour without #", u"<M><Name>Bad</Name><TintColor>FFFFFFF</TintColor></M>", true},
        {"empty colour", u"<M><Name>Bad</Name><EmissiveColor/></M>", true},
        {"bad texture number",
         u"<M><Name>Bad</Name><BumpTexture><Width>w</Width></BumpTexture></M>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QzRezaDive fresh(sender);
        EXPECT_NO_THROW(fresh.addMaterial(u"Bad", c.xml));
        // Only "No Material" is registered; the name keeps an id once it was read.
        EXPECT_EQ(fresh.assetManager().getAllAssets().size(), 1u);
        // There is one entity too, the carrier of No Material, because a skipped material gets no
        // carrier.
        EXPECT_EQ(fresh.entityManager().getAllEntities().size(), 1u);
        EXPECT_EQ(fresh.getMaterialName(1), c.nameAssigned ? u"Bad" : u"");

        fresh.addMaterial(u"Good", u"<M><Name>Good</Name></M>");
        EXPECT_TRUE(fresh.assetManager().find(fresh.getMaterialId(u"Good")));
    }
}

TEST_F(MaterialConversionTest, LinkFlagStoresThePlainMaterial) {
    // With the cache reset and link flag 1, addMaterial stores the XML text as it stands instead
    // of converting it.
    link.resetSceneCache();
    link.setLinkFlag(1);
    link.addMaterial(u"Wood/Oak", u"<M><Name>ignored</Name></M>");
    link.addMaterial(u"Wood@Oak", u"<other/>");
    // Looking up "Wood@Oak" returns the first text. So the key "Wood/Oak" is stored as "Wood@Oak",
    // and the second call under that key does not replace it.
    IQzMaterial* stored = link.sceneCache()->findMaterial(u"Wood@Oak");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->toXml(), u"<M><Name>ignored</Name></M>");
    EXPECT_EQ(link.assetManager().getAllAssets().size(), 1u);  // nothing converted
}

TEST_F(MaterialConversionTest, MaterialIdsAndNames) {
    // Ids are handed out in order of first request, starting at 1, and a repeated name keeps its
    // id.
    EXPECT_EQ(link.getMaterialId(u"A"), 1);
    EXPECT_EQ(link.getMaterialId(u"B"), 2);
    EXPECT_EQ(link.getMaterialId(u"A"), 1);
    EXPECT_EQ(link.getMaterialName(0), u"No Material");
    EXPECT_EQ(link.getMaterialName(2), u"B");
    // Ids never handed out, including negative ones, give an empty name.
    EXPECT_EQ(link.getMaterialName(3), u"");
    EXPECT_EQ(link.getMaterialName(-1), u"");

    int32_t first = 5, second = 7;  // not reset: counts are added
    // countEntities adds the link's counts to both arguments: nothing to the first here, and one
    // entity to the second.
    link.countEntities(first, second);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 8);  // the carrier of "No Material"
}

// 64-bit FNV-1a over UTF-16 code units, low byte first; "Name" worked out in python3.
TEST(Utf16Fnv1aTest, HashesCodeUnitsLowByteFirst) {
    // These are the same values QzEntity::keyOf gives for these names, so both hashes agree.
    EXPECT_EQ(Utf16Fnv1a{}(u""), size_t(0xcbf29ce484222325ull));
    EXPECT_EQ(Utf16Fnv1a{}(u"Name"), size_t(0xf4ce0862aa45f482ull));
}

}  // namespace
}  // namespace QzPlugin
