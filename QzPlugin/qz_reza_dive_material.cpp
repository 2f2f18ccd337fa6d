// Material XML to scene-protocol material: each known child element of the root becomes
// one or more typed properties; texture elements fill the properties of their slot.
#include <tinyxml2.h>

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "QzPlugin/material_xml.h"
#include "QzPlugin/qz_color.h"
#include "QzPlugin/qz_reza_dive.h"
#include "QzPlugin/text_conversion.h"
#include "ms/material.h"

namespace QzPlugin {

namespace {

// An element's text; an element without text reads as empty.
const char* textOf(const tinyxml2::XMLElement& element) {
    // GetText gives null when the element has no text. Mapping that to "" means numberOf then
    // throws std::invalid_argument and flagOf reads 1.
    const char* text = element.GetText();
    return text ? text : "";
}

// std::stof rules: leading blanks skipped, longest numeric prefix; throws
// std::invalid_argument without one and std::out_of_range outside the float range.
float numberOf(const tinyxml2::XMLElement& element) {
    // For example, "0.5abc" reads as 0.5, while "abc" or "" throws std::invalid_argument, which
    // addMaterial catches and reports.
    return std::stof(textOf(element));
}

QzColor colourOf(const tinyxml2::XMLElement& element) {
    return QzColor(textOf(element));
}

// 0 for exactly "false", 1 for any other text.
int32_t flagOf(const tinyxml2::XMLElement& element) {
    // The match is exact: "False" or " false" both give 1.
    return std::string(textOf(element)) == "false" ? 0 : 1;
}

// hi when v is not at most hi, else lo when v is not at least lo: a NaN gives hi.
float clampTo(float v, float lo, float hi) {
    // For example, clampTo(1.4, 0, 1) fails the first test and gives 1, and clampTo(-0.2, 0, 1)
    // gives 0.
    if (!(v <= hi))
        return hi;
    if (!(v >= lo))
        return lo;
    return v;
}

// |opacity - 1|, computed in float, below 0.001.
bool isOpaque(float opacity) {
    // For example, 0.9995 differs by 0.0005 and counts as opaque, while 0.99 differs by 0.01 and
    // does not.
    return std::fabs(static_cast<double>(opacity - 1.0f)) < 0.001;
}

void setFloat(ms::Material& material, const std::string& name, float v) {
    material.setProperty(ms::MaterialProperty(name.c_str(), v));
}

void setInt(ms::Material& material, const std::string& name, int32_t v) {
    material.setProperty(ms::MaterialProperty(name.c_str(), v));
}

void setVector(ms::Material& material, const char* name, const QzColor& c) {
    material.setProperty(ms::MaterialProperty(name, mu::float3{c.r, c.g, c.b}));
}

void setString(ms::Material& material, const std::string& name, const std::string& text) {
    // The length passed counts the terminating null, so "abc" goes out as 4 characters.
    material.setProperty(ms::MaterialProperty(name.c_str(), text.c_str(), text.size() + 1));
}

// Runs `read` on the child element of that name, when there is one.
template <class Read>
void withChild(const tinyxml2::XMLElement& parent, const char* name, Read read) {
    // FirstChildElement finds only the first child of that name, so later duplicates are ignored.
    if (const tinyxml2::XMLElement* child = parent.FirstChildElement(name))
        read(*child);
}

}  // namespace

// Under the link flag the XML is only stored, under the '@' form of the name. QzSync's material
// helpers apply the same mapping, so they find it.
void QzRezaDive::addMaterial(const std::u16string& name, const std::u16string& xml) {
    if (getLinkFlag()) {
        if (SceneCache* cache = sceneCache())
            cache->addMaterial(linkMaterialName(name), xml);
        return;
    }
    std::string error;
    // On failure parseMaterialXml returns no document and fills `error`, which becomes the
    // reported reason.
    auto doc = parseMaterialXml(xml, &error);
    if (!doc) {
        reportSkipped(name, error);
        return;
    }
    try {
        // Every call converts into a fresh material. Catching std::exception covers the number
        // errors from std::stof and the colour errors from QzColor.
        convertMaterial(*doc->RootElement(), ms::Material::create());
    } catch (const std::exception& e) {
        reportSkipped(name, e.what());
    }
}

void QzRezaDive::convertMaterial(const tinyxml2::XMLElement& root,
                                 const std::shared_ptr<ms::Material>& material) {
    ms::Material& m = *material;
    float opacity = 1.0f;
    std::string templateName = "template_custom";
    // Neither colour has a value of its own until its element is read: white, as the
    // default material.
    QzColor diffuse(1, 1, 1);
    QzColor tint(1, 1, 1);

    // The id comes from getMaterialId, so converting the same name again reuses the id it got the
    // first time.
    withChild(root, "Name", [&](const tinyxml2::XMLElement& e) {
        m.name = textOf(e);
        m.id = getMaterialId(fromUtf8(m.name));
    });
    withChild(root, "DiffuseColor", [&](const auto& e) { diffuse = colourOf(e); });
    withChild(root, "Opacity", [&](const tinyxml2::XMLElement& e) {
        opacity = numberOf(e);
        // A non-opaque value switches the template here. MaskTexture, read later, relies on this
        // choice and on `opacity`.
        if (!isOpaque(opacity))
            templateName = "template_transparent";
        withChild(e, "TextureWidth",
                  [&](const auto& w) { setFloat(m, "diffuse_uv_stretch_x", 1.0f / numberOf(w)); });
        withChild(e, "TextureHeight",
                  [&](const auto& h) { setFloat(m, "diffuse_uv_stretch_y", 1.0f / numberOf(h)); });
    });
    withChild(root, "EmissiveColor",
              [&](const auto& e) { setVector(m, "emissive_color", colourOf(e)); });
    withChild(root, "EmissiveStrength", [&](const auto& e) {
        const float s = numberOf(e);
        // The strength is divided by 10000, so 5000 gives 0.5. Zero or a negative value turns
        // emissive_on off.
        setFloat(m, "emissive_strength", s / 10000.0f);
        setInt(m, "emissive_on", s > 0 ? 1 : 0);
    });
    struct Clamped {
        const char* element;
        const char* property;
        float lo, hi;
    };
    // Each entry is clamped to its own range: a refraction of 4.2 becomes 3, and a roughness of
    // -0.3 becomes 0.
    const Clamped clamped[] = {
        {"Roughness", "roughness_value", 0, 1},
        {"Metallic", "metallic_value", 0, 1},
        {"Specular", "specular_value", 0, 1},
        {"IndexOfRefraction", "refraction", 0, 3},
    };
    for (const Clamped& c : clamped)
        withChild(root, c.element, [&](const auto& e) {
            setFloat(m, c.property, clampTo(numberOf(e), c.lo, c.hi));
        });
    withChild(root, "TextureWidth",
              [&](const auto& e) { setFloat(m, "global_uv_stretch_x", 1.0f / numberOf(e)); });
    withChild(root, "TextureHeight",
              [&](const auto& e) { setFloat(m, "global_uv_stretch_y", 1.0f / numberOf(e)); });
    withChild(root, "BumpAmount", [&](const auto& e) {
        // The amount is scaled down by 10, then clamped: 25 gives 2.5, then 1, and -5 gives -0.5.
        setFloat(m, "normal_value", clampTo(numberOf(e) / 10.0f, -1, 1));
    });
    withChild(root, "TintColor", [&](const auto& e) { tint = colourOf(e); });
    withChild(root, "DiffuseTexture", [&](const tinyxml2::XMLElement& e) {
        // With a file path, the tint replaces DiffuseColor. Brightness then scales whichever
        // colour is in place: a tint of (0.8, 0.5, 0.2) at brightness 1.5 gives (1, 0.75, 0.3).
        if (e.FirstChildElement("Filepath"))
            diffuse = tint;
        withChild(e, "Brightness", [&](const auto& b) {
            const float brightness = numberOf(b);
            diffuse = {clampTo(diffuse.r * brightness, 0, 1), clampTo(diffuse.g * brightness, 0, 1),
                       clampTo(diffuse.b * brightness, 0, 1)};
        });
        convertTexture(e, m, "diffuse");
    });
    withChild(root, "MaskTexture", [&](const tinyxml2::XMLElement& e) {
        convertTexture(e, m, "transparency");
        // Only a mask with a file path changes blending. An opaque material switches to the alpha
        // template; a translucent one keeps "template_transparent" but has its opacity reset to 1.
        if (!e.FirstChildElement("Filepath"))
            return;
        if (isOpaque(opacity))
            templateName = "template_custom_alpha";
        else
            opacity = 1.0f;
    });
    withChild(root, "BumpTexture", [&](const auto& e) { convertTexture(e, m, "normal"); });
    withChild(root, "RoughnessTexture", [&](const auto& e) { convertTexture(e, m, "roughness"); });
    withChild(root, "SpecularTexture", [&](const auto& e) { convertTexture(e, m, "specular"); });

    // These are written after every element is read, so they carry the final diffuse, opacity and
    // template.
    setVector(m, "diffuse_color", diffuse);
    // For example, an opacity of 0.3 gives a transparency of 0.7.
    setFloat(m, "transparency_value", 1.0f - opacity);
    setString(m, "type", templateName);
    setString(m, "KeyForFurniture", m.name);
    // This is reached only when no read above threw.
    registerMaterial(material);
}

// Each child is read on its own, and a missing child leaves its property unset. Width and Height
// become reciprocals, as in convertMaterial.
void QzRezaDive::convertTexture(const tinyxml2::XMLElement& texture, ms::Material& m,
                                const std::string& prefix) {
    withChild(texture, "Filepath",
              [&](const auto& e) { setString(m, prefix + "_map", textOf(e)); });
    withChild(texture, "IsInverted",
              [&](const auto& e) { setInt(m, prefix + "_invert", flagOf(e)); });
    withChild(texture, "UseExplicitTransformation",
              [&](const auto& e) { setInt(m, prefix + "_uv_on", flagOf(e)); });
    withChild(texture, "Width",
              [&](const auto& e) { setFloat(m, prefix + "_uv_stretch_x", 1.0f / numberOf(e)); });
    withChild(texture, "Height",
              [&](const auto& e) { setFloat(m, prefix + "_uv_stretch_y", 1.0f / numberOf(e)); });
    withChild(texture, "U_Offset",
              [&](const auto& e) { setFloat(m, prefix + "_uv_offset_x", numberOf(e)); });
    withChild(texture, "V_Offset",
              [&](const auto& e) { setFloat(m, prefix + "_uv_offset_y", numberOf(e)); });
    withChild(texture, "Rotation",
              [&](const auto& e) { setFloat(m, prefix + "_uv_rotate_angle", numberOf(e)); });
}

}  // namespace QzPlugin
