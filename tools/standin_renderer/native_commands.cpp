/*
 * Decodes native-link frames from a table that maps each command code to the ordered kinds of
 * fields in its payload and to its reply kind. readNativePayload walks those fields and calls one
 * reader per kind. Each reader appends to the matching list of the NativeExchange, and the first
 * short read or bad count records an error and stops. readNativeExchange reads the code first,
 * while callers that already hold the code call readNativePayload directly. formatNativeExchange
 * turns a filled exchange into one JSON log line.
 */
#include "tools/standin_renderer/native_commands.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "mu/text.h"

namespace standin {

namespace {

// Camera blocks are kept as opaque bytes of this fixed size; nothing inside them is decoded.
constexpr std::size_t kCameraBlockSize = 36;
// Strings are read in steps of this many code units, so that a count that
// promises more than arrives never reserves more than one step ahead.
constexpr std::size_t kStringStep = 64 << 10;

// The payload fields of a command, in order.
enum class Field { String, Camera, Float, Views };

// One table row: the code, its payload fields in wire order, and what the renderer answers.
struct Command {
    int32_t code;
    std::vector<Field> fields;
    NativeReply reply;
};

const std::vector<Command>& commands() {
    using F = Field;
    using R = NativeReply;
    // Codes absent from the table, such as 0 to 2, 21 or anything above 22, are reported unknown
    // by readNativePayload, and nativeReplyOf returns None for them.
    static const std::vector<Command> table = {
        {3, {F::String}, R::None},                       // handshake: client name
        {4, {F::String, F::Views}, R::None},             // document name, views
        {5, {F::Camera, F::Float, F::String}, R::None},  // camera, field of view, model path
        {6, {F::String, F::String}, R::None},
        {7, {F::String}, R::Int32},
        {8, {F::String}, R::Int32},
        {9, {F::String}, R::Int32},
        {10, {F::String}, R::String},
        {11, {F::String}, R::Int32},
        {12, {F::String}, R::None},
        {13, {F::String}, R::None},
        {14, {F::String}, R::None},
        {15, {F::String}, R::None},
        {16, {F::String}, R::String},
        {17, {F::String, F::String}, R::Int32},
        {18, {F::String}, R::None},
        {19, {F::String}, R::None},
        {20, {F::String}, R::None},
        {22, {F::String}, R::None},
    };
    return table;
}

const Command* findCommand(int32_t code) {
    // A linear scan over the short table; the first row with the code wins.
    for (const Command& command : commands())
        if (command.code == code)
            return &command;
    return nullptr;
}

bool readInt32(const ByteSource& source, int32_t& value) {
    uint8_t bytes[4];
    if (!source(bytes, 4))
        return false;
    // Little-endian assembly: bytes 01 00 00 00 give 1, and ff ff ff ff give -1 after the cast.
    value = static_cast<int32_t>(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                                 uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
    return true;
}

bool fail(NativeExchange& exchange, std::string error) {
    exchange.error = std::move(error);
    return false;
}

bool readString(const ByteSource& source, NativeExchange& exchange) {
    int32_t count = 0;
    if (!readInt32(source, count))
        return fail(exchange, "string count cut off");
    // The count is checked before anything is read, so a lying count cannot reserve more than the
    // limit; a count of 0 appends an empty string.
    if (count < 0 || count > kMaxNativeStringUnits)
        return fail(exchange, "string count " + std::to_string(count) + " out of range");
    std::u16string text;
    std::vector<uint8_t> bytes;
    for (std::size_t done = 0; done < std::size_t(count);) {
        const std::size_t step = std::min(kStringStep, std::size_t(count) - done);
        // Two bytes per UTF-16 code unit; the buffer is reused for every step.
        bytes.resize(step * 2);
        if (!source(bytes.data(), bytes.size()))
            return fail(exchange, "string cut off");
        for (std::size_t i = 0; i < step; ++i)
            text.push_back(static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
        done += step;
    }
    exchange.strings.push_back(std::move(text));
    return true;
}

bool readCamera(const ByteSource& source, NativeExchange& exchange) {
    std::string block(kCameraBlockSize, '\0');
    if (!source(block.data(), block.size()))
        return fail(exchange, "camera block cut off");
    exchange.blocks.push_back(std::move(block));
    return true;
}

bool readFloat(const ByteSource& source, NativeExchange& exchange) {
    int32_t bits = 0;
    if (!readInt32(source, bits))
        return fail(exchange, "float cut off");
    float value;
    // memcpy reinterprets the bits without numeric conversion, so bits 0x3f800000 give 1.0f.
    std::memcpy(&value, &bits, 4);
    exchange.floats.push_back(value);
    return true;
}

bool readViews(const ByteSource& source, NativeExchange& exchange) {
    int32_t count = 0;
    if (!readInt32(source, count))
        return fail(exchange, "view count cut off");
    if (count < 0 || count > kMaxNativeViews)
        return fail(exchange, "view count " + std::to_string(count) + " out of range");
    // The count is stored before any view is read, so it stays in ints even when a view is cut
    // off.
    exchange.ints.push_back(count);
    // Each view appends two strings, a camera block and a float to the shared lists. For command
    // 4, view i's strings are therefore at strings[1 + 2i] and strings[2 + 2i], after the document
    // name.
    for (int32_t i = 0; i < count; ++i)
        if (!readString(source, exchange) || !readString(source, exchange) ||
            !readCamera(source, exchange) || !readFloat(source, exchange))
            return false;
    return true;
}

// High nibble first, lower-case: byte 0x3a gives "3a".
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

}  // namespace

bool readNativeExchange(const ByteSource& source, NativeExchange& exchange) {
    if (!readInt32(source, exchange.command))
        return fail(exchange, "command code cut off");
    return readNativePayload(source, exchange);
}

bool isOpenModelCommand(int32_t command) {
    // Each of these codes is answered with an Int32 in the table.
    return command == 7 || command == 8 || command == 11 || command == 17;
}

bool readNativePayload(const ByteSource& source, NativeExchange& exchange) {
    const Command* command = findCommand(exchange.command);
    if (!command)
        return fail(exchange, "unknown command " + std::to_string(exchange.command));
    for (Field field : command->fields) {
        // Fields are read strictly in table order. Because every reader appends, a failure leaves
        // the fields read so far in the exchange alongside the error.
        const bool ok = field == Field::String   ? readString(source, exchange)
                        : field == Field::Camera ? readCamera(source, exchange)
                        : field == Field::Float  ? readFloat(source, exchange)
                                                 : readViews(source, exchange);
        if (!ok)
            return false;
    }
    return true;
}

NativeReply nativeReplyOf(int32_t command) {
    const Command* found = findCommand(command);
    // Unknown codes get no reply rather than an error.
    return found ? found->reply : NativeReply::None;
}

std::string formatNativeExchange(const NativeExchange& exchange) {
    nlohmann::json line = {{"command", exchange.command}};
    if (!exchange.strings.empty()) {
        auto& strings = line["strings"] = nlohmann::json::array();
        for (const std::u16string& text : exchange.strings)
            strings.push_back(mu::ConvertWideToUtf8(text));
    }
    if (!exchange.ints.empty())
        line["ints"] = exchange.ints;
    if (!exchange.floats.empty())
        line["floats"] = exchange.floats;
    if (!exchange.blocks.empty()) {
        auto& blocks = line["blocks"] = nlohmann::json::array();
        for (const std::string& block : exchange.blocks) blocks.push_back(hex(block));
    }
    // Each of these codes carries a single JSON text string.
    static const int32_t documentCommands[] = {12, 13, 14, 15, 18, 19, 20, 22};
    const bool carriesDocument = std::find(std::begin(documentCommands), std::end(documentCommands),
                                           exchange.command) != std::end(documentCommands);
    // An exchange cut off before its string, or otherwise not holding exactly one string, is left
    // without "document".
    if (carriesDocument && exchange.strings.size() == 1) {
        nlohmann::json document =
            nlohmann::json::parse(mu::ConvertWideToUtf8(exchange.strings[0]), nullptr, false);
        if (!document.is_discarded())
            line["document"] = std::move(document);
    }
    if (!exchange.error.empty())
        line["error"] = exchange.error;
    // Indent -1 keeps the output on one line, and the replace handler substitutes U+FFFD for
    // invalid UTF-8 instead of throwing.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace standin
