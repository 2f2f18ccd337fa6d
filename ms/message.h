// Protocol messages: the header every message starts with and the control
// messages (fence, text, screenshot, query, poll, response, editor command).
// Scene-carrying messages derive from ms::Message elsewhere.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ms {

// Every message header starts with this; the server's "/protocol_version"
// reply must parse to it.
inline constexpr int32_t ProtocolVersion = 126;

// HTTP header that carries the server's session id; "-1" when absent.
inline constexpr const char* ServerSessionIdKey = "server_session_id";
inline constexpr const char* UserScriptCallbackKey = "user_script_callback";
inline constexpr const char* SyncKey = "sync";

// Thrown by Message::deserialize for a header whose version is not
// ProtocolVersion. It is a std::runtime_error with the text
// "Protocol version doesn't match".
class ProtocolVersionError : public std::runtime_error {
public:
    ProtocolVersionError();
};

// Base of all messages. Header on the wire (20 bytes, no padding): int32
// protocol_version, int32 session_id, int32 message_id, uint64 timestamp.
//
// serialize writes the header and then the subclass's fields; it never fails
// by itself and writes the same bytes on every call. deserialize reads the
// version first and throws ProtocolVersionError (leaving the other fields
// unchanged) unless it is ProtocolVersion; a truncated or malformed body fails
// the stream instead (see ms/wire.h).
class Message {
public:
    int32_t protocol_version = ProtocolVersion;
    int32_t session_id = -1;
    int32_t message_id = 0;
    uint64_t timestamp = 0;  // mu::Now() in nanoseconds when the message was built

    virtual ~Message();
    virtual std::ostream& serialize(std::ostream& os) const;
    virtual std::istream& deserialize(std::istream& is);
};

// Brackets a transfer or a request. Endpoint "fence".
class FenceMessage : public Message {
public:
    enum class FenceType : int32_t {
        Unknown = 0,  // only after construction
        Begin = 1,
        End = 2,
    };

    FenceType type = FenceType::Unknown;
    std::string client_name;    // the sending client's name (begin fences)
    std::string model_name;     // the model the transfer or request concerns (begin fences)
    bool open_request = false;  // on a begin fence: ask the server to open model_name

    std::ostream& serialize(std::ostream& os) const override;
    std::istream& deserialize(std::istream& is) override;
};

class TextMessage : public Message {
public:
    std::string text;
    int32_t text_type = 0;  // meaning defined by the server

    std::ostream& serialize(std::ostream& os) const override;
    std::istream& deserialize(std::istream& is) override;
};

// The bare header.
class ScreenshotMessage : public Message {
public:
    std::ostream& serialize(std::ostream& os) const override;
    std::istream& deserialize(std::istream& is) override;
};

// Asks the server for something; answered by a ResponseMessage. Endpoint
// "query". Type 6 asks for the status of the model opened last.
class QueryMessage : public Message {
public:
    int32_t query_type = 0;

    std::ostream& serialize(std::ostream& os) const override;
    std::istream& deserialize(std::istream& is) override;
};

class PollMessage : public Message {
public:
    int32_t poll_type = 0;  // meaning defined by the server

    std::ostream& serialize(std::ostream& os) const override;
    std::istream& deserialize(std::istream& is) override;
};

// The server's answer to a query: a string list.
class ResponseMessage : public Message {
public:
    std::vector<std::string> text;

    std::ostream& serialize(std::ostream& os) const override;
    std::istream& deserialize(std::istream& is) override;
};

// A command for the renderer's editor. Endpoint "command". The wire carries
// command_type and then all 256 bytes of the text field, whatever follows the
// terminator (280 bytes in all).
class EditorCommandMessage : public Message {
public:
    static constexpr size_t TextSize = 256;

    char text[TextSize] = {};  // at most 255 bytes and a zero terminator
    int32_t command_type = 0;  // meaning defined by the server

    // Copies a zero-terminated text and its terminator into `text`; a longer
    // text is cut at 255 bytes, null counts as empty.
    void setText(const char* s);
    // The text field; always zero-terminated.
    const char* getText() const { return text; }

    std::ostream& serialize(std::ostream& os) const override;
    // Forces a terminator into the last byte, so that getText stays a
    // zero-terminated string whatever the wire held.
    std::istream& deserialize(std::istream& is) override;
};

}  // namespace ms
