#pragma once
// A Python HTTP server on 127.0.0.1 for tests, run as a child process for the life of the object.
#include <string>

namespace vesk::test {

class LoopbackHttpServer {
public:
    // `handlerClass` is Python source defining `class Handler(AnsweringHandler)`: a request
    // handler speaking HTTP/1.1 whose `answer(code, body, headers=())` sends a whole answer. The
    // modules http.server, gzip, time and sys are imported. The server binds a free port on
    // 127.0.0.1, serves each request on its own thread and ends itself after `lifeSeconds`.
    explicit LoopbackHttpServer(const std::string& handlerClass, int lifeSeconds = 60);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path) const;
    const std::string& startError() const { return error_; }

private:
    int pid_ = -1;
    int port_ = 0;
    std::string error_;
};

// A loopback port on which nothing listens (bound once, then released).
int unusedLoopbackPort();

} // namespace vesk::test
