/*
 * Runs HTTPS requests through libcurl's easy interface, either once on the calling thread
 * (perform) or queued for worker threads that the client starts on first use. enqueue pushes a job
 * under mutex_ and wakes one worker; work pops jobs, calls perform with stopping_ as the stop
 * flag, then runs the job's completion outside the lock. The destructor sets stopping_, wakes
 * every worker and joins them. A transfer in flight then aborts through the progress callback, and
 * jobs still queued get a cancelled response from perform's first check. libcurl's global setup
 * runs once per process before any transfer.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>

namespace platform {

namespace {

// call_once runs curl_global_init a single time, even when the constructor and the static perform
// race on different threads.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared with the callbacks of one transfer: the reply buffer, its byte limit, whether the
// limit was hit, and the flag that aborts the transfer.
struct Transfer {
    std::string* text;
    std::size_t limit;
    bool tooLarge = false;
    const std::atomic<bool>* stop;
};

// Appends each chunk unless it would push the reply past the limit; e.g. with a 4 MiB limit, 4 MiB
// minus 10 bytes already held and a 20-byte chunk, it sets tooLarge and returns 0, so perform
// reports "reply too large".
size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->text->size() + bytes > transfer->limit) {
        transfer->tooLarge = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    transfer->text->append(data, bytes);
    return bytes;
}

// libcurl calls this at least once a second, also while a peer sends nothing.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which perform reports
    // as cancelled.
    return static_cast<Transfer*>(user)->stop->load() ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
    // A count of 0 would let enqueue start no thread and leave every job waiting, so it becomes 1.
    options_.workers = std::max(1u, options_.workers);
    initCurlOnce();
}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so a worker between testing the wait predicate and sleeping cannot
        // miss the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void HttpClient::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        // Workers start with the first request, so a client that is never used
        // costs no threads.
        while (workers_.size() < options_.workers) workers_.emplace_back([this] { work(); });
    }
    wake_.notify_one();
}

void HttpClient::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Once stopping, queued jobs still complete (as cancelled) before the
            // workers end, so every future is satisfied.
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs outside the lock so a slow transfer or completion does not block enqueue or other
        // workers; passing stopping_ lets the destructor abort this transfer.
        job.complete(perform(job.request, options_, stopping_));
    }
}

HttpResponse HttpClient::perform(const HttpRequest& request, const HttpClientOptions& options,
                                 const std::atomic<bool>& stop) {
    HttpResponse response;
    // Jobs taken after the destructor set stopping_ end here without touching the network.
    if (stop) {
        response.cancelled = true;
        response.error = "request cancelled";
        return response;
    }
    initCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        response.error = "cannot create a transfer";
        return response;
    }
    CURL* e = easy.get();
    // A request time-out of 0 or less falls back to the client's default, e.g. 0 ms becomes
    // defaultTimeout (10000 ms unless set).
    const auto timeout = request.timeout.count() > 0 ? request.timeout : options.defaultTimeout;
    Transfer transfer{&response.text, options.maxReplyBytes, false, &stop};

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown) {
            // curl_slist_append returns the list head, which already links the old nodes, so the
            // old pointer is released rather than freed before the new head is adopted; on failure
            // the list stays as it was.
            headers.release();
            headers.reset(grown);
        }
    };
    for (const auto& header : request.headers) addHeader(header.name + ": " + header.value);
    addHeader("Expect:");  // no 100-continue round trip for larger bodies

    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // With only https allowed and no redirects followed, a reply cannot move the request to
    // another scheme or host.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which matters when transfers run on
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
    // The same limit bounds both the connect phase alone and the whole transfer.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are off unless this is 0; turning them on lets onProgress watch the stop
    // flag.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    if (request.method == HttpRequest::Method::Post) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        // libcurl does not copy POSTFIELDS, so the body must stay alive until curl_easy_perform
        // returns, which it does as request is held by reference for the whole call.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(e);
    // The status is read even on failure, so a reply cut short after its headers still reports its
    // code; it stays 0 when none came.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
    if (code == CURLE_OK)
        return response;
    response.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    response.cancelled = code == CURLE_ABORTED_BY_CALLBACK;
    // A write error caused by onData is named by tooLarge, since libcurl's own text would only say
    // that the write failed.
    response.error = transfer.tooLarge ? "reply too large" : curl_easy_strerror(code);
    // A failed exchange hands back no partial body.
    response.text.clear();
    return response;
}

}  // namespace platform
