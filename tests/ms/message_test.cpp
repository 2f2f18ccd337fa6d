/*
 * Checks each message kind against golden little-endian bytes. Writing must give those bytes
 * exactly and repeatably, and a byte counter must agree with the written length. Reading them back
 * from a memory or a plain stream must consume them all and rewrite the same bytes.
 * goldenMessages() pairs a factory for a filled-in message with one for a blank of the same kind,
 * and most tests walk that table. The rest cover reading a foreign protocol version (it throws),
 * truncated or corrupt input (the stream fails without a throw), and the editor command's fixed
 * text field.
 */
#include "ms/message.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ms/wire.h"
#include "stream_helpers.h"

namespace ms {
namespace {

using test::Bytes;
using test::operator+;
using test::Input;
using test::makeInput;
using test::written;

// Every golden message carries version 126, session 7, message 3 and timestamp
// 0x0102030405060708. Bytes from python3:
//   hdr = struct.pack('<iiiQ', 126, 7, 3, 0x0102030405060708)
//   s = lambda t: struct.pack('<I', len(t)) + t + b'\0' * ((4 - len(t) % 4) % 4)
const Bytes kHeader = {0x7e, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00,
                       0x00, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};

// Sets the header fields that kHeader encodes besides the version, so a message of kind M made
// here writes kHeader first.
template <class M>
std::shared_ptr<M> withHeader() {
    auto m = std::make_shared<M>();
    m->session_id = 7;
    m->message_id = 3;
    m->timestamp = 0x0102030405060708ull;
    return m;
}

// make and blank are kept apart so that a read test fills a fresh default message rather than the
// one that produced the bytes.
struct GoldenMessage {
    const char* name;
    std::function<std::shared_ptr<Message>()> make;  // the message to write
    std::function<std::shared_ptr<Message>()>
        blank;  // a default message of the same kind to read into
    Bytes bytes;
};

// The text field is fixed-width: 280 is 20 header bytes, 4 for the command type and 256 for the
// text, so resize pads 'hello' with zeros to the end of the field.
Bytes commandBytes() {
    // hdr + struct.pack('<i', 3) + b'hello' + b'\0' * 251: 280 bytes
    Bytes b = kHeader + Bytes{3, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    b.resize(280, 0);
    return b;
}

// Built once on first use; the order matters because ReadFieldsMatchTheWrittenOnes takes entry 0
// as the begin fence.
const std::vector<GoldenMessage>& goldenMessages() {
    static const std::vector<GoldenMessage> cases = {
        {"BeginFence",
         [] {
             auto m = withHeader<FenceMessage>();
             m->type = FenceMessage::FenceType::Begin;
             m->client_name = "VectorWorks";
             m->model_name = "C:/m.vwx";
             m->open_request = true;
             return m;
         },
         [] { return std::make_shared<FenceMessage>(); },
         // hdr + pack('<i', 1) + s(b'VectorWorks') + s(b'C:/m.vwx') + pack('<B3x', 1)
         kHeader + Bytes{0x01, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x56, 0x65, 0x63, 0x74,
                         0x6f, 0x72, 0x57, 0x6f, 0x72, 0x6b, 0x73, 0x00, 0x08, 0x00, 0x00, 0x00,
                         0x43, 0x3a, 0x2f, 0x6d, 0x2e, 0x76, 0x77, 0x78, 0x01, 0x00, 0x00, 0x00}},
        {"EndFence",
         [] {
             auto m = withHeader<FenceMessage>();
             m->type = FenceMessage::FenceType::End;
             return m;
         },
         [] { return std::make_shared<FenceMessage>(); },
         kHeader + Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"Text",
         [] {
             auto m = withHeader<TextMessage>();
             m->text = "hi";
             m->text_type = 2;
             return m;
         },
         [] { return std::make_shared<TextMessage>(); },
         // hdr + s(b'hi') + pack('<i', 2)
         kHeader + Bytes{2, 0, 0, 0, 'h', 'i', 0, 0, 2, 0, 0, 0}},
        {"Screenshot", [] { return withHeader<ScreenshotMessage>(); },
         [] { return std::make_shared<ScreenshotMessage>(); }, kHeader},
        {"Query",
         [] {
             auto m = withHeader<QueryMessage>();
             m->query_type = 6;
             return m;
         },
         [] { return std::make_shared<QueryMessage>(); }, kHeader + Bytes{6, 0, 0, 0}},
        {"Poll",
         [] {
             auto m = withHeader<PollMessage>();
             m->poll_type = 5;
             return m;
         },
         [] { return std::make_shared<PollMessage>(); }, kHeader + Bytes{5, 0, 0, 0}},
        {"Response",
         [] {
             auto m = withHeader<ResponseMessage>();
             m->text = {"OK", "WAIT"};
             return m;
         },
         [] { return std::make_shared<ResponseMessage>(); },
         kHeader +
             Bytes{2, 0, 0, 0, 2, 0, 0, 0, 0x4F, 0x4B, 0, 0, 4, 0, 0, 0, 0x57, 0x41, 0x49, 0x54}},
        {"EditorCommand",
         [] {
             auto m = withHeader<EditorCommandMessage>();
             m->command_type = 3;
             m->setText("hello");
             return m;
         },
         [] { return std::make_shared<EditorCommandMessage>(); }, commandBytes()},
    };
    return cases;
}

Bytes serialized(const Message& m) {
    return written([&](std::ostream& os) { m.serialize(os); });
}

// The second serialize call checks that writing does not change the message; the counter checks
// that a length found by counting equals the bytes actually written.
TEST(Messages, EachKindWritesItsGoldenBytesAndCountsThemAlike) {
    for (const GoldenMessage& c : goldenMessages()) {
        const auto m = c.make();
        EXPECT_EQ(serialized(*m), c.bytes) << c.name;
        EXPECT_EQ(serialized(*m), c.bytes) << c.name << " (second call)";
        mu::CounterStream counter;
        m->serialize(counter);
        counter.flush();
        EXPECT_EQ(counter.size(), c.bytes.size()) << c.name;
    }
}

// A kind passes only if both stream kinds are read to the last byte and the message then writes
// the identical bytes again.
TEST(Messages, EachKindReadsBackFromEitherStream) {
    for (const GoldenMessage& c : goldenMessages()) {
        for (Input in : {Input::Memory, Input::Plain}) {
            auto is = makeInput(in, c.bytes);
            auto m = c.blank();
            m->deserialize(*is);
            EXPECT_TRUE(test::consumedAll(*is)) << c.name << " " << test::inputName(in);
            EXPECT_EQ(serialized(*m), c.bytes) << c.name << " " << test::inputName(in);
        }
    }
}

// Checks the decoded values themselves and not only their re-encoding.
TEST(Messages, ReadFieldsMatchTheWrittenOnes) {
    const auto& fence = goldenMessages()[0];
    auto is = makeInput(Input::Memory, fence.bytes);
    FenceMessage m;
    m.deserialize(*is);
    EXPECT_EQ(m.protocol_version, 126);
    EXPECT_EQ(m.session_id, 7);
    EXPECT_EQ(m.message_id, 3);
    EXPECT_EQ(m.timestamp, 0x0102030405060708ull);
    EXPECT_EQ(m.type, FenceMessage::FenceType::Begin);
    EXPECT_EQ(m.client_name, "VectorWorks");
    EXPECT_EQ(m.model_name, "C:/m.vwx");
    EXPECT_TRUE(m.open_request);
}

TEST(Messages, DefaultsGiveTheDocumentedSizes) {
    // A default fence: header, type, two empty strings, padded byte.
    const Bytes fence = serialized(FenceMessage());
    // 36 is 20 header bytes, 4 for the type, 4 each for the lengths of two empty strings (no
    // padding), and 4 for the flag byte with its three pad bytes. The first 12 bytes hold version
    // 126, session -1 and message id 0; the 24 zero bytes are the timestamp, type, both lengths
    // and the flag.
    ASSERT_EQ(fence.size(), 36u);
    EXPECT_EQ(Bytes(fence.begin(), fence.begin() + 12),
              (Bytes{126, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(fence.begin() + 12, fence.end()), Bytes(24, 0));
    // A screenshot is header only (20 bytes), a query adds one int32 (24 bytes), and a default
    // editor command still sends its full 256-byte text field (280 bytes).
    EXPECT_EQ(serialized(ScreenshotMessage()).size(), 20u);
    EXPECT_EQ(serialized(EditorCommandMessage()).size(), 280u);
    EXPECT_EQ(serialized(QueryMessage()).size(), 24u);
}

// The version is overwritten in each golden message. Reading must throw with the version stored,
// but with session -1 and timestamp 0 left at their defaults, so nothing after the first word was
// taken.
TEST(Messages, OtherProtocolVersionsThrowBeforeReadingFurther) {
    for (int32_t version : {125, 127, 0, -1}) {
        for (const GoldenMessage& c : goldenMessages()) {
            Bytes bytes = c.bytes;
            std::memcpy(bytes.data(), &version, 4);
            auto is = makeInput(Input::Memory, bytes);
            auto m = c.blank();
            try {
                m->deserialize(*is);
                ADD_FAILURE() << c.name << " read version " << version;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Protocol version doesn't match");
            }
            EXPECT_EQ(m->protocol_version, version);
            EXPECT_EQ(m->session_id, -1) << c.name;
            EXPECT_EQ(m->timestamp, 0u) << c.name;
        }
    }
}

// Every prefix, from empty up, must leave the stream failed without a throw, including prefixes
// too short to hold the version.
TEST(Messages, EveryTruncationFailsTheStreamWithoutThrowing) {
    for (const GoldenMessage& c : goldenMessages()) {
        for (size_t length = 0; length < c.bytes.size(); ++length) {
            for (Input in : {Input::Memory, Input::Plain}) {
                auto is = makeInput(in, Bytes(c.bytes.begin(), c.bytes.begin() + length));
                auto m = c.blank();
                EXPECT_NO_THROW(m->deserialize(*is)) << c.name << " " << length;
                EXPECT_TRUE(is->fail())
                    << c.name << " cut at " << length << " " << test::inputName(in);
            }
        }
    }
}

// Each case claims more than the input holds. ResponseCountHuge announces 0x3FFFFFFF strings and
// only one follows. FenceModelNameRunsPastEnd announces a 9-byte name with 8 bytes left.
TEST(Messages, CorruptLengthsFailTheStream) {
    const struct {
        const char* name;
        Bytes bytes;
        std::function<std::shared_ptr<Message>()> blank;
    } cases[] = {
        {"FenceClientNameLengthHuge",
         kHeader + Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
         [] { return std::make_shared<FenceMessage>(); }},
        {"FenceModelNameRunsPastEnd",
         kHeader + Bytes{1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0},
         [] { return std::make_shared<FenceMessage>(); }},
        {"ResponseCountHuge", kHeader + Bytes{0xFF, 0xFF, 0xFF, 0x3F, 2, 0, 0, 0, 'O', 'K', 0, 0},
         [] { return std::make_shared<ResponseMessage>(); }},
        {"TextLengthHuge", kHeader + Bytes{0xF0, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0},
         [] { return std::make_shared<TextMessage>(); }},
    };
    for (const auto& c : cases) {
        for (Input in : {Input::Memory, Input::Plain}) {
            auto is = makeInput(in, c.bytes);
            auto m = c.blank();
            m->deserialize(*is);
            EXPECT_TRUE(is->fail()) << c.name << " " << test::inputName(in);
        }
    }
}

TEST(EditorCommand, TextIsCutAt255BytesAndAlwaysTerminated) {
    EditorCommandMessage m;
    m.setText(std::string(300, 'x').c_str());
    EXPECT_EQ(std::string(m.getText()), std::string(255, 'x'));
    m.setText("short");
    EXPECT_STREQ(m.getText(), "short");
    // Bytes after the terminator are left and still travel.
    EXPECT_EQ(serialized(m)[20 + 4 + 6], 'x');
    m.setText(nullptr);
    EXPECT_STREQ(m.getText(), "");

    // A wire text without a terminator reads back as its first 255 bytes.
    Bytes bytes = kHeader + Bytes{1, 0, 0, 0};
    bytes.resize(280, 'y');
    auto is = makeInput(Input::Plain, bytes);
    EditorCommandMessage read;
    read.deserialize(*is);
    EXPECT_TRUE(test::consumedAll(*is));
    EXPECT_EQ(read.command_type, 1);
    EXPECT_EQ(std::string(read.getText()), std::string(255, 'y'));
}

}  // namespace
}  // namespace ms
