// The generation run of the texture-upscale cache: the work list, the material roles, the
// workers sharing one pass over the list, the external pass and the completion file.
#include "core/folder_below.h"
#include "core/vfs.h"
#include "engine/night/upscale_run.h"

#include <chrono>
#include <set>
#include <system_error>
#include <thread>

namespace vesk::engine::texup {

namespace {

bool endsWithDdsAnyCase(const std::string& path) {
    if (path.size() < 4) return false;
    static constexpr char kDds[] = ".dds";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = path[path.size() - 4 + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kDds[i]) return false;
    }
    return true;
}

// Listed names first (present in the index, each once, under the prefix), then every ".dds" of
// the index in key order that is not taken yet.
std::vector<std::string> upscaleWorkList(const Vfs& vfs, const GenerateOptions& options) {
    std::vector<std::string> work;
    std::set<std::string, std::less<>> taken;
    for (const std::string& name : options.explicitList) {
        if (!name.starts_with(options.onlyPrefix) || !vfs.index.contains(name)) continue;
        if (taken.insert(name).second) work.push_back(name);
    }
    for (const auto& [key, record] : vfs.index) {
        if (!endsWithDdsAnyCase(key) || !key.starts_with(options.onlyPrefix) || taken.contains(key)) continue;
        work.push_back(key);
    }
    return work;
}

// True when the first bytes of the cache file show a copy of exactly these source bytes (and,
// when the external upscaler is due, one that it made).
bool cachedCopyCurrent(const std::filesystem::path& file, std::uint64_t stamp, bool external) {
    Bytes head;
    std::uint64_t stored = 0;
    bool madeOutside = false;
    if (file.empty() || !readFile(file, head, kCacheHeaderSize) || !readStamp(head, stored, &madeOutside)) return false;
    return stored == stamp && (!external || madeOutside);
}

void upscaleWorker(UpscaleRun& run) {
    Progress& p = run.progress;
    const GenerateOptions& o = run.options;
    while (!p.stop.load()) {
        const std::size_t i = run.next.fetch_add(1);
        if (i >= run.work.size()) return;
        const std::string& path = run.work[i];

        Bytes bytes;
        render::Image image;
        if (!run.readSource(path, bytes) || !render::parseDds(bytes, image, nullptr)) {
            run.count(p.skipped);
            continue;
        }
        const Kind kind = classify(path, run.roles, image, o.includeUi);
        if (kind == Kind::Skip) {
            run.count(p.skipped);
            continue;
        }
        const std::uint64_t stamp = sourceStamp(bytes);
        const bool external = !o.externalCommand.empty() &&
                              (kind == Kind::Ui || ((kind == Kind::Colour || kind == Kind::AlphaTested) && !o.externalUiOnly));
        if (!o.force && cachedCopyCurrent(cacheFile(run.root, path), stamp, external)) {
            run.count(p.upToDate);
            continue;
        }
        if (external) {
            std::lock_guard<std::mutex> lock(run.jobLock);
            run.jobs.push_back({path, stamp, kind});
            continue;
        }

        Bytes rgba;
        int w = 0, h = 0;
        render::Image upscaled;
        bool ok = upscaleLevel0(image, kind, kind != Kind::Ui, rgba, w, h) && buildUpscaled(image, rgba, upscaled);
        ok = ok && writeFileAtomic(run.root, path, writeDds(upscaled, stamp, kind, false));
        if (ok) {
            run.countMade(path, imageBytes(image), imageBytes(upscaled));
        } else {
            run.count(p.failed);
            run.say("texture upscale: failed " + path);
        }
    }
}

// The completion file through a temporary file, like every cache file.
void writeCompletionFile(UpscaleRun& run, const std::string& signature) {
    const std::int32_t count = run.progress.made.load() + run.progress.upToDate.load();
    const std::string text = signature + "\n" + std::to_string(count) + " textures\n";
    if (!writeFileAtomic(run.root, "complete.txt", ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
        run.say("texture upscale: cannot write " + (run.root / "complete.txt").string());
}

} // namespace

bool UpscaleRun::readSource(const std::string& path, Bytes& out) {
    std::lock_guard<std::mutex> lock(readLock);
    return vfs.read(path, out);
}

void UpscaleRun::say(const std::string& text) {
    if (!log) return;
    std::lock_guard<std::mutex> lock(logLock);
    log(text);
}

void UpscaleRun::count(std::atomic<std::int32_t>& outcome) {
    std::lock_guard<std::mutex> lock(progress.lock);
    outcome.fetch_add(1);
    progress.processed.fetch_add(1);
}

void UpscaleRun::countMade(const std::string& path, std::uint64_t before, std::uint64_t after) {
    std::lock_guard<std::mutex> lock(progress.lock);
    progress.bytesBefore.fetch_add(before);
    progress.bytesAfter.fetch_add(after);
    progress.finished.push_back(path);
    progress.made.fetch_add(1);
    progress.processed.fetch_add(1);
}

std::uint64_t imageBytes(const render::Image& image) {
    std::uint64_t sum = 0;
    for (const Bytes& level : image.levels) sum += level.size();
    return sum;
}

int workerCount(std::int32_t requested, unsigned hardwareThreads) {
    if (requested >= 1) return requested;
    if (hardwareThreads < 3) return 1;
    return static_cast<int>(hardwareThreads - 1);
}

bool generate(const Vfs& vfs, const std::filesystem::path& root, const GenerateOptions& options, Progress& progress,
              const std::function<void(const std::string&)>& log) {
    UpscaleRun run(vfs, root, options, progress, log);
    // Writes of an earlier run that was killed leave their temporary files behind.
    removeStaleTemporaries(root);
    const std::string signature = installSignature(vfs);
    run.work = upscaleWorkList(vfs, options);
    progress.total.store(static_cast<std::int32_t>(run.work.size()));
    run.say("texture upscale: " + std::to_string(run.work.size()) + " textures, scanning materials");

    const auto scanStart = std::chrono::steady_clock::now();
    const render::ModelFileReader reader = [&run](const std::string& path, std::vector<std::uint8_t>& bytes) {
        return run.readSource(path, bytes);
    };
    run.roles = scanRoles(vfs, reader, &progress.stop);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - scanStart).count();
    run.say("texture upscale: " + std::to_string(run.roles.size()) + " material textures (" + std::to_string(ms) +
            " ms)");

    const int workers = workerCount(options.workers, std::thread::hardware_concurrency());
    {
        std::vector<std::thread> threads;
        // A worker count beyond what the system can start runs with the threads it got (a
        // count from the command line is not trusted to fit).
        try {
            for (int i = 0; i < workers; ++i) threads.emplace_back(upscaleWorker, std::ref(run));
        } catch (const std::system_error&) {
        }
        if (threads.empty()) upscaleWorker(run);
        for (std::thread& t : threads) t.join();
    }

    if (!run.jobs.empty() && !progress.stop.load()) runExternalPass(run);
    if (!progress.stop.load() && options.onlyPrefix.empty() && options.writeCompletion)
        writeCompletionFile(run, signature);
    const bool ok = progress.failed.load() == 0;
    progress.done.store(true);
    return ok;
}

} // namespace vesk::engine::texup
