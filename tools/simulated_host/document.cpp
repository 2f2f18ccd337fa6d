/*
 * Reads the line-based text description of a simulated host document into a Document, and gives
 * the file name part of its path. parseDocument resets the document, cuts each line at its first
 * '#', dispatches on the first word and stops at the first line it cannot read. The active layer
 * is resolved by name only after all lines, so an 'active' line may come before its 'layer'.
 * describeDocument wraps parseDocument and turns its message into an exception.
 */
#include "tools/simulated_host/document.h"

#include <sstream>
#include <stdexcept>

#include "mu/text.h"

namespace simulated_host {
namespace {

// Reads eye, target and up, three numbers each, then perspective width and distance; it returns
// false at the first missing or non-numeric value, leaving the camera partly filled.
bool readCamera(std::istringstream& in, platform::host::ViewCamera& camera) {
    for (auto* triple : {&camera.eye, &camera.target, &camera.up})
        for (double& v : *triple)
            if (!(in >> v))
                return false;
    return bool(in >> camera.perspectiveWidth >> camera.perspectiveDistance);
}

}  // namespace

std::u16string Document::fileName() const {
    // Either slash separates, so "C:\work/House.vwx" gives "House.vwx"; a path without a slash is
    // returned whole.
    const size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool parseDocument(std::string_view text, Document& document, std::string& error) {
    document = {};
    std::string activeName;
    std::istringstream lines{std::string(text)};
    std::string line;
    for (size_t number = 1; std::getline(lines, line); ++number) {
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream in(line);
        std::string word, name, a, b;
        // Blank and comment-only lines are skipped but still counted, so the number in an error
        // matches the text.
        if (!(in >> word))
            continue;
        bool ok = true;
        try {
            if (word == "file") {
                ok = bool(in >> name);
                document.path = mu::ConvertUtf8ToWide(name);
            } else if (word == "layer") {
                // Any other type or projection word fails the line; "top" gives projection 0.
                ok = bool(in >> name >> a >> b) && (a == "design" || a == "sheet") &&
                     (b == "perspective" || b == "top");
                document.layers.push_back(
                    {mu::ConvertUtf8ToWide(name),
                     a == "sheet" ? platform::host::kLayerSheet : platform::host::kLayerDesign,
                     b == "perspective" ? platform::host::kProjectionPerspective : 0});
            } else if (word == "active") {
                ok = bool(in >> activeName);
            } else if (word == "view") {
                SavedView view;
                ok = bool(in >> name) && readCamera(in, view.camera);
                view.name = mu::ConvertUtf8ToWide(name);
                document.views.push_back(view);
            } else if (word == "camera") {
                ok = readCamera(in, document.camera);
            } else if (word == "object") {
                ok = bool(in >> name >> a);
                document.objects.push_back({mu::ConvertUtf8ToWide(name), a});
            } else {
                ok = false;
            }
        } catch (const std::exception&) {
            ok = false;
        }
        if (!ok) {
            error = "line " + std::to_string(number) + ": cannot read \"" + line + "\"";
            return false;
        }
    }
    if (!activeName.empty()) {
        const std::u16string wanted = mu::ConvertUtf8ToWide(activeName);
        // layers.size() stands for "not found". With duplicate names the last match wins; without
        // an 'active' line activeLayer stays 0.
        document.activeLayer = document.layers.size();
        for (size_t i = 0; i < document.layers.size(); ++i)
            if (document.layers[i].name == wanted)
                document.activeLayer = i;
        if (document.activeLayer == document.layers.size()) {
            error = "no layer named " + activeName;
            return false;
        }
    }
    return true;
}

Document describeDocument(std::string_view text) {
    Document document;
    std::string error;
    if (!parseDocument(text, document, error))
        throw std::invalid_argument(error);
    return document;
}

}  // namespace simulated_host
