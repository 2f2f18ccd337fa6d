// The document a simulated host holds: file path, layers, views and objects, described
// in a few lines of text, one item per line ("#" starts a comment):
//
//   file /tmp/work/House.vwx            the document's file (omit it: never saved)
//   layer Design-1 design perspective   a layer: name, design|sheet, perspective|top
//   active Design-1                     the active layer (default: the first)
//   view Front 0 -5000 1500  0 0 1500  0 0 1  36 50   a saved view: name, eye, target,
//                                        up, perspective width and distance
//   camera 0 -5000 1500  0 0 1500  0 0 1  36 50   the current view (same numbers)
//   object Wall-1 wall                  an object: name and kind
//
// Names are single words (UTF-8). Saved views use the active layer's projection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "tools/simulated_host/graphics_scene.h"

namespace simulated_host {

struct Layer {
    std::u16string name;
    int32_t type = platform::host::kLayerDesign;
    int32_t projection = platform::host::kProjectionPerspective;
};

struct SavedView {
    std::u16string name;
    platform::host::ViewCamera camera;
};

struct Object {
    std::u16string name;
    std::string kind;
};

struct Document {
    std::u16string path;  // empty when the document was never saved
    std::vector<Layer> layers;
    size_t activeLayer = 0;
    std::vector<SavedView> views;
    platform::host::ViewCamera camera;
    std::vector<Object> objects;
    GraphicsScene graphics;  // what the graphics system plays to a listener

    // The file name part of the path.
    std::u16string fileName() const;
    const Layer* active() const {
        return activeLayer < layers.size() ? &layers[activeLayer] : nullptr;
    }
};

// Parses a description; false with a message naming the line on malformed input.
bool parseDocument(std::string_view text, Document& document, std::string& error);

// Parses a description that a test wrote; a malformed one throws std::invalid_argument.
Document describeDocument(std::string_view text);

}  // namespace simulated_host
