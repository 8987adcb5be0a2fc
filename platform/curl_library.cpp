// libcurl's functions the platform calls, forwarded to the library opened on first use.
#include "platform/shared_library.h"

#include <curl/curl.h>

#include <cstdarg>

namespace {
constexpr const char* kCurl = "libcurl.so.4";

template <class F>
F curlFunction(const char* name) {
    return reinterpret_cast<F>(::vesk::platform::sharedLibrarySymbol(kCurl, name));
}
} // namespace

VESK_FORWARD(kCurl, CURLcode, curl_global_init, (long flags), (flags))
VESK_FORWARD(kCurl, CURL*, curl_easy_init, (void), ())
VESK_FORWARD(kCurl, CURLcode, curl_easy_perform, (CURL * curl), (curl))
VESK_FORWARD(kCurl, void, curl_easy_cleanup, (CURL * curl), (curl))
VESK_FORWARD(kCurl, const char*, curl_easy_strerror, (CURLcode code), (code))
VESK_FORWARD(kCurl, struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* text),
             (list, text))
VESK_FORWARD(kCurl, void, curl_slist_free_all, (struct curl_slist * list), (list))

// The two functions with a variable argument pass it on with the type its option or info number
// names (the number's range, as libcurl itself reads it). Their last named parameter is an enum
// of type int, which default promotion leaves as it is: clang's warning about va_start on an enum
// does not apply.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif
extern "C" CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
    static const auto real = curlFunction<decltype(&curl_easy_setopt)>("curl_easy_setopt");
    va_list ap;
    va_start(ap, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) result = real(curl, option, va_arg(ap, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT) result = real(curl, option, va_arg(ap, void*));
    else if (option < CURLOPTTYPE_OFF_T) result = real(curl, option, va_arg(ap, void (*)()));
    else if (option < CURLOPTTYPE_BLOB) result = real(curl, option, va_arg(ap, curl_off_t));
    else result = real(curl, option, va_arg(ap, void*));
    va_end(ap);
    return result;
}

// Every info number takes a pointer.
extern "C" CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
    static const auto real = curlFunction<decltype(&curl_easy_getinfo)>("curl_easy_getinfo");
    va_list ap;
    va_start(ap, info);
    void* out = va_arg(ap, void*);
    va_end(ap);
    return real(curl, info, out);
}
