// The external upscaler pass: the jobs' top levels go out as PNG files, a program of the user's
// turns them into results, and each result is measured against the built-in upscale before it
// replaces it.
#include "core/vfs.h"
#include "engine/night/upscale_run.h"
#include "render/png_decode.h"
#include "render/png_write.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sys/wait.h>

namespace vesk::engine::texup {

namespace {

// Jobs handed to the program per start; this also bounds how many PNG files the exchange folder
// holds at a time.
constexpr std::size_t kExternalBatch = 256;
// Largest accepted mean absolute difference per colour channel, on the 0..255 scale.
constexpr std::uint64_t kExternalTolerance = 24;

// exportExternalInput spells the same folder as a path relative to run.root, so the two must
// change together.
std::filesystem::path exchangeFolder(const UpscaleRun& run) { return run.root / "_external"; }

// The number is the job's index in run.jobs, not its place in the batch. That is how
// finishExternal finds the result, and a retried job keeps its name.
std::string exchangeName(std::size_t n) { return std::to_string(n) + ".png"; }

// RGBA bytes of w x h pixels.
struct ExternalPicture {
    Bytes rgba;
    int width = 0;
    int height = 0;
};

// Byte of channel c of pixel (x, y) in RGBA rows `width` pixels wide.
std::size_t externalByte(int width, int x, int y, int c) {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4 +
           static_cast<std::size_t>(c);
}

// `src` brought to w x h: unchanged at the same size, the rounded mean of each block when both
// sides are whole multiples, else bilinear with clamped neighbours.
ExternalPicture fitExternalResult(const ExternalPicture& src, int w, int h) {
    // The target sides must be positive, since they are used as divisors below.
    if (src.width == w && src.height == h) return src;
    ExternalPicture out;
    out.width = w;
    out.height = h;
    out.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    auto at = [&](int x, int y, int c) { return src.rgba[externalByte(src.width, x, y, c)]; };
    // Averaging whole blocks uses every source pixel when a program enlarged more than was asked,
    // such as 4x brought down to 2x.
    if (src.width % w == 0 && src.height % h == 0) {
        const int bx = src.width / w, by = src.height / h;
        const std::uint64_t n = static_cast<std::uint64_t>(bx) * static_cast<std::uint64_t>(by);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    std::uint64_t sum = 0;
                    for (int j = 0; j < by; ++j)
                        for (int i = 0; i < bx; ++i) sum += at(x * bx + i, y * by + j, c);
                    // Adding n / 2 rounds to nearest: a 2x2 block of 10, 10, 11, 11 sums to 42,
                    // and (42 + 2) / 4 = 11.
                    out.rgba[externalByte(w, x, y, c)] = static_cast<std::uint8_t>((sum + n / 2) / n);
                }
        return out;
    }
    // Per axis: the lower neighbour, the upper one and the weight of the upper.
    struct Tap {
        int lo, hi;
        double f;
    };
    auto taps = [](int target, int source) {
        std::vector<Tap> t(static_cast<std::size_t>(target));
        for (int i = 0; i < target; ++i) {
            // Aligns pixel centres rather than corners. From 2 pixels to 4, output 1 sits at 1.5 *
            // 2 / 4 - 0.5 = 0.25, which is 75% of pixel 0 and 25% of pixel 1. Output 0 sits at
            // -0.25, and the clamps turn that into pixel 0 alone.
            const double s = (i + 0.5) * source / target - 0.5;
            const int lo = std::clamp(static_cast<int>(std::floor(s)), 0, source - 1);
            const int hi = std::min(lo + 1, source - 1);
            t[static_cast<std::size_t>(i)] = {lo, hi, std::clamp(s - lo, 0.0, 1.0)};
        }
        return t;
    };
    // The positions are the same for each row and column, so they are worked out once per axis.
    const std::vector<Tap> tx = taps(w, src.width), ty = taps(h, src.height);
    for (int y = 0; y < h; ++y) {
        const Tap& v = ty[static_cast<std::size_t>(y)];
        for (int x = 0; x < w; ++x) {
            const Tap& u = tx[static_cast<std::size_t>(x)];
            for (int c = 0; c < 4; ++c) {
                const double top = at(u.lo, v.lo, c) * (1 - u.f) + at(u.hi, v.lo, c) * u.f;
                const double bottom = at(u.lo, v.hi, c) * (1 - u.f) + at(u.hi, v.hi, c) * u.f;
                const double value = top * (1 - v.f) + bottom * v.f;
                out.rgba[externalByte(w, x, y, c)] =
                    static_cast<std::uint8_t>(std::clamp(static_cast<int>(value + 0.5), 0, 255));
            }
        }
    }
    return out;
}

// The top level of job `n`'s source as the external program gets it: colour bled under
// transparent pixels (except for Colour), then opaque.
bool exportExternalInput(UpscaleRun& run, std::size_t n) {
    const ExternalJob& job = run.jobs[n];
    Bytes bytes, rgba;
    render::Image image;
    int w = 0, h = 0;
    // The order matters: each call needs what the one before it filled in, and the first failure
    // ends the chain.
    if (!run.readSource(job.path, bytes) || !render::parseDds(bytes, image, nullptr) ||
        !render::decodeRgba(image, 0, rgba, w, h) || w < 1 || h < 1)
        return false;
    FloatImage f;
    f.width = w;
    f.height = h;
    f.pixels.resize(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); ++i) f.pixels[i] = static_cast<float>(rgba[i]) / 255.0f;
    // Ui images don't wrap, so colour must not bleed in from the opposite edge. For DXT1 the
    // threshold sits halfway between hole and opaque; for other formats any alpha above 0 counts
    // as a colour source.
    if (job.kind != Kind::Colour)
        bleedColour(f, job.kind != Kind::Ui, image.format == render::Image::Format::Dxt1 ? 0.5f : 1.0f / 255.0f);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        const long v = std::lroundf(f.pixels[i] * 255.0f);
        // The program sees an opaque picture, so it can't blend or drop colour by alpha. Nothing
        // is lost, because finishExternal takes alpha from the built-in upscale.
        rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(std::clamp(v, 0L, 255L));
    }
    const Bytes png = render::encodePng(rgba.data(), w, h);
    return writeFileAtomic(run.root, "_external/in/" + exchangeName(n), png);
}

// The exit code of a finished shell, or 128 + the signal that ended it (as the shell reports
// it); -1 when no shell could be started.
int shellExitCode(int status) {
    // Must come first, since -1 is no wait status and the macros below would misread it.
    if (status == -1) return -1;
    // This also covers a command the shell couldn't find, which it reports as exit code 127.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A program ended by signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

} // namespace

// Nothing is special to the shell inside single quotes except the quote itself. It is written by
// closing the string, adding an escaped quote and opening it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string externalCommandLine(const std::string& pattern, const std::string& inFolder, const std::string& outFolder) {
    const std::string in = shellQuoted(inFolder), out = shellQuoted(outFolder);
    std::string line;
    // A single pass over the pattern, so inserted folder names are not scanned again and one
    // containing {out} stays intact. The names arrive already quoted; the rest of the pattern
    // reaches the shell unchanged.
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 4, "{in}") == 0) {
            line += in;
            i += 4;
        } else if (pattern.compare(i, 5, "{out}") == 0) {
            line += out;
            i += 5;
        } else {
            line += pattern[i++];
        }
    }
    return line;
}

// Runs one round for the given jobs and waits for the program to end. It judges no result itself;
// finishExternal does that per job from the files left in the out folder.
void runExternal(UpscaleRun& run, const std::vector<std::size_t>& jobIndexes) {
    const std::filesystem::path folder = exchangeFolder(run);
    std::error_code ec;
    // Clears the previous round, so an old result can't pass for a new one. Results still wanted
    // must therefore have gone through finishExternal before the next call.
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder / "in", ec);
    std::filesystem::create_directories(folder / "out", ec);
    for (std::size_t n : jobIndexes) exportExternalInput(run, n);  // a failed export leaves its result missing
    const std::string line =
        externalCommandLine(run.options.externalCommand, (folder / "in").string(), (folder / "out").string());
    run.say("texture upscale: external upscaler on " + std::to_string(jobIndexes.size()) + " textures");
    const int code = shellExitCode(std::system(line.c_str()));
    // A failing exit code is only reported. Results written before the failure can still be used.
    if (code != 0) run.say("texture upscale: external upscaler returned " + std::to_string(code));
}

// Returns false only when the external result was rejected and `final` is not set, which asks the
// caller for another try. True means the job is settled, either written or counted as failed.
bool finishExternal(UpscaleRun& run, std::size_t n, bool final) {
    const ExternalJob& job = run.jobs[n];
    Progress& p = run.progress;
    Bytes bytes, reference;
    render::Image image;
    int w = 0, h = 0;
    // The built-in upscale is always computed: it is the yardstick for the external result, the
    // source of the alpha and the fallback. Its size, w x h, is the size the result is fitted to.
    if (!run.readSource(job.path, bytes) || !render::parseDds(bytes, image, nullptr) ||
        !upscaleLevel0(image, job.kind, job.kind != Kind::Ui, reference, w, h)) {
        // Without a readable source another external run would change nothing, so the job is
        // settled here rather than retried.
        run.count(p.failed);
        run.say("texture upscale: failed " + job.path);
        return true;
    }

    bool external = false;
    ExternalPicture result;
    Bytes file;
    // A missing file, an unreadable PNG and a picture narrower than the source (w is twice its
    // width) all count as no result.
    const bool usable = readFile(exchangeFolder(run) / "out" / exchangeName(n), file) &&
                        decodePng(file, result.rgba, result.width, result.height) && result.width > 0 &&
                        result.height > 0 && result.width >= w / 2;
    if (!usable) {
        // On the final try the code carries on with `external` false, and the built-in picture is
        // written.
        if (!final) return false;
    } else {
        const ExternalPicture fitted = fitExternalResult(result, w, h);
        std::uint64_t difference = 0, pixels = 0;
        for (std::size_t i = 0; i < reference.size(); i += 4) {
            // Colour under mostly transparent pixels is hardly seen and may differ freely, so it
            // must not decide the verdict. A picture with no pixel left to compare is accepted.
            if (reference[i + 3] < 128) continue;
            ++pixels;
            for (std::size_t c = 0; c < 3; ++c)
                difference += static_cast<std::uint64_t>(std::abs(int(reference[i + c]) - int(fitted.rgba[i + c])));
        }
        // mean = difference / (3 pixels); compared in integers so that exactly 24 passes.
        if (pixels == 0 || difference <= kExternalTolerance * 3 * pixels) {
            // Only the three colour bytes are replaced; each pixel keeps the built-in alpha. For
            // 100 compared pixels the total difference may reach 24 * 3 * 100 = 7200 before this
            // step is refused.
            for (std::size_t i = 0; i < reference.size(); i += 4)
                std::copy_n(fitted.rgba.begin() + static_cast<std::ptrdiff_t>(i), 3,
                            reference.begin() + static_cast<std::ptrdiff_t>(i));
            external = true;
        } else {
            if (!final) return false;
            run.say("texture upscale: external result for " + job.path + " differs too much (" +
                    std::to_string(difference / (3 * pixels)) + "/255 on average), built-in used");
        }
    }

    render::Image upscaled;
    // By now `reference` holds whichever picture won, so both cases share one path. The `external`
    // flag is passed along to writeDds with the job's stamp and kind.
    if (buildUpscaled(image, reference, upscaled) &&
        writeFileAtomic(run.root, job.path, writeDds(upscaled, job.stamp, job.kind, external))) {
        run.countMade(job.path, imageBytes(image), imageBytes(upscaled));
    } else {
        run.count(p.failed);
        run.say("texture upscale: failed " + job.path);
    }
    return true;
}

// Works batch by batch: run the program, settle what can be settled, then give the rejected jobs
// one more run in which the built-in picture is the fallback.
void runExternalPass(UpscaleRun& run) {
    Progress& p = run.progress;
    // 600 jobs make batches of 256, 256 and 88. A stop request is checked between batches and
    // before a retry, not while the program runs.
    for (std::size_t first = 0; first < run.jobs.size() && !p.stop.load(); first += kExternalBatch) {
        std::vector<std::size_t> batch, rejected;
        for (std::size_t n = first; n < std::min(run.jobs.size(), first + kExternalBatch); ++n) batch.push_back(n);
        runExternal(run, batch);
        for (std::size_t n : batch)
            if (!finishExternal(run, n, false)) rejected.push_back(n);
        // After a stop request the rejected jobs are left without a written result, and the loop
        // condition then ends the pass.
        if (rejected.empty() || p.stop.load()) continue;
        run.say("texture upscale: " + std::to_string(rejected.size()) +
                " external results rejected, trying them once more");
        // This empties the exchange folder, which is fine only because all accepted results of the
        // first run have been written by now.
        runExternal(run, rejected);
        for (std::size_t n : rejected) finishExternal(run, n, true);
    }
    // Also reached after a stop, so the exchange folder doesn't outlive the pass. The error code
    // keeps a failed removal from throwing.
    std::error_code ec;
    std::filesystem::remove_all(exchangeFolder(run), ec);
}

} // namespace vesk::engine::texup
