/*
 * Serializes the set, delete and get messages. Each one writes the shared Message header first and
 * then its own body. Each deserialize reads in exactly the order its serialize writes, so the two
 * must change together.
 */
#include "ms/scene_message.h"

#include <utility>

#include "ms/wire.h"

namespace ms {

SetMessage::SetMessage() : scene(Scene::create()) {}

SetMessage::SetMessage(std::shared_ptr<Scene> scene_) : scene(std::move(scene_)) {}

std::ostream& SetMessage::serialize(std::ostream& os) const {
    Message::serialize(os);
    scene->serialize(os);
    return os;
}

std::istream& SetMessage::deserialize(std::istream& is) {
    Message::deserialize(is);
    scene = Scene::create(is);
    return is;
}

// Moving these three lists to a new order changes the wire format; deserialize reads them back as
// entities, materials, instances.
std::ostream& DeleteMessage::serialize(std::ostream& os) const {
    Message::serialize(os);
    writeList(os, entities);
    writeList(os, materials);
    writeList(os, instances);
    return os;
}

std::istream& DeleteMessage::deserialize(std::istream& is) {
    Message::deserialize(is);
    // Each list is read with the smallest encoded size of an Identifier as its per-element
    // minimum.
    readList(is, entities, Identifier::kMinWireBytes);
    readList(is, materials, Identifier::kMinWireBytes);
    readList(is, instances, Identifier::kMinWireBytes);
    return is;
}

std::ostream& GetMessage::serialize(std::ostream& os) const {
    Message::serialize(os);
    writeValue(os, flags);
    writeValue(os, scene_settings);
    // The refine options write their own layout after the two plain values.
    refine_settings.serialize(os);
    return os;
}

std::istream& GetMessage::deserialize(std::istream& is) {
    Message::deserialize(is);
    readValue(is, flags);
    readValue(is, scene_settings);
    refine_settings.deserialize(is);
    return is;
}

}  // namespace ms
