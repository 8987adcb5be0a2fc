// Upscaled textures: switching them on and off, the cache job's thread and swapping newly made
// textures in a few per frame.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "engine/runtime/host.h"
#include "engine/runtime/settings.h"
#include "script/vm.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace vesk::engine {

namespace {

constexpr int kSwapsPerFrame = 6;  // bounds the per-frame cost of re-uploads
// The finished list is shared with the cache thread under a lock, so it is not collected every
// frame.
constexpr auto kPollInterval = std::chrono::milliseconds(500);

// Picks file textures that are already on the device. One not yet loaded needs no swap, since its
// first load looks in the cache itself.
bool eligible(const TextureObj* t) {
    return t->deviceTexture != 0 && !t->isRenderTarget && !t->isCube && !t->failed && t->pixels.empty() &&
           !t->name.empty() && t->name[0] != u'<';
}


// Handed to the thread by value. The job pointer stays valid because UpscaleJob's destructor joins
// the thread before the job goes.
struct CacheThreadArgs {
    UpscaleJob* job = nullptr;
    texup::Backend* backend = nullptr;
    std::filesystem::path root;
    std::filesystem::path gameRoot;
    bool addons = false;
    texup::GenerateOptions options;
};

void cacheThread(CacheThreadArgs args) {
    // A file system of its own: the engine's is never touched off the main thread.
    auto vfs = std::make_unique<Vfs>();
    vfs->gameRoot = args.gameRoot;
    vfs->looseGameFiles = args.addons;
    vfs->rescan();
    texup::Progress& p = args.job->progress;
    // Taken from the file system scanned just above. If the cache counts as complete for it, done
    // is set at once and nothing is generated.
    const std::string signature = args.backend->installSignature(*vfs);
    if (args.backend->cacheComplete(args.root, signature)) {
        p.done.store(true);
        return;
    }
    logWrite(LogLevel::Info, formatString("upscaled textures: making the cache in %s", args.root.string().c_str()));
    args.backend->generate(*vfs, args.root, args.options, p,
                           [](const std::string& text) { logWrite(LogLevel::Info, text); });
    logWrite(LogLevel::Info, formatString("upscaled textures: %d made, %d up to date, %d skipped, %d failed%s",
                                          p.made.load(), p.upToDate.load(), p.skipped.load(), p.failed.load(),
                                          p.stop.load() ? " (stopped)" : ""));
}

} // namespace

// Asks the thread to stop before waiting for it. Destroying a job therefore blocks until its
// thread has ended.
UpscaleJob::~UpscaleJob() {
    progress.stop.exchange(true);
    if (thread.joinable()) thread.join();
}

// Loads the image again and uploads it under the texture's existing device id, so ids held
// elsewhere stay good. Returns whether a new image was uploaded.
bool Display::reloadTexture(script::VM& vm, TextureObj* t, bool wantUpscaled) {
    render::Image image;
    if (!loadTextureImage(vm, t, image, nullptr)) return false;
    // The load found only the original, which the device already holds, so there is nothing to
    // upload.
    if (wantUpscaled && !t->upscaled) return false;
    renderer2d.createTexture(image, t->deviceTexture);
    int64_t bytes = 0;
    for (const Bytes& level : image.levels) bytes += static_cast<int64_t>(level.size());
    textureBytes[t->deviceTexture] = bytes;
    return true;
}

// Acts on a change of the setting by swapping all affected textures at once and replacing the job.
// Without a change it collects what the cache thread finished and swaps a few textures per call.
void Display::syncTextureUpscale(script::VM& vm) {
    const HostState& h = host();
    bool want = settingNumber(vm, u"veskTextureUpscale", 0.0f) != 0.0f;
    // The variable overrides the setting; atoi gives 0 for text that is not a number, which means
    // off.
    if (const char* forced = envVar("VESK_TEXTURE_UPSCALE")) want = std::atoi(forced) != 0;
    if (h.dataFolder.empty()) want = false;

    if (want != upscaleOn) {
        // Must be set before the reloads, because loadTextureImage reads it to decide whether to
        // try the cache.
        upscaleOn = want;
        const auto t0 = std::chrono::steady_clock::now();
        int swapped = 0;
        std::vector<TextureObj*> candidates;
        forEachTexture([&](TextureObj* t) {
            // Switching off concerns only textures that hold an upscaled image now.
            if (eligible(t) && (want || t->upscaled)) candidates.push_back(t);
        });
        for (TextureObj* t : candidates)
            if (reloadTexture(vm, t, want)) ++swapped;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        logWrite(LogLevel::Info, formatString("upscaled textures %s: %d textures swapped in %.0f ms",
                                              want ? "on" : "off", swapped, ms));
        // Waits for the previous cache thread to end, so a new one never runs beside it.
        upscaleJob.reset();
        if (want) {
            auto job = std::make_unique<UpscaleJob>();
            CacheThreadArgs args;
            args.job = job.get();
            args.backend = upscaleBackend;
            args.root = texup::cacheRoot(h.dataFolder);
            args.gameRoot = vm.vfs.gameRoot;
            args.addons = h.indexUserAddons;
            forEachTexture([&](TextureObj* t) {
                // The reloads above have just run, so what is still not upscaled here was not in
                // the cache.
                if (eligible(t) && !t->upscaled) args.options.explicitList.push_back(utf16ToUtf8(t->name));
            });
            args.options.includeUi = true;
            // Half the hardware threads, at least one: 8 give 4, while 1 or an unknown count give
            // 1.
            args.options.workers = std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
            args.options.writeCompletion = true;
            try {
                job->thread = std::thread(cacheThread, std::move(args));
            } catch (const std::system_error& e) {
                // Without its thread the job reports nothing; upscaled copies already cached
                // still load.
                logWrite(LogLevel::Warn, formatString("upscaled textures: cannot start the cache thread (%s)", e.what()));
                // With done set, the progress reads -1 and the next call drops the job, as its
                // queue is empty.
                job->progress.done.store(true);
            }
            // Moving the unique_ptr does not move the job, so the thread's pointer to it stays
            // valid.
            upscaleJob = std::move(job);
        }
        return;
    }
    if (!upscaleJob) return;
    UpscaleJob& job = *upscaleJob;
    // Read before the list is collected: names added before done was set are then in this
    // collection, and the job is not dropped with some left behind.
    const bool done = job.progress.done.load();
    const auto now = std::chrono::steady_clock::now();
    if (now - upscalePoll > kPollInterval || done) {
        upscalePoll = now;
        std::vector<std::string> finished;
        {
            std::lock_guard<std::mutex> lock(job.progress.lock);
            // Swapping keeps the lock short; the texture work happens outside it.
            finished.swap(job.progress.finished);
        }
        job.queue.insert(job.queue.end(), finished.begin(), finished.end());
    }
    // Takes names from the back, so the latest come first. Twenty names need four calls: 6, 6, 6
    // and 2.
    for (int i = 0; i < kSwapsPerFrame && !job.queue.empty(); ++i) {
        const std::string name = std::move(job.queue.back());
        job.queue.pop_back();
        TextureObj* t = textureIfLoaded(utf8ToUtf16(name));
        // Since it was queued the texture may have been released, or loaded from the cache
        // already.
        if (t && eligible(t) && !t->upscaled) reloadTexture(vm, t, true);
    }
    if (done && job.queue.empty()) upscaleJob.reset();
}

// Returns -1 when no job is at work and 0 until the total is known. The product is 64-bit so that
// large counts cannot overflow, and 300 of 300 still shows 99 until done is set.
int32_t Display::textureUpscaleProgress() const {
    if (!upscaleJob || upscaleJob->progress.done.load()) return -1;
    const int32_t total = upscaleJob->progress.total.load();
    if (total <= 0) return 0;
    const int64_t percent = int64_t(upscaleJob->progress.processed.load()) * 100 / total;
    return static_cast<int32_t>(std::min<int64_t>(percent, 99));
}

} // namespace vesk::engine
