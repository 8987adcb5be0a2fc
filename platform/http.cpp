/*
 * Performs one blocking GET or POST with libcurl and collects the body in the caller's vector.
 * httpRequest sets up a handle, gives libcurl appendReceived with a Sink from its own stack, and
 * turns the outcome into a status and an error text. The Sink carries the size limit into the
 * callback and the reason for a stop back out. Calls share no state here beyond the one-time
 * libcurl start-up.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <mutex>

#ifndef VESK_PRODUCT_VERSION
#error "the build supplies VESK_PRODUCT_VERSION"
#endif

namespace vesk::platform {
namespace {

struct Sink {
    std::vector<uint8_t>* out;
    size_t limit;
    // Tells a stop at the limit from other write errors, which libcurl reports with the same code.
    bool tooLarge = false;
};

size_t appendReceived(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t len = size * count;
    // `out` starts empty and never grows past `limit`, so the subtraction cannot wrap. With a
    // limit of 10 and 8 bytes held, 2 more fit and 3 are refused. Decoded bytes are counted, so a
    // small compressed answer can reach the limit too.
    if (len > sink->limit - sink->out->size()) {
        sink->tooLarge = true;
        return 0; // anything but `len` makes libcurl stop with a write error
    }
    sink->out->insert(sink->out->end(), data, data + len);
    return len;
}

// Threads that make their first request together wait here until the one initialisation is done.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::string httpUserAgent() {
    return std::string("Velmoor/") + VESK_PRODUCT_VERSION + " (Tramora source port; map editor)";
}

int httpRequest(const std::string& url, const std::string* postBody, std::vector<uint8_t>& response,
                std::string* error, const HttpLimits& limits) {
    response.clear();
    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) {
        if (error) *error = "curl_easy_init failed";
        return 0;
    }
    const std::string agent = httpUserAgent();
    Sink sink{&response, limits.maxResponseBytes};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    // Only web URLs, also after redirects: a URL from a setting or an answer must not
    // reach local files or other protocols.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""); // every encoding libcurl decodes
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    // Covers the whole transfer, connecting included, so a slow but steady download ends here too.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // time-outs without SIGALRM: safe on worker threads
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendReceived);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (!limits.useProxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");

    curl_slist* headers = nullptr;
    if (postBody) {
        headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so the body must stay unchanged until the
        // transfer ends. The explicit size below lets it contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    }

    int status = 0;
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        status = static_cast<int>(code);
        if (error) error->clear();
    } else {
        if (error) {
            if (sink.tooLarge) {
                *error = "request failed (answer larger than " + std::to_string(limits.maxResponseBytes) + " bytes)";
            } else {
                *error = std::string("request failed (") + curl_easy_strerror(rc) + ")";
            }
        }
        // Other failures, such as a time-out midway, leave the bytes received so far in
        // `response`, so callers have to look at the status before using it.
        if (sink.tooLarge) response = {};
    }
    // Freed only after the transfer, since libcurl does not copy the list. It is null for a GET,
    // which this call accepts.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return status;
}

} // namespace vesk::platform

namespace vesk::engine {

int platformHttpRequest(const std::string& url, const std::string* postBody,
                        std::vector<uint8_t>& response, std::string* error) {
    return platform::httpRequest(url, postBody, response, error, platform::HttpLimits{});
}

} // namespace vesk::engine
