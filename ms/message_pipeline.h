// Serialises the messages of a transfer on a thread of its own, ahead of the requests
// that carry them: the next message is serialised while the one before is on the wire,
// and the later part of a message while its earlier part is. The requests take the
// bodies as BodySource (Client::sendBody), one message after another.
//
// A message's id and time stamp can be given when its request starts rather than when it
// is built (start with a Stamper): a message serialised ahead that never goes out then
// takes no id, and the ids on the wire run on in posting order.
//
// What waits to be sent is bounded: bytes are copied into at most kChunks chunks of
// kChunkBytes, and a write of at least kDirectBytes (an array) is not copied but sent
// from where it lies. The pipeline keeps every message it built until stop(), so the
// objects they share must stay unchanged until then.
//
// start, length, next and stop are called from one thread, the requests'.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ms/client.h"
#include "ms/message.h"

namespace ms {

class MessagePipeline : public BodySource {
public:
    static constexpr size_t kChunkBytes = size_t(256) << 10;
    static constexpr size_t kChunks = 8;
    static constexpr size_t kDirectBytes = size_t(64) << 10;

    // Builds one message; runs on the pipeline's thread, in order.
    using Make = std::function<std::shared_ptr<const Message>()>;
    // The message id and time stamp of one message's header.
    struct Stamp {
        int32_t message_id = 0;
        uint64_t timestamp = 0;
    };
    // Draws the stamp of the body whose length is being taken; runs on the requests'
    // thread, once for each such body.
    using Stamper = std::function<Stamp()>;

    MessagePipeline() = default;
    // Stops, then ends the thread.
    ~MessagePipeline() override;
    MessagePipeline(const MessagePipeline&) = delete;
    MessagePipeline& operator=(const MessagePipeline&) = delete;

    // Starts building and serialising `messages` in order (the thread is started by the
    // first call). Call on a new or stopped pipeline. Without a stamper each body is its
    // message's bytes; with one, the message id and time stamp in the body's header are
    // those the stamper gives when the body's length is taken (the ones the message was
    // built with only hold their places), so a body never taken draws no stamp.
    void start(std::vector<Make> messages, Stamper stamper = {});
    // The next message's body, as BodySource: its length, then its pieces until next
    // gives false. Take each message whole before the next one. A message that could not
    // be built or serialised throws its exception from here, without drawing a stamp.
    int64_t length() override;
    bool next(const char*& data, size_t& size) override;
    // Drops what was not taken, waits until the thread has stopped working on the
    // messages, and lets them go; afterwards nothing of the transfer is touched.
    void stop();

private:
    class ChunkWriter;
    // Thrown inside the thread when stop() cuts its work short.
    struct Stopped {};

    struct Item {
        enum Kind { Length, Piece, End, Failed } kind = Piece;
        int64_t length = 0;          // Length
        const char* data = nullptr;  // Piece
        size_t size = 0;             // Piece
        int chunk = -1;              // Piece: the chunk that holds it, -1 for none
        std::exception_ptr error;    // Failed
    };

    void run();
    // Serialises one message into items; throws Stopped.
    void serialise(const Message& message);
    // Adds an item for the requests; throws Stopped.
    void push(Item item);
    // A chunk to write into (its number; `start` its bytes), waiting for one to come back
    // when all are out; throws Stopped.
    int takeChunk(char*& start);
    // A chunk that holds nothing to send is free again.
    void giveBack(int chunk);
    // The next item for the requests, waiting for it; gives back the chunk of the piece
    // taken before.
    Item pop();
    // Writes the drawn stamp into the header at the start of a body's first piece.
    void applyStamp(const Item& piece);

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> items_;
    std::vector<std::unique_ptr<char[]>> chunks_;  // allocated as needed, kept
    std::vector<int> free_chunks_;
    int taken_chunk_ = -1;  // the chunk of the piece the requests hold
    std::vector<Make> work_;
    std::vector<std::shared_ptr<const Message>> built_;  // kept until stop()
    bool working_ = false;  // the thread has work of the current transfer
    bool stopping_ = false;
    bool quit_ = false;
    std::thread thread_;
    // The requests' thread's own: the stamper of the transfer and the stamp drawn for the
    // body being taken, until its first piece carries it.
    Stamper stamper_;
    Stamp stamp_;
    bool stamp_due_ = false;
};

}  // namespace ms
