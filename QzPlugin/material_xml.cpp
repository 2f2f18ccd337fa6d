/*
 * Wraps a tinyxml2 printer so material XML can be built from UTF-16 names and text, and parses
 * material XML back into a tinyxml2 document. The writer converts each element name to UTF-8 and
 * keeps it in open_ while the element is open. open_ tracks the nesting, so closeElement never
 * closes more elements than were opened.
 */
#include "QzPlugin/material_xml.h"

#include <tinyxml2.h>

#include "QzPlugin/text_conversion.h"

namespace QzPlugin {

MaterialXmlWriter::MaterialXmlWriter()
    : printer_(std::make_unique<tinyxml2::XMLPrinter>(nullptr, false)) {}

MaterialXmlWriter::~MaterialXmlWriter() = default;

void MaterialXmlWriter::openElement(std::u16string_view name) {
    open_.push_back(toUtf8(std::u16string(name)));
    printer_->OpenElement(open_.back().c_str());
}

void MaterialXmlWriter::pushText(std::u16string_view text) {
    printer_->PushText(toUtf8(std::u16string(text)).c_str());
}

void MaterialXmlWriter::pushUtf8(const std::string& text) {
    printer_->PushText(text.c_str());
}

void MaterialXmlWriter::closeElement() {
    if (open_.empty())
        return;
    printer_->CloseElement();
    open_.pop_back();
}

std::u16string MaterialXmlWriter::text() const {
    return fromUtf8(printer_->CStr());
}

std::unique_ptr<tinyxml2::XMLDocument> parseMaterialXml(std::u16string_view xml,
                                                        std::string* error) {
    auto doc = std::make_unique<tinyxml2::XMLDocument>();
    const std::string utf8 = toUtf8(std::u16string(xml));
    // A document that parses but has no root element, such as one with only a declaration, is also
    // rejected.
    if (doc->Parse(utf8.data(), utf8.size()) != tinyxml2::XML_SUCCESS || !doc->RootElement()) {
        if (error)
            *error = doc->ErrorStr() ? doc->ErrorStr() : "no root element";
        return nullptr;
    }
    return doc;
}

}  // namespace QzPlugin
