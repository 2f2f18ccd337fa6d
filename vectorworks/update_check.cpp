/*
 * Checks the service for a newer plug-in and opens the download address on request.
 * startUpdateCheck keeps one static checker that posts the plug-in type, version and client id as
 * a JSON body. The reply goes through onUpdateReply, which publishes the address and versions into
 * the shared UpdateInfo. onUpdateRequested later reads that info and opens the address only when
 * it passes isHttpsUrl, then reports the outcome. Requests finish asynchronously, and a failure in
 * the completion becomes null JSON.
 */
#include "vectorworks/update_check.h"

#include <cctype>
#include <exception>

namespace vectorworks {

namespace {

constexpr const char* kPluginVersion = "1.3.0.0008";
constexpr const char* kPluginType = "9";
constexpr std::size_t kClientIdCapacity = 33;  // the id and its terminating NUL

// Keeps only letters, digits, "-", "_", "." and "~". Every other byte, each byte of a multi-byte
// UTF-8 character included, becomes "%" and two uppercase hex digits, so "a b" gives "a%20b".
std::string percentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::future<nlohmann::json> sendJson(platform::HttpClient& client, platform::HttpRequest request,
                                     JsonCompletion completion) {
    return client.send(std::move(request),
                       [completion = std::move(completion)](platform::HttpResponse response) {
                           // Errors inside the completion are dropped, never raised.
                           try {
                               return completion(response);
                           } catch (const std::exception&) {
                               return nlohmann::json();
                           }
                       });
}

}  // namespace

std::future<nlohmann::json> postJsonAsync(platform::HttpClient& client, const std::string& url,
                                          const KeyValues& pairs, JsonCompletion completion) {
    nlohmann::json body = nlohmann::json::object();
    // A key given twice keeps its last value, since operator[] overwrites it.
    for (const auto& [key, value] : pairs) body[key] = value;
    platform::HttpRequest request;
    request.method = platform::HttpRequest::Method::Post;
    request.url = url;
    request.headers = {{"content-type", "application/json"}};
    // The replace handler turns invalid UTF-8 in a key or value into U+FFFD instead of letting
    // dump throw.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return sendJson(client, std::move(request), std::move(completion));
}

std::future<nlohmann::json> getJsonAsync(platform::HttpClient& client, const std::string& url,
                                         const KeyValues& pairs, JsonCompletion completion) {
    platform::HttpRequest request;
    request.url = url;
    char separator = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [key, value] : pairs) {
        request.url += separator + percentEncode(key) + "=" + percentEncode(value);
        separator = '&';
    }
    return sendJson(client, std::move(request), std::move(completion));
}

nlohmann::json onUpdateReply(UpdateInfo& info, const platform::HttpResponse& response) {
    if (!response.ok())
        return nullptr;
    // Parsing without exceptions marks bad text as discarded, which gives null just like a failed
    // response.
    nlohmann::json reply = nlohmann::json::parse(response.text, nullptr, false);
    if (reply.is_discarded())
        return nullptr;
    if (!reply.is_object())
        return reply;
    const auto code = reply.find("code");
    const auto data = reply.find("data");
    // Any parsed reply reaches the future even when nothing is published. Publishing needs "code"
    // to be the integer 0 and "data" to be an object.
    if (code == reply.end() || !code->is_number_integer() || *code != 0 || data == reply.end() ||
        !data->is_object())
        return reply;
    const auto can = data->find("canUpgrade");
    const auto address = data->find("address");
    const auto latest = data->find("latestVersion");
    const auto log = data->find("updateLogUrl");
    if (can == data->end() || !can->is_boolean() || !can->get<bool>())
        return reply;
    // updateLogUrl may be missing, in which case it is published as empty, but it may not be of
    // another type.
    if (address == data->end() || !address->is_string() || latest == data->end() ||
        !latest->is_string() || (log != data->end() && !log->is_string()))
        return reply;
    info.publishUpgrade({address->get<std::string>(), latest->get<std::string>(),
                         log != data->end() ? log->get<std::string>() : std::string()});
    return reply;
}

UpdateChecker::UpdateChecker(UpdateInfo& info, const ServiceSettings& settings)
    : info_(info), url_(settings.updateBaseUrl + std::string(kUpdatePath)), client_([&] {
          platform::HttpClientOptions options;
          options.caFile = settings.caFile;
          options.workers = 1;
          return options;
      }()) {}

std::future<nlohmann::json> UpdateChecker::checkPluginUpdate(const std::string& clientId) {
    // The id is sent only when it and its NUL fit 33 bytes. A 32-character id goes out as it is; a
    // 33-character one is sent as an empty "cid".
    const std::string cid = clientId.size() < kClientIdCapacity ? clientId : std::string();
    KeyValues pairs = {{"pluginType", kPluginType}, {"version", kPluginVersion}, {"cid", cid}};
    UpdateInfo* info = &info_;
    // The completion keeps a pointer to info_, so the UpdateInfo must outlive any request still
    // running.
    return postJsonAsync(client_, url_, pairs, [info](const platform::HttpResponse& response) {
        return onUpdateReply(*info, response);
    });
}

void startUpdateCheck(const std::string& clientId) {
    // getUpdateInfo() finishes constructing before the checker does, so at exit (or
    // at the module's unload) the checker, and with it any running request, ends first.
    static UpdateChecker checker(getUpdateInfo(), ServiceSettings::fromEnvironment());
    // Each call starts a new request, and the returned future is not kept.
    checker.checkPluginUpdate(clientId);
}

bool isHttpsUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
            return false;
    const char host = url[scheme.size()];
    if (host == '/' || host == '?' || host == '#' || host == ':' || host == '@')
        return false;
    // A space, control byte or DEL anywhere rejects the URL; bytes from 0x80 up pass.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

bool openUrl(const std::string& url, const UrlOpener& opener) {
    return isHttpsUrl(url) && opener && opener(url);
}

void onUpdateRequested(const UpdateInfo& info, const UrlOpener& opener,
                       const std::function<void(bool)>& reportManagement) {
    if (!info.canUpgrade())
        return;
    const bool opened = openUrl(info.texts().address, opener);
    // The report is made whether or not the address opened, even when it was refused as not https.
    // Nothing is reported when no upgrade was published.
    if (reportManagement)
        reportManagement(opened);
}

}  // namespace vectorworks
