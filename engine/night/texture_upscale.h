#pragma once
// The texture-upscale cache: upscaled copies of the game's textures stored below a base folder,
// the generation run that fills it and the checks that decide whether a copy may be used.
#include "core/bytes.h"
#include "render/image.h"
#include "render/model_files.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {
class Vfs;
}

namespace vesk::engine::texup {

// How a texture is treated by the upscaler; stored in byte 48 of a cache file.
enum class Kind : std::uint8_t {
    Skip = 0,         // not upscaled
    Colour = 1,       // interpolated and sharpened; edges wrap
    AlphaTested = 2,  // colour bled under transparent pixels first; edges wrap
    Normal = 3,       // interpolated and renormalised; edges wrap
    Mask = 4,         // interpolated only; edges wrap
    Ui = 5,           // like AlphaTested with clamped edges
};

// "skip", "colour", "alpha-tested", "normal", "mask", "ui"; "skip" for any other value.
const char* kindName(Kind kind);

// Texture path as a material names it (case kept) -> the Kind its material roles give it.
using RoleTable = std::map<std::string, Kind>;

// The roles of every ".material" and ".object" file of `vfs`, walked in index order, read through
// `read`. Stops early, with what it has, when `cancel` (may be null) is set. Files that do not
// load are passed over.
RoleTable scanRoles(const Vfs& vfs, const render::ModelFileReader& read, const std::atomic<bool>* cancel);
// Adds one material's texture roles to `table`, merging with what it holds.
void recordMaterialRoles(const render::MaterialDef& material, RoleTable& table);

// The Kind of the texture at virtual path `path` (parsed into `image`). `includeUi` false makes
// interface pictures Skip. Reads `roles` only: any thread.
Kind classify(const std::string& path, const RoleTable& roles, const render::Image& image, bool includeUi);

// A working image of the upscaler: RGBA floats 0..1, row-major.
struct FloatImage {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;  // 4 * width * height
};

// The two phases (even, odd output index) of the 6-tap 2x Lanczos-3 filter, taps f-3 .. f+2 with
// f = x / 2 + x % 2. Built once on first use; safe from any thread.
const std::array<std::array<float, 6>, 2>& lanczosTaps();

// Doubles the top level of `image` for `kind` (Ui always clamps at the edges, the others wrap
// when `wrap`). False for Skip and for a top level that does not decode; else `out` holds
// 2w x 2h RGBA bytes.
bool upscaleLevel0(const render::Image& image, Kind kind, bool wrap, Bytes& out, int& width, int& height);
// Fills the colour of pixels with alpha below `threshold` from their filled neighbours; alpha
// is never changed.
void bleedColour(FloatImage& image, bool wrap, float threshold);
// Contrast-adaptive sharpening of R, G and B by `amount` (0..1; 0 or less does nothing).
void sharpen(FloatImage& image, bool wrap, float amount);

// The upscaled image in the source's format: the new top level from `rgba` (2w x 2h RGBA bytes),
// then the source's own levels. False, `out` untouched, for a cube or level-less source or an
// `rgba` of another size.
bool buildUpscaled(const render::Image& source, ByteView rgba, render::Image& out);
// One BC1 colour block of 16 RGBA pixels (row by row). With `punchThrough` pixels whose alpha
// is below 128 get index 3 (three-colour mode). Allocates nothing.
void encodeColourBlock(const std::uint8_t rgba[64], bool punchThrough, std::uint8_t out[8]);
// Indices of the included pixels against the palette of two 5:6:5 endpoints (four-colour or
// three-colour), nearest by weighted squared distance, ties to the lower index; returns the sum
// of the chosen distances. Excluded pixels get index 3 and add nothing.
double evaluateColourBlock(const std::uint8_t rgba[64], const bool included[16], std::uint16_t c0, std::uint16_t c1,
                           bool fourColour, std::uint8_t indices[16]);
// The 8 alpha bytes of a DXT3 block: 4 bits a pixel, even pixels in the low nibble.
void encodeExplicitAlpha(const std::uint8_t rgba[64], std::uint8_t out[8]);
// The 8 alpha bytes of a DXT5 block: largest and smallest alpha, then 3-bit indices.
void encodeInterpolatedAlpha(const std::uint8_t rgba[64], std::uint8_t out[8]);

// Cache file layout.
inline constexpr std::uint32_t kCacheVersion = 3;
inline constexpr std::size_t kCacheHeaderSize = 128;

// The file of `vpath` below `root` (the virtual path turned into folders through its UTF-16
// form). Empty for a path that would leave the root: empty, "." or ".." segments, a leading
// '/', a backslash, NUL or a drive prefix.
std::filesystem::path cacheFile(const std::filesystem::path& root, std::string_view vpath);
// FNV-1a 64 of the bytes, then xor (length * 0x9E3779B97F4A7C15).
std::uint64_t sourceStamp(ByteView bytes);
// The cache DDS file of `image` with the reserved header words filled in.
Bytes writeDds(const render::Image& image, std::uint64_t stamp, Kind kind, bool external);
// False unless `bytes` is a cache file of this version; then the stamp and the external bit.
bool readStamp(ByteView bytes, std::uint64_t& stamp, bool* external);
// The file, or its first `limit` bytes when limit is not 0. False when it cannot be opened or
// read, or is no regular file.
bool readFile(const std::filesystem::path& path, Bytes& out, std::uint64_t limit = 0);
// Replaces root / rel whole through a temporary file of a unique name, creating the folders on
// the way; never follows a link below `root` and refuses a `rel` that would leave it (see
// cacheFile). On failure the old file stays.
bool writeFileAtomic(const std::filesystem::path& root, std::string_view rel, ByteView bytes);

struct GenerateOptions {
    std::string onlyPrefix;               // empty: every texture
    std::vector<std::string> explicitList; // made first; empty: the whole index
    std::string externalCommand;          // empty: the built-in upscaler only
    bool externalUiOnly = false;
    bool force = false;
    bool includeUi = true;                // false skips user-interface textures
    std::int32_t workers = 0;             // 0 or less: picked from the hardware threads
    bool writeCompletion = true;          // write "complete.txt" at the end of a full run
};

// Shared between a generation's workers and its readers. Every count may be read at any time
// without the lock; the counts of one texture and its entry in `finished` change together under
// `lock`, so a reader holding it sees processed == made + upToDate + skipped + failed <= total.
struct Progress {
    std::atomic<std::int32_t> total{0};
    std::atomic<std::int32_t> processed{0};
    std::atomic<std::int32_t> made{0};
    std::atomic<std::int32_t> upToDate{0};
    std::atomic<std::int32_t> skipped{0};
    std::atomic<std::int32_t> failed{0};
    std::atomic<std::uint64_t> bytesBefore{0};
    std::atomic<std::uint64_t> bytesAfter{0};
    std::atomic<bool> stop{false};  // set by the owner to end the run early
    std::atomic<bool> done{false};  // set when the run has ended
    std::mutex lock;
    std::vector<std::string> finished;  // virtual paths of the textures made, under `lock`
};

// A texture left to the external upscaler by the workers; its index in the run's list names its
// exchange files.
struct ExternalJob {
    std::string path;
    std::uint64_t stamp = 0;
    Kind kind = Kind::Skip;
};

// Workers of a run: `requested` when at least 1; else 1 below 3 hardware threads, else one less
// than them.
int workerCount(std::int32_t requested, unsigned hardwareThreads);

// base / "texture-cache" / "x2".
std::filesystem::path cacheRoot(const std::filesystem::path& base);
// True with `out` filled when the cache holds a valid upscaled copy made from exactly `source`
// (any thread).
bool loadCached(const std::filesystem::path& root, const std::string& name, ByteView source, render::Image& out);
// "v3-r2-<16 hex digits>": a hash of the name, size and time of every archive mounted in `vfs`.
std::string installSignature(const Vfs& vfs);
// True when "complete.txt" in `root` begins with `signature`.
bool cacheComplete(const std::filesystem::path& root, const std::string& signature);
// Makes the missing upscaled textures on worker threads, appending each made name to
// `progress.finished`, then hands the external upscaler its textures and writes "complete.txt"
// after a full run. `log` gets one line at a time under the run's lock (may be empty). Honours
// `progress.stop` and sets `progress.done` last, after every worker has ended. True when no
// texture failed.
bool generate(const Vfs& vfs, const std::filesystem::path& root, const GenerateOptions& options, Progress& progress,
              const std::function<void(const std::string&)>& log);

// The cache as the display uses it: the functions above by default; tests put a fake in.
class Backend {
public:
    virtual ~Backend() = default;
    virtual bool loadCached(const std::filesystem::path& root, const std::string& name, ByteView source,
                            render::Image& out);
    virtual std::string installSignature(const Vfs& vfs);
    virtual bool cacheComplete(const std::filesystem::path& root, const std::string& signature);
    // Called on the display's cache thread.
    virtual bool generate(const Vfs& vfs, const std::filesystem::path& root, const GenerateOptions& options,
                          Progress& progress, const std::function<void(const std::string&)>& log);
};
// The backend that calls the functions above.
Backend& defaultBackend();

} // namespace vesk::engine::texup
