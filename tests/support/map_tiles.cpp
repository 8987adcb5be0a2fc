/*
 * Makes solid-colour test images by running ImageMagick as a child process, and steers a loopback
 * HTTP server through files in a temporary folder. The setters only write files, and the Python
 * handler looks for them again at each request, so answers can change while the server runs. The
 * request counts and POST bodies live in the server's memory instead and are read back over HTTP.
 */
#include "tests/support/map_tiles.h"

#include "tests/support/child_process.h"

#include <cstdlib>

namespace vesk::test {

namespace {

std::string magickColour(Rgb c) {
    return "xc:rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// A GET on the loopback server with the curl program, so the engine's own HTTP code is not involved.
std::string fetchText(const std::string& url) {
    // Without `--noproxy *`, proxy settings in the environment could send the loopback request
    // elsewhere.
    return runChild({"/usr/bin/curl", "-s", "--noproxy", "*", url}, ChildOptions{}).out;
}

// `AnsweringHandler` and `time` are not defined in this text, so the script around it must supply
// them. The `/_` queries return before `serve` and so leave the counts alone; their slices keep
// the leading slash, `/_hits/2/3/1.png` giving the key `/2/3/1.png`. `serve` counts first, then
// waits outside the lock, then lets a status file win over a served file.
const char* kTileHandler = R"PY(
import os, threading, urllib.parse
ROOT = os.environ.get("VESK_TILE_ROOT", "")
LOCK = threading.Lock()
HITS = {}
POSTED = {}
class Handler(AnsweringHandler):
    def read(self, path):
        with open(path, "rb") as f:
            return f.read()
    def do_GET(self):
        path = urllib.parse.unquote(self.path)
        if path.startswith("/_hits/"):
            with LOCK:
                self.answer(200, str(HITS.get(path[6:], 0)).encode())
            return
        if path == "/_total":
            with LOCK:
                self.answer(200, str(sum(HITS.values())).encode())
            return
        if path.startswith("/_posted/"):
            with LOCK:
                self.answer(200, POSTED.get(path[8:], b""))
            return
        self.serve(path)
    def do_POST(self):
        path = urllib.parse.unquote(self.path)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with LOCK:
            POSTED[path] = body
        self.serve(path)
    def serve(self, path):
        with LOCK:
            HITS[path] = HITS.get(path, 0) + 1
        local = ROOT + "/files" + path
        if os.path.exists(local + ".delay"):
            time.sleep(float(self.read(local + ".delay")))
        if os.path.exists(local + ".status"):
            self.answer(int(self.read(local + ".status")), b"")
        elif os.path.isfile(local):
            self.answer(200, self.read(local))
        elif os.path.isfile(ROOT + "/default"):
            self.answer(200, self.read(ROOT + "/default"))
        else:
            self.answer(404, b"")
)PY";

} // namespace

// Each row is joined by `+append` and the two are stacked by `-append`; the parentheses keep the
// second `+append` off the finished first row. Halves are whole pixels, so `size` should be even:
// 5 gives a 4x4 image.
std::vector<std::uint8_t> magickQuadrants(const std::string& format, int size, const std::array<Rgb, 4>& colours) {
    const std::string half = std::to_string(size / 2) + "x" + std::to_string(size / 2);
    const ChildResult r = runChild({"/usr/bin/convert", "-size", half, magickColour(colours[0]), magickColour(colours[1]),
                                    "+append", "(", "-size", half, magickColour(colours[2]), magickColour(colours[3]),
                                    "+append", ")", "-append", "-quality", "95", format + ":-"});
    if (r.exitCode != 0) return {};
    return std::vector<std::uint8_t>(r.out.begin(), r.out.end());
}

std::vector<std::uint8_t> magickTile(const std::string& format, int size, Rgb colour) {
    return magickQuadrants(format, size, {colour, colour, colour, colour});
}

std::vector<std::uint8_t> magickTile(const std::string& format, int width, int height, Rgb colour) {
    const ChildResult r = runChild({"/usr/bin/convert", "-size", std::to_string(width) + "x" + std::to_string(height),
                                    magickColour(colour), format + ":-"});
    if (r.exitCode != 0) return {};
    return std::vector<std::uint8_t>(r.out.begin(), r.out.end());
}

// `folder_` is declared before `server_`, so its path is ready here and the folder outlives the
// server. The marker must match the handler's text exactly, or `replace` throws on the failed
// `find`.
TileServer::TileServer() {
    // The handler finds its folder through the source text itself.
    std::string handler = kTileHandler;
    const std::string marker = "os.environ.get(\"VESK_TILE_ROOT\", \"\")";
    handler.replace(handler.find(marker), marker.size(), "\"" + folder_.path().string() + "\"");
    server_ = std::make_unique<LoopbackHttpServer>(handler, 600);
}

// `path` needs its leading slash, as it is glued to `files` just as the handler does it.
void TileServer::put(const std::string& path, const std::vector<std::uint8_t>& bytes) const {
    writeFile(folder_.path() / ("files" + path), std::string(bytes.begin(), bytes.end()));
}

// A later `put` on the same path does not undo this, since the status file stays and is checked
// first.
void TileServer::status(const std::string& path, int code) const {
    writeFile(folder_.path() / ("files" + path + ".status"), std::to_string(code));
}

void TileServer::delay(const std::string& path, double seconds) const {
    writeFile(folder_.path() / ("files" + path + ".delay"), std::to_string(seconds));
}

void TileServer::setDefault(const std::vector<std::uint8_t>& bytes) const {
    writeFile(folder_.path() / "default", std::string(bytes.begin(), bytes.end()));
}

// A path never requested gives 0, and POSTs count as well as GETs.
int TileServer::hits(const std::string& path) const { return std::atoi(fetchText(server_->url("/_hits" + path)).c_str()); }

std::string TileServer::lastPost(const std::string& path) const { return fetchText(server_->url("/_posted" + path)); }

int TileServer::totalHits() const { return std::atoi(fetchText(server_->url("/_total")).c_str()); }

} // namespace vesk::test
