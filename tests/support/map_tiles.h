#pragma once
// Map-tile images made by ImageMagick (the reference encoder of the formats the tile services
// send), and a loopback tile server whose answers come from files in a folder.
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// A size x size image in `format` ("png" or "jpg") of four quadrants: top-left, top-right,
// bottom-left, bottom-right. Empty when ImageMagick fails.
std::vector<std::uint8_t> magickQuadrants(const std::string& format, int size, const std::array<Rgb, 4>& colours);
// One colour all over; the second of width x height pixels.
std::vector<std::uint8_t> magickTile(const std::string& format, int size, Rgb colour);
std::vector<std::uint8_t> magickTile(const std::string& format, int width, int height, Rgb colour);

// Serves the files below its folder by request path; per path "<path>.status" holding a
// number answers that status with an empty body, "<path>.delay" holding seconds waits first.
// A path with no file gets the file "default" when there is one, else 404. Counts every request
// by path; a POST is answered like a GET, and its body is kept per path.
class TileServer {
public:
    TileServer();
    bool running() const { return server_->running(); }
    std::string base() const { return server_->url(""); }
    // Puts a file to serve at `path` ("/2/3/1.png").
    void put(const std::string& path, const std::vector<std::uint8_t>& bytes) const;
    void status(const std::string& path, int code) const;
    void delay(const std::string& path, double seconds) const;
    void setDefault(const std::vector<std::uint8_t>& bytes) const;
    // Requests seen for `path`, and in all.
    int hits(const std::string& path) const;
    int totalHits() const;
    // The body of the last POST to `path` (empty when none came).
    std::string lastPost(const std::string& path) const;

private:
    TempDir folder_;
    std::unique_ptr<LoopbackHttpServer> server_;
};

} // namespace vesk::test
