/*
 * Starts a python3 child whose whole program is passed on the command line, and learns its port
 * from the first line the child prints. The program is the shared prelude, then the caller's
 * handler class, then the main part that binds, reports the port and serves. The constructor
 * throws nothing of its own on failure but leaves a text in error_, so callers check running()
 * before using url(). The destructor kills and reaps the child.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace vesk::test {
namespace {

// The handlers' common base: HTTP/1.1 and one way to send an answer with its length.
const char* kPrelude = R"PY(
import gzip, http.server, socketserver, sys, threading, time
class AnsweringHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def answer(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
)PY";

const char* kMain = R"PY(
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    def handle_error(self, request, client_address):
        pass  # clients that give up early (time-out tests) are expected
def quiet(self, *args):
    pass
Handler.log_message = quiet
server = Server(("127.0.0.1", 0), Handler)
threading.Timer(LIFE, lambda: __import__("os")._exit(0)).start()
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

} // namespace

LoopbackHttpServer::LoopbackHttpServer(const std::string& handlerClass, int lifeSeconds) {
    std::string main = kMain;
    // Replaced before the handler source is joined on, so a "LIFE" in the caller's text stays
    // untouched.
    main.replace(main.find("LIFE"), 4, std::to_string(lifeSeconds));
    std::string script = std::string(kPrelude) + handlerClass + "\n" + main;

    int out[2];
    if (pipe(out) != 0) { error_ = "pipe failed"; return; }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Actions run in the order added: stdout must be duplicated before the pipe's own descriptors
    // are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>("-c"), script.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a child that dies early gives end of file, and the read
    // below returns 0 instead of waiting for the time-out.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        error_ = std::string("cannot start python3: ") + std::strerror(rc);
        return;
    }
    // Set before the port is known, so the destructor also ends a child that never reported one.
    pid_ = pid;
    // The first line is the port; wait for it at most 10 s.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10'000) > 0) {
        char buf[64];
        ssize_t got = read(out[0], buf, sizeof buf);
        if (got <= 0) break;
        line.append(buf, static_cast<size_t>(got));
    }
    close(out[0]);
    // Empty or non-numeric output gives 0, which running() treats as not started; "54321\n" gives
    // 54321.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) error_ = "the server did not report its port: " + line;
}

LoopbackHttpServer::~LoopbackHttpServer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        // Reaping leaves no zombie; a signal that interrupts the wait only repeats it.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int unusedLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back. Any failure
    // returns 0.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

} // namespace vesk::test
