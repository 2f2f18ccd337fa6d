// The boundary between the connector's UTF-16 material XML and tinyxml2, which works on
// UTF-8: a printer that takes UTF-16 names and texts and hands back UTF-16 XML, and a
// parser that reads UTF-16 XML. Nothing here throws except for memory exhaustion.
#pragma once

#include <tinyxml2.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace QzPlugin {

// Writes indented XML (four blanks per level, one line feed after each line, no
// declaration). Texts are escaped as tinyxml2 does: "&", "<" and ">" become entities;
// element names are written as they are.
class MaterialXmlWriter {
public:
    MaterialXmlWriter();
    ~MaterialXmlWriter();

    void openElement(std::u16string_view name);
    // UTF-16 text up to its first NUL.
    void pushText(std::u16string_view text);
    // Text already in UTF-8 (numbers).
    void pushUtf8(const std::string& text);
    void closeElement();
    // The XML written so far.
    std::u16string text() const;

private:
    // The printer keeps pointers to the names of open elements: they live here until
    // their elements are closed (a deque never moves its elements).
    std::deque<std::string> open_;
    std::unique_ptr<tinyxml2::XMLPrinter> printer_;
};

// Parses UTF-16 XML. Null when the text is empty, only white space or not well-formed;
// `error` (when given) then receives tinyxml2's description.
std::unique_ptr<tinyxml2::XMLDocument> parseMaterialXml(std::u16string_view xml,
                                                        std::string* error = nullptr);

}  // namespace QzPlugin
