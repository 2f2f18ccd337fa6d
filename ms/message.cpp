/*
 * Reads and writes every control message in a fixed field order: the shared header from Message
 * first, then each subclass's own fields. Each subclass's deserialize must read its fields in the
 * same order and with the same helpers its serialize wrote them. A header whose version differs
 * from ProtocolVersion stops the read with an exception before any body field is touched.
 */
#include "ms/message.h"

#include <cstring>

#include "ms/wire.h"

namespace ms {

ProtocolVersionError::ProtocolVersionError()
    : std::runtime_error("Protocol version doesn't match") {}

Message::~Message() = default;

std::ostream& Message::serialize(std::ostream& os) const {
    writeValue(os, protocol_version);
    writeValue(os, session_id);
    writeValue(os, message_id);
    return writeValue(os, timestamp);
}

std::istream& Message::deserialize(std::istream& is) {
    // A failed read of the version returns the stream as it is and leaves every other header field
    // unchanged.
    if (!readValue(is, protocol_version))
        return is;
    // The version is checked before the other header fields are read, so a mismatch throws with
    // them still unchanged.
    if (protocol_version != ProtocolVersion)
        throw ProtocolVersionError();
    readValue(is, session_id);
    readValue(is, message_id);
    readValue(is, timestamp);
    return is;
}

std::ostream& FenceMessage::serialize(std::ostream& os) const {
    Message::serialize(os);
    writeValue(os, type);
    writeString(os, client_name);
    writeString(os, model_name);
    return writePaddedByte(os, open_request);
}

std::istream& FenceMessage::deserialize(std::istream& is) {
    // The base header comes first, just as serialize wrote it.
    Message::deserialize(is);
    readValue(is, type);
    readString(is, client_name);
    readString(is, model_name);
    return readPaddedByte(is, open_request);
}

std::ostream& TextMessage::serialize(std::ostream& os) const {
    Message::serialize(os);
    writeString(os, text);
    return writeValue(os, text_type);
}

std::istream& TextMessage::deserialize(std::istream& is) {
    Message::deserialize(is);
    readString(is, text);
    readValue(is, text_type);
    return is;
}

std::ostream& ScreenshotMessage::serialize(std::ostream& os) const {
    return Message::serialize(os);
}

std::istream& ScreenshotMessage::deserialize(std::istream& is) {
    return Message::deserialize(is);
}

std::ostream& QueryMessage::serialize(std::ostream& os) const {
    Message::serialize(os);
    return writeValue(os, query_type);
}

std::istream& QueryMessage::deserialize(std::istream& is) {
    Message::deserialize(is);
    readValue(is, query_type);
    return is;
}

std::ostream& PollMessage::serialize(std::ostream& os) const {
    Message::serialize(os);
    return writeValue(os, poll_type);
}

std::istream& PollMessage::deserialize(std::istream& is) {
    Message::deserialize(is);
    readValue(is, poll_type);
    return is;
}

std::ostream& ResponseMessage::serialize(std::ostream& os) const {
    Message::serialize(os);
    return writeStringList(os, text);
}

std::istream& ResponseMessage::deserialize(std::istream& is) {
    Message::deserialize(is);
    return readStringList(is, text);
}

void EditorCommandMessage::setText(const char* s) {
    // strnlen stops at 255 bytes so that text[n] always stays inside the field. For example, a
    // 300-byte string gives n = 255 and its terminator goes in text[255].
    const size_t n = s ? strnlen(s, TextSize - 1) : 0;
    // With n at zero, as for a null s, memcpy is never called.
    if (n > 0)
        std::memcpy(text, s, n);
    text[n] = '\0';
}

std::ostream& EditorCommandMessage::serialize(std::ostream& os) const {
    Message::serialize(os);
    writeValue(os, command_type);
    // All 256 bytes are written raw, so the reader can read the array whole as one fixed block.
    return os.write(text, TextSize);
}

std::istream& EditorCommandMessage::deserialize(std::istream& is) {
    Message::deserialize(is);
    readValue(is, command_type);
    readValue(is, text);
    text[TextSize - 1] = '\0';
    return is;
}

}  // namespace ms
