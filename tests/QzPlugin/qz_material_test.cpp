/*
 * Checks QzMaterial's two outputs. The first is its XML text: the name in an id element, a Type
 * element chosen by the template index, and one element per parameter. The second is its
 * conversion to an ms::Material carrying KeyForFurniture, a type, and those parameters that fit a
 * property. It also checks the bounds on the template index, and that textureFiles lists only
 * texts naming a file that opens.
 */
#include "QzPlugin/qz_material.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "ms/material.h"
#include "tests/QzPlugin/material_properties.h"

namespace QzPlugin {
namespace {

using namespace QzPlugin::testing;

// Fixed head for a material named Oak; every XML text in these tests starts with it.
const std::u16string kHead = u"<Material_2>\n    <id>Oak</id>\n";
// The Type line that template index 0 selects.
const std::u16string kCustom = u"    <Type>/Game/MatLib2/Base/Base/Base_9/m.m</Type>\n";
const std::u16string kTail = u"</Material_2>\n";

// Materials with one parameter each, so that map order plays no part. Every expected
// text is written out by hand: four blanks per level, "%d" and "%g" numbers, several
// values each followed by ",", doubles as empty elements.
TEST(QzMaterialTest, WritesOneParameterMaterials) {
    struct Case {
        const char* what;
        void (*set)(QzMaterial&);
        std::u16string line;
    };
    // In names, each blank is written as "--" and other characters are kept. Texts escape '<', '>'
    // and '&' but leave quotes as they are. A text ends at its first NUL or after its count of
    // units, so a count of 1 on the empty text gives an empty element. setFloat writes a bare
    // number with no trailing comma.
    const Case cases[] = {
        {"int", [](QzMaterial& m) { m.setInt(u"Count", -7); }, u"    <Count>-7</Count>\n"},
        {"float", [](QzMaterial& m) { m.setFloat(u"Roughness", 0.5f); },
         u"    <Roughness>0.5</Roughness>\n"},
        // 0.1f widens to 0.100000001490116...; "%g" keeps six significant digits.
        {"float 0.1", [](QzMaterial& m) { m.setFloat(u"F", 0.1f); }, u"    <F>0.1</F>\n"},
        {"float small", [](QzMaterial& m) { m.setFloat(u"F", 0.00001f); }, u"    <F>1e-05</F>\n"},
        {"float large", [](QzMaterial& m) { m.setFloat(u"F", 1234567.0f); },
         u"    <F>1.23457e+06</F>\n"},
        {"float pair",
         [](QzMaterial& m) {
             const float v[] = {0.5f, 2.0f};
             m.setFloats(u"Pair", v, 2);
         },
         u"    <Pair>0.5,2,</Pair>\n"},
        {"no floats", [](QzMaterial& m) { m.setFloats(u"Empty", nullptr, 0); },
         u"    <Empty></Empty>\n"},
        {"double",
         [](QzMaterial& m) {
             const double d = 0.25;
             m.setDoubles(u"Gloss", &d, 1);
         },
         u"    <Gloss/>\n"},
        {"text with blank name", [](QzMaterial& m) { m.setString(u"Base Color", u"#A0522D", 8); },
         u"    <Base--Color>#A0522D</Base--Color>\n"},
        {"parentheses stay", [](QzMaterial& m) { m.setString(u"Bump (Map)", u"a.png", 6); },
         u"    <Bump--(Map)>a.png</Bump--(Map)>\n"},
        {"empty text", [](QzMaterial& m) { m.setString(u"T", u"", 1); }, u"    <T></T>\n"},
        {"text escaped", [](QzMaterial& m) { m.setString(u"T", u"a<b>&\"c'", 9); },
         u"    <T>a&lt;b&gt;&amp;\"c'</T>\n"},
        {"text stops at NUL", [](QzMaterial& m) { m.setString(u"T", u"ab\0cd", 6); },
         u"    <T>ab</T>\n"},
        {"text without NUL stops at its data",
         [](QzMaterial& m) { m.setString(u"T", u"abcdef", 3); }, u"    <T>abc</T>\n"},
        {"non-ASCII", [](QzMaterial& m) { m.setString(u"Farbe", u"\u00d6l \u6728", 5); },
         u"    <Farbe>\u00d6l \u6728</Farbe>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QzMaterial material(u"Oak", 0);
        c.set(material);
        EXPECT_EQ(material.toXml(), kHead + kCustom + c.line + kTail);
    }
}

TEST(QzMaterialTest, WritesNameTemplateAndIntArrays) {
    // Without parameters, only the id and Type lines appear between the root tags.
    QzMaterial bare(u"Oak", 0);
    EXPECT_EQ(bare.toXml(), std::u16string(u"<Material_2>\n"
                                           u"    <id>Oak</id>\n"
                                           u"    <Type>/Game/MatLib2/Base/Base/Base_9/m.m</Type>\n"
                                           u"</Material_2>\n"));

    // The name is escaped in the id element just like a text value, and index 3 selects a
    // different template path.
    QzMaterial paint(u"A&B <1>", 3);
    const float v[] = {1.0f, 0.0f, 0.0f};
    paint.setFloats(u"Tint", v, 3);
    EXPECT_EQ(paint.toXml(),
              std::u16string(u"<Material_2>\n"
                             u"    <id>A&amp;B &lt;1&gt;</id>\n"
                             u"    <Type>/Game/MatLib2/Base/Base/Base_11/m.m</Type>\n"
                             u"    <Tint>1,0,0,</Tint>\n"
                             u"</Material_2>\n"));
}

// With several parameters the lines come in map order: compare them as a set between
// the fixed head and tail.
TEST(QzMaterialTest, WritesEveryParameterOnce) {
    QzMaterial material(u"Oak", 0);
    material.setFloat(u"Roughness", 0.5f);
    material.setString(u"Base Color", u"#A0522D", 8);
    material.setInt(u"Count", 2);
    const std::u16string xml = material.toXml();
    const std::u16string head = kHead + kCustom;
    // Head and tail are checked first so that the body between them can be cut out and split into
    // lines.
    ASSERT_EQ(xml.substr(0, head.size()), head);
    ASSERT_GE(xml.size(), head.size() + kTail.size());
    ASSERT_EQ(xml.substr(xml.size() - kTail.size()), kTail);
    std::vector<std::u16string> lines;
    const std::u16string body = xml.substr(head.size(), xml.size() - head.size() - kTail.size());
    for (size_t at = 0; at < body.size();) {
        const size_t end = body.find(u'\n', at);
        // Each piece keeps its trailing newline, so it compares directly with the expected lines.
        lines.push_back(body.substr(at, end - at + 1));
        at = end + 1;
    }
    // Sorting removes map order, so the comparison checks only that each line appears exactly
    // once.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"    <Base--Color>#A0522D</Base--Color>\n",
                                                  u"    <Count>2</Count>\n",
                                                  u"    <Roughness>0.5</Roughness>\n"}));
}

TEST(QzMaterialTest, TemplateIndexOutsideTheTableIsRefused) {
    // The constructor accepts 6, so each refused index below must leave 6 in place.
    QzMaterial material(u"Oak", 6);
    for (int32_t index : {-1, 10, 1000}) {
        // setType returns false for -1, 10 and 1000 and keeps the current index; 9 is accepted.
        EXPECT_FALSE(material.setType(index)) << index;
        EXPECT_EQ(material.templateIndex(), 6);
    }
    EXPECT_TRUE(material.setType(9));
    EXPECT_EQ(material.templateIndex(), 9);
    // Index 9 selects the Base_18 template path.
    EXPECT_NE(material.toXml().find(u"<Type>/Game/MatLib2/Base/Base/Base_18/m.m</Type>"),
              std::u16string::npos);
    // The constructor does not refuse: an out-of-range index falls back to 0.
    EXPECT_EQ(QzMaterial(u"X", 10).templateIndex(), 0);
    EXPECT_EQ(QzMaterial(u"X", -3).templateIndex(), 0);
}

TEST(QzMaterialTest, ConvertsScalarsTriplesAndTexts) {
    struct Case {
        const char* what;
        void (*set)(QzMaterial&);
        std::vector<ExpectedProperty> tail;  // after KeyForFurniture and type
    };
    // Template index 1 gives the type template_transparent. Ints, floats, three-float vectors and
    // texts become properties, and a text without a NUL is cut at its count. Float pairs, four
    // floats and doubles produce nothing.
    const Case cases[] = {
        {"int", [](QzMaterial& m) { m.setInt(u"on", 3); }, {intProperty("on", 3)}},
        {"float",
         [](QzMaterial& m) { m.setFloat(u"rough", 0.25f); },
         {floatProperty("rough", 0.25f)}},
        {"triple",
         [](QzMaterial& m) {
             const float v[] = {0.1f, 0.2f, 0.3f};
             m.setFloats(u"tint", v, 3);
         },
         {vectorProperty("tint", 0.1f, 0.2f, 0.3f)}},
        {"text",
         [](QzMaterial& m) { m.setString(u"map", u"C:\\t.png", 9); },
         {stringProperty("map", "C:\\t.png")}},
        {"text without NUL",
         [](QzMaterial& m) { m.setString(u"map", u"abcdef", 2); },
         {stringProperty("map", "ab")}},
        {"pair skipped",
         [](QzMaterial& m) {
             const float v[] = {1, 2};
             m.setFloats(u"pair", v, 2);
         },
         {}},
        {"four skipped",
         [](QzMaterial& m) {
             const float v[] = {1, 2, 3, 4};
             m.setFloats(u"quad", v, 4);
         },
         {}},
        {"double skipped",
         [](QzMaterial& m) {
             const double d = 1;
             m.setDoubles(u"d", &d, 1);
         },
         {}},
        {"int array skipped",
         [](QzMaterial& m) {
             // The float pair replaces the int under the same name, so nothing is converted.
             m.setInt(u"i", 1);
             const float v[] = {1, 2};
             m.setFloats(u"i", v, 2);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QzMaterial material(u"Oak", 1);
        c.set(material);
        // The argument, not the material's own name, becomes the ms::Material name and
        // KeyForFurniture.
        auto converted = material.toMsMaterial(u"Oak@Dark");
        ASSERT_TRUE(converted);
        EXPECT_EQ(converted->name, "Oak@Dark");
        std::vector<ExpectedProperty> expected = {stringProperty("KeyForFurniture", "Oak@Dark"),
                                                  stringProperty("type", "template_transparent")};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        expectProperties(*converted, expected);
    }
}

TEST(QzMaterialTest, ParameterNamedTypeReplacesTheTemplateName) {
    QzMaterial material(u"Oak", 0);
    // A text parameter named "type" takes the place of the template's type property rather than
    // adding a second one.
    material.setString(u"type", u"mine", 5);
    auto converted = material.toMsMaterial(u"Oak");
    expectProperties(*converted,
                     {stringProperty("KeyForFurniture", "Oak"), stringProperty("type", "mine")});
}

TEST(QzMaterialTest, TextureFilesAreTheTextsThatOpen) {
    const std::string dir = ::testing::TempDir();
    const std::string present = dir + "qz_material_test_present.png";
    std::ofstream(present) << "x";
    const std::u16string presentWide(present.begin(), present.end());
    const std::u16string missing = presentWide + u".missing";

    QzMaterial material(u"Oak", 0);
    // Counts include the NUL. A text naming a file that does not exist is left out, so the set
    // stays empty.
    material.setString(u"Missing", missing.c_str(), missing.size() + 1);
    EXPECT_TRUE(material.textureFiles().empty());
    material.setString(u"Present", presentWide.c_str(), presentWide.size() + 1);
    // The int parameter is not a text and adds nothing to the set.
    material.setInt(u"Count", 1);
    EXPECT_EQ(material.textureFiles(), (std::unordered_set<std::u16string>{presentWide}));
    // Removes the temporary file so that later runs start without it.
    std::remove(present.c_str());
}

}  // namespace
}  // namespace QzPlugin
