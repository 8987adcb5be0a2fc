#pragma once
// One blocking HTTP request through libcurl. Any thread; each call uses its own handle.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine {

// GET `url`, or POST `*postBody` as "application/x-www-form-urlencoded" when postBody is not
// null. The answer's body (content encodings decoded) is in `response`. Returns the HTTP
// status (404 and the like included, `*error` then empty); 0 when the request failed, with
// "request failed (<reason>)" in `*error`. Only http and https are followed.
int platformHttpRequest(const std::string& url, const std::string* postBody,
                        std::vector<uint8_t>& response, std::string* error);

} // namespace vesk::engine

namespace vesk::platform {

struct HttpLimits {
    long connectTimeoutMs = 10'000;
    long totalTimeoutMs = 200'000;
    size_t maxResponseBytes = size_t{256} << 20; // a larger answer fails the request
    bool useProxy = true;                        // false: connect directly, whatever the environment says
};

// platformHttpRequest with explicit limits.
int httpRequest(const std::string& url, const std::string* postBody, std::vector<uint8_t>& response,
                std::string* error, const HttpLimits& limits);

// "Velmoor/<release> (Tramora source port; map editor)".
std::string httpUserAgent();

} // namespace vesk::platform
