/*
 * Turns a QzMaterial, a template index plus QzEntity parameters, into two forms: indented
 * Material_2 XML through MaterialXmlWriter, and a pooled scene-protocol material with one property
 * per supported parameter. Both walk params() in the map's iteration order. textureFiles scans the
 * same parameters for texts that name files that can be opened.
 */
#include "QzPlugin/qz_material.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "QzPlugin/constants.h"
#include "QzPlugin/file_utils.h"
#include "QzPlugin/material_xml.h"
#include "QzPlugin/text_conversion.h"
#include "ms/material.h"

namespace QzPlugin {

namespace {

std::string format(const char* spec, auto value) {
    char buf[64];
    // snprintf truncates to 63 characters and always terminates the buffer.
    std::snprintf(buf, sizeof buf, spec, value);
    return buf;
}

// "%d" or "%g" of one element; several elements (or none) each followed by ",".
std::string numbersOf(const QzEntity::Param& param) {
    // Called only for int and float parameters: one element is written bare, more each with a
    // trailing comma (floats 1 and 0.5 give "1,0.5,"), and none give an empty text.
    const size_t n = param.elementCount();
    auto one = [&](size_t i) {
        return param.type == QzEntity::typeInt
                   ? format("%d", param.intAt(i))
                   : format("%g", static_cast<double>(param.floatAt(i)));
    };
    if (n == 1)
        return one(0);
    std::string text;
    for (size_t i = 0; i < n; ++i) text += one(i) + ",";
    return text;
}

std::u16string elementName(const std::u16string& name) {
    std::u16string out;
    for (char16_t c : name) {
        if (c == u' ')
            out += u"--";
        else
            out += c;
    }
    return out;
}

void setStringProperty(ms::Material& material, const std::string& name, const std::string& text) {
    ms::MaterialProperty property;
    property.name = name;
    // The length passed includes the terminating NUL.
    property.setString(text.c_str(), text.size() + 1);
    material.setProperty(std::move(property));
}

bool isTemplateIndex(int32_t index) {
    return index >= 0 && index < materialTemplateCount;
}

}  // namespace

QzMaterial::QzMaterial(std::u16string name, int32_t templateIndex)
    : name_(std::move(name)), templateIndex_(isTemplateIndex(templateIndex) ? templateIndex : 0) {}

bool QzMaterial::setType(int32_t index) {
    if (!isTemplateIndex(index))
        return false;
    templateIndex_ = index;
    return true;
}

std::u16string QzMaterial::toXml() const {
    MaterialXmlWriter xml;
    xml.openElement(u"Material_2");
    xml.openElement(u"id");
    xml.pushText(name_);
    xml.closeElement();
    xml.openElement(u"Type");
    xml.pushText(materialTemplatePaths[templateIndex_]);
    xml.closeElement();
    for (const auto& [key, param] : params()) {
        xml.openElement(elementName(param.name));
        if (param.type == QzEntity::typeInt || param.type == QzEntity::typeFloat)
            xml.pushUtf8(numbersOf(param));
        else if (param.type == QzEntity::typeText)
            xml.pushText(param.text());
        xml.closeElement();
    }
    xml.closeElement();
    return xml.text();
}

std::shared_ptr<ms::Material> QzMaterial::toMsMaterial(const std::u16string& name) const {
    auto material = ms::Material::create();
    const std::string utf8 = toUtf8(name);
    material->name = utf8;
    setStringProperty(*material, "KeyForFurniture", utf8);
    setStringProperty(*material, "type", std::string(materialTemplateNames[templateIndex_]));
    for (const auto& [key, param] : params()) {
        const size_t n = param.elementCount();
        ms::MaterialProperty property;
        property.name = toUtf8(param.name);
        if (param.type == QzEntity::typeInt && n == 1) {
            property.setInt(param.intAt(0));
        } else if (param.type == QzEntity::typeFloat && n == 1) {
            property.setFloat(param.floatAt(0));
        } else if (param.type == QzEntity::typeFloat && n == 3) {
            property.setVector(mu::float3{param.floatAt(0), param.floatAt(1), param.floatAt(2)});
        } else if (param.type == QzEntity::typeText) {
            const std::string text = toUtf8(param.text());
            property.setString(text.c_str(), text.size() + 1);
        } else {
            // Int arrays, doubles and float arrays of any length other than 1 or 3 have no
            // matching property form and are dropped.
            continue;
        }
        material->setProperty(std::move(property));
    }
    return material;
}

std::unordered_set<std::u16string> QzMaterial::textureFiles() const {
    std::unordered_set<std::u16string> files;
    for (const auto& [key, param] : params()) {
        if (param.type != QzEntity::typeText)
            continue;
        std::u16string path = param.text();
        // Every text parameter is tried as a path; a file named by two parameters appears once.
        if (canOpenFile(path))
            files.insert(std::move(path));
    }
    return files;
}

}  // namespace QzPlugin
