// Textures of the display: device textures of script texture objects, loaded on first use or
// decoded in parallel batches, and the offscreen targets the GUI draws into.
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "engine/runtime/host.h"
#include "engine/runtime/settings.h"
#include "engine/frame/texture_decode.h"
#include "script/vm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <system_error>

namespace vesk::engine {

namespace {

constexpr size_t kBatchSize = 64;  // bounds the decoded images waiting for upload
constexpr int kMaxWorkers = 8;

// An empty name, or one starting with '<', stands for no file: texture() answers those with the
// shared blank and uploadBatches leaves them out.
bool namesFile(const std::u16string& name) { return !name.empty() && name[0] != u'<'; }

int64_t imageBytes(const render::Image& image) {
    int64_t sum = 0;
    for (const Bytes& level : image.levels) sum += static_cast<int64_t>(level.size());
    return sum;
}

} // namespace

std::thread startThread(std::function<void()> work) { return std::thread(std::move(work)); }

// Decodes all records before returning. Workers share an atomic index and are joined at the end,
// so the records and the captured references need to live only as long as the call. With keepBytes
// the raw file stays in the record, which loadTextureImage needs for its cache lookup.
void decodeBatch(const Vfs& vfs, std::vector<DecodedImage*>& records, int workers, bool keepBytes,
                 const ThreadStarter& start) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (;;) {
            // With 3 records and 2 workers the indices 0, 1 and 2 go out once each, and each
            // worker stops on the first index past the end.
            const size_t i = next.fetch_add(1);
            if (i >= records.size()) return;
            DecodedImage& r = *records[i];
            r.read = vfs.read(r.name, r.bytes);
            r.decoded = r.read && render::parseDds(r.bytes, r.image, &r.error);
            // Swapping with an empty temporary gives the memory back now; clear() would keep the
            // capacity until the whole batch is gone.
            if (!keepBytes) Bytes().swap(r.bytes);
        }
    };
    // Zero or negative workers still give one thread, and an empty list starts none.
    const size_t count = std::min(records.size(), static_cast<size_t>(std::max(workers, 1)));
    std::vector<std::thread> threads;
    // Reserved up front so that push_back cannot run out of memory while threads run: unwinding
    // past a joinable std::thread ends the program.
    threads.reserve(count);
    bool refused = false;
    for (size_t i = 0; i < count && !refused; ++i) {
        try {
            threads.push_back(start(work));
        } catch (const std::system_error&) {
            refused = true;
        }
    }
    // Whatever no thread took is decoded here; the index hands each record out once.
    if (refused) work();
    for (std::thread& t : threads) t.join();
}

// Returns the device id, making the texture on first use and keeping it in deviceTexture, so later
// calls end at the first line. A file that cannot be loaded yields the default texture's id, or 0
// when that is unavailable too. The failed flag limits the warning to one per object.
uint32_t Display::texture(script::VM& vm, TextureObj* t) {
    if (t->deviceTexture != 0) return t->deviceTexture;
    if (t->isRenderTarget) {
        const render::RenderTarget* target = renderTarget(t, 0, 0);
        return target ? target->color : 0;
    }
    if (!namesFile(t->name)) {
        if (blankTexture == 0) {
            // One transparent texel serves every texture without a file; it is made when first
            // asked for.
            const uint8_t clear[4] = {0, 0, 0, 0};
            blankTexture = renderer2d.createTextureBGRA(clear, 1, 1);
        }
        return blankTexture;
    }
    render::Image image;
    std::string reason;
    if (loadTextureImage(vm, t, image, &reason)) {
        renderer2d.setAnisotropy(settingNumber(vm, u"anisotropy", 0.0f));
        const uint32_t id = renderer2d.createTexture(image, 0);
        t->deviceTexture = id;
        textureBytes[id] = imageBytes(image);
        t->isCube = image.cube;
        return id;
    }
    if (!t->failed) {
        logWrite(LogLevel::Warn, formatString("Invalid texture file: '%s' (%s)", utf16ToUtf8(t->name).c_str(),
                                              reason.c_str()));
        t->failed = true;
    }
    script::Ref<TextureObj> fallback = getTexture(vm, u"textures/default.dds");
    // Without these checks a broken default texture would fall back to itself without end.
    if (fallback && fallback.get() != t && !fallback->failed) return texture(vm, fallback.get());
    return 0;
}

// Takes the image from a pending decoded record if there is one, else from the file. On both paths
// a cached upscaled copy is tried before the original. The upscaled flag is cleared first, so
// afterwards it tells which of the two this load delivered.
bool Display::loadTextureImage(script::VM& vm, TextureObj* t, render::Image& image, std::string* error) {
    const std::string name = utf16ToUtf8(t->name);
    t->upscaled = false;
    const std::filesystem::path& data = host().dataFolder;
    auto tryCache = [&](ByteView bytes) {
        if (!upscaleOn || data.empty()) return false;
        if (!upscaleBackend->loadCached(texup::cacheRoot(data), name, bytes, image)) return false;
        t->upscaled = true;
        return true;
    };
    auto pending = pendingImages.find(t);
    if (pending != pendingImages.end()) {
        DecodedImage& r = pending->second;
        // The record has bytes only if they were kept during decoding, which uploadTextures asks
        // for while upscaling is on.
        if (r.read && !r.bytes.empty() && tryCache(r.bytes)) return true;
        if (r.decoded) {
            // Moved out, so a record serves a single load; uploadTextures erases it right
            // afterwards.
            image = std::move(r.image);
            return true;
        }
        if (error) *error = r.error;
        return false;
    }
    Bytes bytes;
    // A failed read leaves the error text untouched, so the caller's reason stays empty.
    if (!vm.vfs.read(name, bytes)) return false;
    if (tryCache(bytes)) return true;
    return render::parseDds(bytes, image, error);
}

// Keeps the order of first appearance and fills each batch before opening the next: 150 distinct
// textures give batches of 64, 64 and 22.
std::vector<std::vector<TextureObj*>> uploadBatches(const std::vector<TextureObj*>& list) {
    std::vector<std::vector<TextureObj*>> batches;
    std::set<TextureObj*> seen;
    for (TextureObj* t : list) {
        if (!t || t->deviceTexture != 0 || t->isRenderTarget || !namesFile(t->name)) continue;
        // A texture listed twice is taken once, so its file is not decoded a second time.
        if (!seen.insert(t).second) continue;
        if (batches.empty() || batches.back().size() == kBatchSize) batches.emplace_back();
        batches.back().push_back(t);
    }
    return batches;
}

// Only reading and decoding run on workers. The device textures are made on the calling thread,
// through texture(), so fallback and bookkeeping are the same as for a single load.
void Display::uploadTextures(script::VM& vm, const std::vector<TextureObj*>& list) {
    const auto t0 = std::chrono::steady_clock::now();
    const unsigned hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; that means one worker. Sixteen
    // hardware threads are cut to 8.
    const int workers = std::min(hardware == 0 ? 1 : static_cast<int>(hardware), kMaxWorkers);
    size_t count = 0;
    for (const std::vector<TextureObj*>& batch : uploadBatches(list)) {
        std::vector<DecodedImage> records(batch.size());
        std::vector<DecodedImage*> pointers;
        for (size_t i = 0; i < batch.size(); ++i) {
            // The records vector already has its final size, so the addresses collected here stay
            // valid.
            records[i].name = utf16ToUtf8(batch[i]->name);
            pointers.push_back(&records[i]);
        }
        decodeBatch(vm.vfs, pointers, workers, upscaleOn);
        for (size_t i = 0; i < batch.size(); ++i) {
            TextureObj* t = batch[i];
            // The entry exists just for the call below, which finds it in loadTextureImage instead
            // of reading the file again.
            pendingImages[t] = std::move(records[i]);
            texture(vm, t);
            pendingImages.erase(t);
        }
        count += batch.size();
    }
    if (count > 0) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        logWrite(LogLevel::Info,
                 formatString("textures: %zu decoded on worker threads and uploaded in %.0f ms", count, ms));
    }
}

// Returns a target at least as large as asked, or null if its framebuffer could not be made.
// Targets only grow.
render::RenderTarget* Display::renderTarget(TextureObj* t, int minWidth, int minHeight) {
    auto wanted = [this](int32_t logical, int minimum) {
        // With a scale of 1.25 a logical width of 101 becomes 126.25 and is rounded up to 127,
        // unless the minimum is larger.
        const double scaled = std::ceil(double(uiScale) * double(logical));
        const double size = std::max(scaled, double(minimum));
        return static_cast<int>(std::clamp(size, 1.0, 8192.0));
    };
    int width = wanted(t->width, minWidth), height = wanted(t->height, minHeight);
    auto found = guiTargets.find(t);
    if (found != guiTargets.end()) {
        render::RenderTarget& existing = found->second;
        // A zero framebuffer marks an earlier failure, which is not tried again.
        if (existing.framebuffer == 0) return nullptr;
        if (existing.width >= width && existing.height >= height) return &existing;
        // Each side keeps its larger value: a 200x100 target asked for 100x300 becomes 200x300, so
        // callers with different shapes do not rebuild it in turns.
        width = std::max(width, existing.width);
        height = std::max(height, existing.height);
        renderer3d.destroyTarget(existing);
        existing = render::RenderTarget();
    } else {
        found = guiTargets.emplace(t, render::RenderTarget()).first;
    }
    render::RenderTarget& target = found->second;
    if (renderer3d.makeTarget(target, width, height, render::TargetFormat::Rgba8, true, false)) {
        // From here on texture() returns the colour texture directly.
        t->deviceTexture = target.color;
        return &target;
    }
    logWrite(LogLevel::Error, formatString("render target %dx%d: framebuffer incomplete", width, height));
    target.framebuffer = 0;
    return nullptr;
}

} // namespace vesk::engine
