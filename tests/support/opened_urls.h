#pragma once
// Records the URLs handed to the system opener while it lives, instead of opening them.
// Header only: include from test programs that link the platform library.
#include "platform/folders.h"

#include <string>
#include <vector>

namespace vesk::test {

struct OpenedUrls {
    std::vector<std::string> urls;
    platform::UrlOpener previous;
    OpenedUrls() {
        previous = platform::setUrlOpener([this](const std::string& url) { urls.push_back(url); });
    }
    ~OpenedUrls() { platform::setUrlOpener(previous); }
    OpenedUrls(const OpenedUrls&) = delete;
    OpenedUrls& operator=(const OpenedUrls&) = delete;
};

} // namespace vesk::test
