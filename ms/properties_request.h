// The live-edit properties exchange: the plug-in posts one request message to
// "/request_properties" and the server answers with a bare reply record (no
// message header) naming the properties it lets the user edit, with entities
// and a message text. ms::Client::requestLiveEditProperties performs the
// exchange and ms::Client::abort ends it from another thread.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ms/entity.h"
#include "ms/message.h"
#include "ms/property_info.h"
#include "ms/scene.h"

namespace ms {

// Endpoint "/request_properties". Wire after the header: int32 handedness,
// float32 scale factor (8 bytes).
class ServerLiveEditRequest : public Message {
public:
    SceneSettings scene_settings;

    std::ostream& serialize(std::ostream& os) const override;
    // Throws ProtocolVersionError for another header version; a short body
    // fails the stream.
    std::istream& deserialize(std::istream& is) override;
};

// The reply body of "/request_properties". Wire: the property record list, the
// entity object list, the message string.
class LiveEditReply {
public:
    std::vector<PropertyInfo> properties;
    std::vector<std::shared_ptr<Entity>> entities;
    std::string message;

    std::ostream& serialize(std::ostream& os) const;
    // Replaces the three fields with what the stream holds. Counts are checked
    // before anything grows; damaged input fails the stream, and an unknown
    // entity tag throws the entity factory's error. Read from a
    // mu::MemoryStream, values and arrays view the stream's buffer.
    std::istream& deserialize(std::istream& is);
};

}  // namespace ms
