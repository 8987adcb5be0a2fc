// upscale-textures fills a texture-upscale cache for a game; upscale-compare and upscale-check
// judge the built-in upscaler by eye (a crop of a bilinear enlargement beside the upscaler's
// result) and by number (cached copies shrunk back against their sources).
#include "tool/commands.h"

#include "core/disk_file.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/night/texture_upscale.h"
#include "render/image.h"
#include "render/png_write.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::tool {

namespace {

namespace texup = engine::texup;

constexpr const char* kCompareUsage =
    "usage: vesk-tool upscale-compare <game> <texture> <out.png> [left top side]\n"
    "  (the crop, in pixels of the texture, must start inside it and have a side of at least 1)\n";

// The root has to be set before rescan, which fills the index that the commands read from and
// iterate over.
void openGame(Vfs& vfs, const char* folder) {
    vfs.gameRoot = pathFromArg(folder);
    vfs.rescan();
}

// The source enlarged to width x height by bilinear filtering with wrapped addresses.
Bytes bilinearReference(const Bytes& src, int w, int h, int width, int height) {
    Bytes out(static_cast<std::size_t>(width) * height * 4);
    // Wraps coordinates on both sides. The remainder of a negative number is negative in C++, so w
    // is added before the second remainder: for w = 8, x = -1 gives 7 and x = 8 gives 0.
    auto at = [&](int x, int y, int c) {
        const int cx = (w + x % w) % w, cy = (h + y % h) % h;
        return static_cast<float>(src[(static_cast<std::size_t>(cy) * w + cx) * 4 + c]);
    };
    for (int y = 0; y < height; ++y) {
        // Maps the centre of an output pixel to source coordinates. The factor 0.5 is fixed, so
        // the result is right only for an output of exactly twice the source size. Row 0 gives
        // -0.25, a blend of rows -1 and 0 with fy = 0.75; row 1 gives 0.25, rows 0 and 1 with fy =
        // 0.25.
        const float v = (static_cast<float>(y) + 0.5f) * 0.5f - 0.5f;
        // floor and not a plain cast: a cast would turn -0.25 into 0 and leave a negative blend
        // factor at the top and left edges.
        const int y0 = static_cast<int>(std::floor(v));
        const float fy = v - static_cast<float>(y0);
        for (int x = 0; x < width; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) * 0.5f - 0.5f;
            const int x0 = static_cast<int>(std::floor(u));
            const float fx = u - static_cast<float>(x0);
            for (int c = 0; c < 4; ++c) {
                const float top = at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx;
                const float bottom = at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx;
                // Adding 0.5 rounds to the nearest value. A blend of bytes with factors from 0 to
                // 1 stays within 0 to 255, so no clamp is needed.
                out[(static_cast<std::size_t>(y) * width + x) * 4 + c] =
                    static_cast<std::uint8_t>(static_cast<int>(top * (1 - fy) + bottom * fy + 0.5f));
            }
        }
    }
    return out;
}

// The result for one texture. measureCopy fills the means, and cmdUpscaleCheck adds the path
// afterwards.
struct CheckRecord {
    double mean[4] = {0, 0, 0, 0};  // R, G, B, A in 8-bit units
    std::string path;
    // The sort key of the report: the worst channel decides, so an error in alpha alone is not
    // hidden by three good colour channels.
    double largest() const { return std::max({mean[0], mean[1], mean[2], mean[3]}); }
};

// How far the 2x2-averaged copy lies from the source, per channel; colour weighted by the
// source's alpha for interface pictures.
CheckRecord measureCopy(const Bytes& src, int w, int h, const Bytes& copy, bool weightByAlpha) {
    // The copy must be exactly 2w x 2h RGBA pixels, since the loops index it that way without a
    // check; the caller compares the sizes first.
    CheckRecord r;
    double sum[4] = {0, 0, 0, 0};
    const int W = 2 * w;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* s = &src[(static_cast<std::size_t>(y) * w + x) * 4];
            for (int c = 0; c < 4; ++c) {
                double block = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        block += copy[(static_cast<std::size_t>(2 * y + dy) * W + 2 * x + dx) * 4 + c];
                // Only the average of the four copy pixels counts, not the detail among them: 10,
                // 12, 14 and 16 average 13, which against a source value of 15 is a difference of
                // 2.
                double d = std::fabs(block / 4.0 - s[c]);
                // Colour under a transparent pixel is hardly seen, so it counts by the source's
                // alpha: not at all at 0, a fifth at 51. Alpha itself is always counted in full.
                if (c < 3 && weightByAlpha) d *= s[3] / 255.0;
                sum[c] += d;
            }
        }
    }
    const double pixels = static_cast<double>(w) * h;
    // The divisor is the full pixel count even with weighting, so a mostly transparent picture
    // gets low colour means.
    for (int c = 0; c < 4; ++c) r.mean[c] = sum[c] / pixels;
    return r;
}

} // namespace

// Upscales one texture, builds the finished image from the result and decodes that again, so the
// right panel shows what the built texture holds and not the upscaler's raw output. The left panel
// is the bilinear enlargement of the same source. The PNG shows the same crop of both.
int cmdUpscaleCompare(int argc, char** argv) {
    if (argc < 5) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    const char* vpath = argv[3];
    Vfs vfs;
    openGame(vfs, argv[2]);
    Bytes bytes;
    render::Image source;
    if (!vfs.read(vpath, bytes) || !render::parseDds(bytes, source, nullptr, 0)) {
        std::fprintf(stderr, "%s: cannot read\n", vpath);
        return 1;
    }
    const texup::Kind classified = texup::classify(vpath, {}, source, true);
    // A texture classed as Skip is still upscaled here, as Colour, so that any readable texture
    // can be compared.
    const texup::Kind kind =
        (classified == texup::Kind::Skip || classified == texup::Kind::Colour) ? texup::Kind::Colour : classified;
    Bytes upscaled;
    int W = 0, H = 0;
    if (!texup::upscaleLevel0(source, kind, kind != texup::Kind::Ui, upscaled, W, H)) return 1;
    render::Image built;
    Bytes result, src;
    int rw = 0, rh = 0, w = 0, h = 0;
    // The decoded size must match W x H, because the panels index both the reference and the
    // result with W as the row length.
    if (!texup::buildUpscaled(source, upscaled, built) || !render::decodeRgba(built, 0, result, rw, rh) ||
        rw != W || rh != H || !render::decodeRgba(source, 0, src, w, h))
        return 1;
    const Bytes reference = bilinearReference(src, w, h, W, H);

    // Crop in pixels of the upscaled image. Negative arguments, or a crop that leaves no pixel
    // inside the image, are a wrong command line rather than a picture filled from outside.
    long left = 0, top = 0, side = std::min(W, H);
    // The crop is taken from the command line only when all three numbers are there; otherwise it
    // is the largest square at the top left corner. The numbers are in texture pixels and are
    // doubled for the enlarged image: left 10 and side 16 become 20 and 32.
    if (argc >= 8) {
        left = 2L * std::atoi(argv[5]);
        top = 2L * std::atoi(argv[6]);
        side = 2L * std::atoi(argv[7]);
    }
    // Cuts the square down to what fits: with W = 128, left = 100 and side = 64, only 28 pixels
    // remain to the right, so s is at most 28. A start beyond the edge gives a negative s and is
    // refused below.
    const long s = std::min({static_cast<long>(W) - left, side, static_cast<long>(H) - top});
    if (left < 0 || top < 0 || s <= 0) {
        std::fputs(kCompareUsage, stderr);
        return 2;
    }
    // Each panel is 2s wide, as panel() doubles every pixel, with 8 pixels between them: s = 32
    // gives a picture of 136 x 64.
    const long outW = 4 * s + 8, outH = 2 * s;
    // Filling with 255 makes the gap white and the whole picture opaque. panel() writes only the
    // three colour bytes, so transparent parts of a texture show their stored colour.
    Bytes picture(static_cast<std::size_t>(outW * outH * 4), 255);
    auto panel = [&](const Bytes& from, long x0) {
        for (long y = 0; y < s; ++y) {
            for (long x = 0; x < s; ++x) {
                const std::uint8_t* p = &from[(static_cast<std::size_t>(top + y) * W + (left + x)) * 4];
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        std::uint8_t* q = &picture[(static_cast<std::size_t>(2 * y + dy) * outW + x0 + 2 * x + dx) * 4];
                        q[0] = p[0];
                        q[1] = p[1];
                        q[2] = p[2];
                    }
            }
        }
    };
    panel(reference, 0);
    panel(result, 2 * s + 8);
    const Bytes png = render::encodePng(picture.data(), static_cast<int>(outW), static_cast<int>(outH));
    if (!writeWholeFile(pathFromArg(argv[4]), png)) {
        reportCannotWrite("upscale-compare", pathFromArg(argv[4]));
        return 1;
    }
    const bool blocks = source.format == render::Image::Format::Dxt1 || source.format == render::Image::Format::Dxt3 ||
                        source.format == render::Image::Format::Dxt5;
    std::printf("%s: %dx%d %s, %s -> %dx%d (%d levels)\n", vpath, w, h, texup::kindName(kind), blocks ? "DXT" : "raw",
                built.width, built.height, built.mipCount);
    return 0;
}

int cmdUpscaleCheck(int argc, char** argv) {
    if (argc < 4) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    const std::filesystem::path cache = pathFromArg(argv[3]);
    // A cache folder that is not there would read as a cache without copies: a count of 0 that
    // hides the mistyped path.
    std::error_code ec;
    // The overload with an error code reports failure by its result instead of throwing.
    if (!std::filesystem::is_directory(cache, ec)) {
        // symlink_status does not follow the last link, so a link whose target is gone is reported
        // as "not a folder" and not as missing.
        const bool there = std::filesystem::exists(std::filesystem::symlink_status(cache, ec));
        std::fprintf(stderr, "upscale-check: %s: %s\n", argv[3], there ? "not a folder" : "no such folder");
        return 1;
    }
    Vfs vfs;
    openGame(vfs, argv[2]);
    const std::string prefix = argc > 4 ? argv[4] : "";
    std::vector<CheckRecord> records;
    for (const auto& [path, record] : vfs.index) {
        if (path.size() < 4 || !path.starts_with(prefix)) continue;
        Bytes bytes;
        if (!vfs.read(path, bytes)) continue;
        render::Image copy, source;
        // An entry that has no usable cached copy, or is no readable texture, is passed over
        // without a message. The printed count is therefore that of the copies really measured.
        if (!texup::loadCached(cache, path, bytes, copy) || !render::parseDds(bytes, source, nullptr, 0)) continue;
        Bytes copyRgba, srcRgba;
        int cw = 0, ch = 0, w = 0, h = 0;
        if (!render::decodeRgba(copy, 0, copyRgba, cw, ch) || !render::decodeRgba(source, 0, srcRgba, w, h)) continue;
        // Guards measureCopy, which would read the wrong pixels or run past the end of a copy of
        // any other size.
        if (cw != 2 * w || ch != 2 * h) continue;
        const texup::Kind kind = texup::classify(path, {}, source, true);
        CheckRecord r = measureCopy(srcRgba, w, h, copyRgba, kind == texup::Kind::Ui);
        r.path = path;
        records.push_back(std::move(r));
    }
    // Worst first, so the 25 lines printed below are the textures most worth looking at.
    std::sort(records.begin(), records.end(),
              [](const CheckRecord& a, const CheckRecord& b) { return a.largest() > b.largest(); });
    double total[4] = {0, 0, 0, 0};
    for (const CheckRecord& r : records)
        for (int c = 0; c < 4; ++c) total[c] += r.mean[c];
    // Without a record there is no mean to print (it would be 0/0).
    if (records.empty()) {
        std::printf("0 cached textures; no mean difference\n");
        return 0;
    }
    // Each texture counts once whatever its size, so a 16 x 16 icon weighs as much in the totals
    // as a large texture.
    const double n = static_cast<double>(records.size());
    std::printf("%zu cached textures; mean difference R %.2f G %.2f B %.2f A %.2f\n", records.size(), total[0] / n,
                total[1] / n, total[2] / n, total[3] / n);
    for (std::size_t i = 0; i < records.size() && i < 25; ++i) {
        const CheckRecord& r = records[i];
        std::printf("  %6.2f %6.2f %6.2f %6.2f  %s\n", r.mean[0], r.mean[1], r.mean[2], r.mean[3], r.path.c_str());
    }
    // The differences are for the reader to judge; no value of them makes the command fail.
    return 0;
}

int cmdUpscaleTextures(int argc, char** argv) {
    if (argc < 4) return 2;
    texup::GenerateOptions options;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches no branch below and ends in the
        // final return 2, so argv is not read past its end.
        const bool valued = i + 1 < argc;
        if (arg == "--only" && valued) options.onlyPrefix = argv[++i];
        else if (arg == "--force") options.force = true;
        else if (arg == "--no-ui") options.includeUi = false;
        else if (arg == "--threads" && valued) options.workers = std::atoi(argv[++i]);
        else if (arg == "--external" && valued) options.externalCommand = argv[++i];
        else if (arg == "--external-ui-only") options.externalUiOnly = true;
        else return 2;
    }
    if (!gameFolderExists(argv[2])) return 1;
    Vfs vfs;
    openGame(vfs, argv[2]);

    const auto start = std::chrono::steady_clock::now();
    // Shared by the run, which is handed it to report into, and the printer thread, which reads it
    // meanwhile.
    texup::Progress progress;
    // The printer wakes every 5 seconds, or at once when the run has ended, so a short run does
    // not wait out its last sleep.
    std::mutex wakeLock;
    std::condition_variable wake;
    // Guarded by wakeLock; it is the condition the printer waits on.
    bool ended = false;
    std::thread printer([&] {
        std::unique_lock<std::mutex> lock(wakeLock);
        while (!progress.done.load()) {
            // The wait gives up the lock while it sleeps and returns the predicate's value: true
            // once the run has ended, false after 5 seconds without that. A stray wake-up just
            // goes back to waiting and prints nothing.
            if (wake.wait_for(lock, std::chrono::seconds(5), [&] { return ended; })) return;
            if (progress.done.load()) return;
            // The counts are copied out so that the progress lock is released before the printing,
            // and a slow console does not hold it.
            std::int32_t n[6];
            {
                // Under the progress lock the counts are those of whole textures.
                std::lock_guard<std::mutex> counts(progress.lock);
                n[0] = progress.processed.load(), n[1] = progress.total.load(), n[2] = progress.made.load();
                n[3] = progress.upToDate.load(), n[4] = progress.skipped.load(), n[5] = progress.failed.load();
            }
            std::printf("  %d / %d (%d made, %d up to date, %d skipped, %d failed)\n", n[0], n[1], n[2], n[3], n[4],
                        n[5]);
        }
    });
    const bool ok = texup::generate(vfs, pathFromArg(argv[3]), options, progress,
                                    [](const std::string& line) { std::puts(line.c_str()); });
    {
        // The flag has to change under the lock. Otherwise it could be set between the printer's
        // test and its sleep, the notification would be missed, and the join would wait for the 5
        // seconds to run out.
        std::lock_guard<std::mutex> lock(wakeLock);
        ended = true;
    }
    wake.notify_all();
    // The printer uses locals of this function by reference, so it must have finished before they
    // go away. Joining first also keeps its lines ahead of the summary.
    printer.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d textures: %d made, %d up to date, %d skipped, %d failed in %.1f s; GPU bytes of the made ones "
                "%.1f MB -> %.1f MB\n",
                progress.total.load(), progress.made.load(), progress.upToDate.load(), progress.skipped.load(),
                progress.failed.load(), seconds, static_cast<double>(progress.bytesBefore.load()) / 1048576.0,
                static_cast<double>(progress.bytesAfter.load()) / 1048576.0);
    return ok ? 0 : 1;
}

} // namespace vesk::tool
