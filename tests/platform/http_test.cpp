/*
 * Checks platform::httpRequest against a small Python server on the loopback address, whose
 * answers repeat parts of the request so that both directions can be verified. The fixture keeps
 * one server for its tests, and request() puts stale data in the outputs before each call, so a
 * test also sees whether they were reset. A call yields the HTTP status, or 0 when it failed, with
 * the reason in the error string. The default entry point is tested apart, in a child process
 * whose environment the parent test sets.
 */
#include "platform/http.h"
#include "tests/support/child_process.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <regex>
#include <string>
#include <vector>

using namespace vesk;
using vesk::test::LoopbackHttpServer;

namespace {

// Every answer names what the server saw, so the tests can check the request too.
const char* kHandler = R"PY(
class Handler(AnsweringHandler):
    def do_GET(self):
        p = self.path
        if p == "/hello":
            self.answer(200, b"hello world")
        elif p == "/missing":
            self.answer(404, b"no such page")
        elif p == "/agent":
            self.answer(200, self.headers.get("User-Agent", "").encode())
        elif p == "/method":
            self.answer(200, ("GET len=%s" % self.headers.get("Content-Length")).encode())
        elif p == "/gzip":
            ae = self.headers.get("Accept-Encoding", "")
            if "gzip" not in ae:
                self.answer(406, b"no gzip offered")
                return
            text = ("accept=%s;" % ae).encode() + b"tile " * 2000
            self.answer(200, gzip.compress(text), [("Content-Encoding", "gzip")])
        elif p == "/redirect":
            self.answer(302, b"", [("Location", "/hello")])
        elif p == "/to-file":
            self.answer(302, b"", [("Location", "file:///etc/hostname")])
        elif p == "/slow":
            time.sleep(5)
            self.answer(200, b"late")
        elif p == "/big":
            self.answer(200, b"x" * (1 << 20))
        else:
            self.answer(400, b"unexpected path")
    def do_POST(self):
        n = int(self.headers.get("Content-Length", "-1"))
        body = self.rfile.read(n) if n > 0 else b""
        echo = "POST %s ct=%s len=%d body=" % (self.path, self.headers.get("Content-Type"), n)
        self.answer(200, echo.encode() + body)
)PY";

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Serves as the default argument of request(); tests that need another limit change one field of
// the returned copy and so keep the proxy setting.
platform::HttpLimits direct() {
    platform::HttpLimits l;
    l.useProxy = false; // only ever the loopback server, whatever proxy the environment names
    return l;
}

class Http : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so the server is held in a static pointer
    // that must be set before the first SetUp and freed after the last test.
    static void SetUpTestSuite() { server_ = new LoopbackHttpServer(kHandler); }
    static void TearDownTestSuite() { delete server_; server_ = nullptr; }
    // A fatal failure here makes gtest skip the test body, so a server that could not start is
    // reported with its own error instead of through a row of odd statuses.
    void SetUp() override { ASSERT_TRUE(server_->running()) << server_->startError(); }

    // A null body asks for a GET and a non-null one for a POST, even if the string is empty. The
    // results stay in response_ and error_, so a second call in one test overwrites those of the
    // first.
    int request(const std::string& path, const std::string* body, const platform::HttpLimits& limits = direct()) {
        response_ = {7, 7, 7}; // stale bytes that the request must drop
        error_ = "stale";
        return platform::httpRequest(server_->url(path), body, response_, &error_, limits);
    }

    static LoopbackHttpServer* server_;
    std::vector<uint8_t> response_;
    std::string error_;
};
LoopbackHttpServer* Http::server_ = nullptr;

} // namespace

TEST_F(Http, AnswersWithStatusAndBody) {
    struct Case { const char* path; int status; const char* body; } cases[] = {
        {"/hello", 200, "hello world"},
        {"/missing", 404, "no such page"},   // an error status is an answer, not a failure
        {"/redirect", 200, "hello world"},   // redirects are followed
        {"/method", 200, "GET len=None"},    // no body: a plain GET
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(request(c.path, nullptr), c.status);
        EXPECT_EQ(text(response_), c.body);
        // The error must come back empty for the 404 as well, because request() had set it to
        // "stale" beforehand.
        EXPECT_EQ(error_, "");
    }
}

TEST_F(Http, PostsFormBodiesWithTheirExactLength) {
    // The body with an embedded NUL gets an explicit length of 8 (3 + 1 + 4), since the plain
    // literal would end at "nul". Its expected text is null because a const char* would be cut at
    // the same place; the loop appends the body itself instead.
    struct Case { std::string body; const char* expected; } cases[] = {
        {"a=1&b=two+words", "POST /form ct=application/x-www-form-urlencoded len=15 body=a=1&b=two+words"},
        {"", "POST /form ct=application/x-www-form-urlencoded len=0 body="},
        {std::string("nul\0byte", 8), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.size());
        EXPECT_EQ(request("/form", &c.body), 200);
        std::string expected = c.expected ? std::string(c.expected)
                                          : "POST /form ct=application/x-www-form-urlencoded len=8 body=" + c.body;
        EXPECT_EQ(text(response_), expected);
    }
}

TEST_F(Http, DecodesGzipAnswers) {
    EXPECT_EQ(request("/gzip", nullptr), 200) << text(response_);
    std::string body = text(response_);
    ASSERT_EQ(body.rfind("accept=", 0), 0u) << body.substr(0, 80);
    EXPECT_NE(body.find("gzip"), std::string::npos);
    // What follows the first semicolon is the repeated text: 5 bytes 2000 times, so 10000 bytes
    // must come out of decompression.
    std::string payload = body.substr(body.find(';') + 1);
    EXPECT_EQ(payload.size(), 5u * 2000u);
    EXPECT_EQ(payload.substr(0, 10), "tile tile ");
}

TEST_F(Http, SendsTheUserAgent) {
    EXPECT_EQ(request("/agent", nullptr), 200);
    EXPECT_EQ(text(response_), platform::httpUserAgent());
    // regex_match has to cover the whole string, so the version needs three dotted numbers: 1.2.3
    // fits, 1.2 does not.
    EXPECT_TRUE(std::regex_match(platform::httpUserAgent(),
                                 std::regex(R"(Velmoor/\d+\.\d+\.\d+ \(Tramora source port; map editor\))")))
        << platform::httpUserAgent();
}

TEST_F(Http, RefusedPortFailsWithCurlText) {
    int port = test::unusedLoopbackPort();
    ASSERT_GT(port, 0);
    // Starts with one byte so that the check for an empty response proves that a failed request
    // clears it.
    std::vector<uint8_t> response{1};
    std::string error;
    int status = platform::httpRequest("http://127.0.0.1:" + std::to_string(port) + "/", nullptr, response, &error, direct());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(error, "request failed (Couldn't connect to server)");
    EXPECT_TRUE(response.empty());
    // A null error pointer is allowed.
    EXPECT_EQ(platform::httpRequest("http://127.0.0.1:" + std::to_string(port) + "/", nullptr, response, nullptr, direct()), 0);
}

TEST_F(Http, TimesOut) {
    platform::HttpLimits limits = direct();
    limits.totalTimeoutMs = 500;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request("/slow", nullptr, limits), 0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error_, "request failed (Timeout was reached)");
    // The handler sleeps 5 s and the limit is 500 ms. A bound of 4 s leaves room for a slow
    // machine, yet a client that waited for the answer would still miss it.
    EXPECT_LT(took, std::chrono::seconds(4));
}

TEST_F(Http, RefusesOversizedAnswers) {
    platform::HttpLimits limits = direct();
    // 65536 bytes, a sixteenth of the 1048576 that /big sends; the error text must quote this
    // limit.
    limits.maxResponseBytes = 64 * 1024;
    EXPECT_EQ(request("/big", nullptr, limits), 0);
    EXPECT_EQ(error_, "request failed (answer larger than 65536 bytes)");
    EXPECT_TRUE(response_.empty());
    EXPECT_EQ(request("/big", nullptr), 200); // the default limit is far above 1 MiB
    EXPECT_EQ(response_.size(), size_t{1} << 20);
}

TEST_F(Http, OnlyWebUrlsAreFetched) {
    // Neither the URL itself nor a redirect may reach local files.
    EXPECT_EQ(request("/to-file", nullptr), 0);
    // Compares the prefix alone, as rfind at position 0 matches nowhere but at the start; the
    // wording inside the brackets is left open.
    EXPECT_EQ(error_.rfind("request failed (", 0), 0u) << error_;
    EXPECT_TRUE(response_.empty()) << text(response_);

    std::vector<uint8_t> response;
    std::string error;
    EXPECT_EQ(platform::httpRequest("file:///etc/hostname", nullptr, response, &error, direct()), 0);
    EXPECT_EQ(error, "request failed (Unsupported protocol)");
    EXPECT_TRUE(response.empty());
}

TEST_F(Http, WorkerThreadsRequestAtOnce) {
    std::vector<std::thread> workers;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t) {
        // Each request has its own response and error, because request() would have the threads
        // write to the same fixture members. Successes are counted in an atomic instead of being
        // asserted in the thread.
        workers.emplace_back([&answered] {
            for (int i = 0; i < 5; ++i) {
                std::vector<uint8_t> response;
                std::string error;
                int status = platform::httpRequest(server_->url("/hello"), nullptr, response, &error, direct());
                if (status == 200 && text(response) == "hello world" && error.empty()) ++answered;
            }
        });
    }
    // Joining first makes the count final: 4 threads with 5 requests each give 20.
    for (auto& w : workers) w.join();
    EXPECT_EQ(answered.load(), 20);
}

// The entry point with its default limits, in a fresh process (the first request starts
// libcurl) whose environment sends nothing through a proxy.
TEST(HttpChild, DISABLED_DefaultEntryPoint) {
    // The DISABLED_ prefix keeps this test out of normal runs; DefaultEntryPointInFreshProcess
    // starts it by name and supplies this variable.
    const char* url = std::getenv("VESK_TEST_URL");
    std::vector<uint8_t> response;
    std::string error = "stale";
    int status = engine::platformHttpRequest(url, nullptr, response, &error);
    std::string body(response.begin(), response.end());
    // The parent searches the output for this text, so the format here and the string expected
    // there must change together.
    std::printf("\nstatus=%d body=<%s> error=<%s>\n", status, body.c_str(), error.c_str());
}

TEST_F(Http, DefaultEntryPointInFreshProcess) {
    test::ChildOptions o;
    o.env["VESK_TEST_URL"] = server_->url("/missing");
    // Environment names are case-sensitive, so both spellings are listed.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        o.env[v] = std::nullopt;
    }
    // For libcurl a lone asterisk means that no host goes through a proxy.
    o.env["no_proxy"] = "*";
    o.env["NO_PROXY"] = "*";
    auto r = test::runTestInChild("HttpChild.DISABLED_DefaultEntryPoint", o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("status=404 body=<no such page> error=<>"), std::string::npos) << r.out;
}
