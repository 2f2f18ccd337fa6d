#include "ms/message_pipeline.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <utility>

#include "mu/streams.h"

namespace ms {
namespace {

// Items waiting for the requests; with the chunk limit this also bounds the arrays
// that wait to be sent from where they lie.
constexpr size_t kMaxItems = 64;

// Where Message::serialize writes the header fields that a stamp fills in: int32
// protocol_version, int32 session_id, int32 message_id, uint64 timestamp, in host order.
constexpr size_t kMessageIdAt = 2 * sizeof(int32_t);
constexpr size_t kTimestampAt = kMessageIdAt + sizeof(int32_t);
constexpr size_t kHeaderBytes = kTimestampAt + sizeof(uint64_t);

}  // namespace

// The body of one message as pieces: bytes gather in a chunk, which goes to the
// requests when full or when an array too long to copy comes next; such an array goes
// as a piece of its own.
class MessagePipeline::ChunkWriter : public std::streambuf {
public:
    explicit ChunkWriter(MessagePipeline& pipeline) : pipeline_(pipeline) {}
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Hands over the bytes still in the chunk.
    void finish() { handOver(); }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        handOver();
        startChunk();
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n <= 0)
            return 0;  // an empty array's data may be null
        if (size_t(n) >= kDirectBytes) {
            handOver();
            pipeline_.push(Item{Item::Piece, 0, s, size_t(n), -1, nullptr});
            return n;
        }
        for (std::streamsize done = 0; done < n;) {
            if (pptr() == epptr()) {
                handOver();
                startChunk();
            }
            const std::streamsize step = std::min<std::streamsize>(n - done, epptr() - pptr());
            std::memcpy(pptr(), s + done, size_t(step));
            pbump(int(step));
            done += step;
        }
        return n;
    }

private:
    void startChunk() {
        char* start = nullptr;
        chunk_ = pipeline_.takeChunk(start);
        setp(start, start + kChunkBytes);
    }

    // The bytes in the chunk go to the requests; an empty chunk goes back.
    void handOver() {
        if (chunk_ < 0)
            return;
        const int chunk = std::exchange(chunk_, -1);
        const size_t size = size_t(pptr() - pbase());
        const char* data = pbase();
        setp(nullptr, nullptr);
        if (size > 0)
            pipeline_.push(Item{Item::Piece, 0, data, size, chunk, nullptr});
        else
            pipeline_.giveBack(chunk);
    }

    MessagePipeline& pipeline_;
    int chunk_ = -1;
};

MessagePipeline::~MessagePipeline() {
    stop();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void MessagePipeline::start(std::vector<Make> messages, Stamper stamper) {
    stamper_ = std::move(stamper);
    stamp_due_ = false;
    std::lock_guard lock(mutex_);
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    work_ = std::move(messages);
    working_ = true;
    cv_.notify_all();
}

void MessagePipeline::stop() {
    std::vector<std::shared_ptr<const Message>> built;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !working_; });
        stopping_ = false;
        items_.clear();
        taken_chunk_ = -1;
        free_chunks_.clear();
        for (size_t c = 0; c < chunks_.size(); ++c) free_chunks_.push_back(int(c));
        built = std::move(built_);
        built_.clear();
    }
    stamper_ = nullptr;
    stamp_due_ = false;
    // The messages go outside the lock.
}

int64_t MessagePipeline::length() {
    Item item = pop();
    if (item.kind == Item::Failed)
        std::rethrow_exception(item.error);
    if (item.kind != Item::Length)
        throw std::logic_error("message body taken out of step");
    if (stamper_) {
        stamp_ = stamper_();
        stamp_due_ = true;
    }
    return item.length;
}

bool MessagePipeline::next(const char*& data, size_t& size) {
    Item item = pop();
    if (item.kind == Item::Failed)
        std::rethrow_exception(item.error);
    if (item.kind == Item::End)
        return false;
    if (item.kind != Item::Piece)
        throw std::logic_error("message body taken out of step");
    if (stamp_due_)
        applyStamp(item);
    data = item.data;
    size = item.size;
    return true;
}

void MessagePipeline::applyStamp(const Item& piece) {
    // A body's first bytes are copied into a chunk of its own, so its first piece holds
    // the whole header in memory the pipeline owns, and the requests hold it now.
    if (piece.chunk < 0 || piece.size < kHeaderBytes)
        throw std::logic_error("message header split from its body's first piece");
    char* header = const_cast<char*>(piece.data);
    std::memcpy(header + kMessageIdAt, &stamp_.message_id, sizeof(stamp_.message_id));
    std::memcpy(header + kTimestampAt, &stamp_.timestamp, sizeof(stamp_.timestamp));
    stamp_due_ = false;
}

void MessagePipeline::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return quit_ || working_; });
        if (quit_)
            return;
        std::vector<Make> work = std::move(work_);
        work_.clear();
        if (stopping_) {  // stopped before it began
            working_ = false;
            cv_.notify_all();
            continue;
        }
        lock.unlock();
        try {
            for (const Make& make : work) {
                std::shared_ptr<const Message> message = make();
                {
                    std::lock_guard keep(mutex_);
                    built_.push_back(message);
                }
                serialise(*message);
            }
        } catch (const Stopped&) {
        } catch (...) {
            try {
                push(Item{Item::Failed, 0, nullptr, 0, -1, std::current_exception()});
            } catch (const Stopped&) {
            }
        }
        work.clear();
        lock.lock();
        working_ = false;
        cv_.notify_all();
    }
}

void MessagePipeline::serialise(const Message& message) {
    mu::CounterStream counter;
    message.serialize(counter);
    counter.flush();
    push(Item{Item::Length, counter.size(), nullptr, 0, -1, nullptr});
    ChunkWriter writer(*this);
    std::ostream out(&writer);
    out.exceptions(std::ios::badbit);  // Stopped and other failures leave as they are
    message.serialize(out);
    out.flush();
    writer.finish();
    push(Item{Item::End, 0, nullptr, 0, -1, nullptr});
}

void MessagePipeline::push(Item item) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return stopping_ || items_.size() < kMaxItems; });
    if (stopping_)
        throw Stopped{};
    items_.push_back(std::move(item));
    cv_.notify_all();
}

int MessagePipeline::takeChunk(char*& start) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock,
             [this] { return stopping_ || !free_chunks_.empty() || chunks_.size() < kChunks; });
    if (stopping_)
        throw Stopped{};
    int chunk = 0;
    if (!free_chunks_.empty()) {
        chunk = free_chunks_.back();
        free_chunks_.pop_back();
    } else {
        chunks_.push_back(std::unique_ptr<char[]>(new char[kChunkBytes]));
        chunk = int(chunks_.size() - 1);
    }
    start = chunks_[size_t(chunk)].get();
    return chunk;
}

void MessagePipeline::giveBack(int chunk) {
    std::lock_guard lock(mutex_);
    free_chunks_.push_back(chunk);
    cv_.notify_all();
}

MessagePipeline::Item MessagePipeline::pop() {
    std::unique_lock lock(mutex_);
    // The piece taken before has been sent: its chunk is free again.
    if (taken_chunk_ >= 0) {
        free_chunks_.push_back(std::exchange(taken_chunk_, -1));
        cv_.notify_all();
    }
    cv_.wait(lock, [this] { return !items_.empty() || !working_; });
    if (items_.empty())
        return Item{
            Item::Failed, 0,
            nullptr,      0,
            -1,           std::make_exception_ptr(std::logic_error("no message body to take"))};
    Item item = std::move(items_.front());
    items_.pop_front();
    taken_chunk_ = item.chunk;
    cv_.notify_all();
    return item;
}

}  // namespace ms
