// A small asynchronous HTTPS client over libcurl: requests run on the client's own
// worker threads and each completion callback runs there too, with the response.
// Certificates and host names are always verified; the CA bundle can be set, so
// tests can trust a local test certificate. Every request has an overall time-out
// (connect, TLS, send and receive together). Only https URLs are fetched and
// redirects are not followed.
//
// Lifetime: the destructor cancels what is still queued or running and joins the
// workers, so no completion runs after it returns. A completion that writes into
// its owner's state is therefore safe as long as the owner destroys the client
// before that state (declare the client after it).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    enum class Method { Get, Post };
    Method method = Method::Get;
    std::string url;  // must be an https URL
    std::vector<HttpHeader> headers;
    std::string body;                      // sent as is with a POST
    std::chrono::milliseconds timeout{0};  // overall limit; 0 takes the client's default
};

struct HttpResponse {
    long status = 0;    // HTTP status code; 0 when no reply arrived
    std::string text;   // reply body
    std::string error;  // empty when the exchange completed
    bool timedOut = false;
    bool cancelled = false;

    // A completed exchange with a 2xx status.
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

struct HttpClientOptions {
    std::string caFile;  // PEM bundle of trusted CAs; empty takes the system's
    unsigned workers = 2;
    std::chrono::milliseconds defaultTimeout{10000};
    std::size_t maxReplyBytes = std::size_t{4} << 20;  // a longer reply fails
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Queues the request. The completion is called once on a worker thread with the
    // response (a cancelled one when the client is destroyed first); its result, or
    // the exception it throws, goes into the returned future. Never throws itself
    // except for allocation failure.
    template <class Completion>
    auto send(HttpRequest request, Completion completion)
        -> std::future<std::invoke_result_t<Completion&, HttpResponse>> {
        using Result = std::invoke_result_t<Completion&, HttpResponse>;
        auto task =
            std::make_shared<std::packaged_task<Result(HttpResponse)>>(std::move(completion));
        auto future = task->get_future();
        enqueue({std::move(request),
                 [task](HttpResponse response) mutable { (*task)(std::move(response)); }});
        return future;
    }

    // Runs one request on the calling thread. `stop` aborts it when it turns true.
    static HttpResponse perform(const HttpRequest& request, const HttpClientOptions& options,
                                const std::atomic<bool>& stop);

private:
    struct Job {
        HttpRequest request;
        std::function<void(HttpResponse)> complete;
    };

    void enqueue(Job job);
    void work();

    HttpClientOptions options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> workers_;
};

}  // namespace platform
