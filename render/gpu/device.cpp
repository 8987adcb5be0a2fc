/*
 * Holds the one installed device and the base behaviour of the optional device calls. Most of
 * these defaults do nothing or report a feature as absent, so a backend overrides just what it
 * supports and callers need no null checks per feature. The exception is the program queue:
 * queueProgram builds at once and stores the result, and finishProgram hands it out later by
 * ticket, so callers can use the same two steps with a backend that builds in the background.
 */
#include "render/gpu/device.h"

namespace vesk::render::gpu {

namespace {

// The installed device. Destroyed at process exit when still installed.
std::unique_ptr<Device> gInstalled;

} // namespace

// The pointer is borrowed; it dangles once setDevice replaces the device, so fetch it again after
// a switch.
Device* dev() { return gInstalled.get(); }

void setDevice(std::unique_ptr<Device> device) {
    // The old device dies only after the new one is in place, so its destructor never
    // sees an empty slot or itself installed.
    std::unique_ptr<Device> old = std::move(gInstalled);
    gInstalled = std::move(device);
    old.reset();
}

bool hasDevice() { return gInstalled != nullptr; }

Device::~Device() = default;

void Device::reuseTexture(unsigned, int) {}
int Device::videoMemoryUsedMB() { return 0; }

// The least every OpenGL 3 and Vulkan implementation accepts.
int Device::maxTextureSize() { return 4096; }

bool Device::supportsMultipleTargets() { return false; }
bool Device::attachColorTargets(unsigned, unsigned) { return false; }
void Device::blitAttachment(unsigned, unsigned, int, int) {}
void Device::clearAttachment(unsigned) {}
void Device::attachmentColorMask(bool) {}

unsigned Device::queueProgram(const std::string& vertexSource, const std::string& fragmentSource,
                              const AttributeBindings& bindings) {
    // A failed build is queued too, with program 0 and its log, and so the caller learns of the
    // failure from finishProgram.
    QueuedProgram entry;
    entry.program = buildProgram(vertexSource, fragmentSource, bindings, &entry.log);
    queue_.push_back(std::move(entry));
    // The size is taken after the push, so the first ticket is 1 and 0 stays free to mean none.
    return static_cast<unsigned>(ticketBase_ + static_cast<int>(queue_.size()));
}

unsigned Device::finishProgram(unsigned pending, std::string* log) {
    // A ticket names queue position ticket - base - 1; one outside the queue, or one already
    // finished, has no program.
    const int64_t position = static_cast<int64_t>(pending) - ticketBase_ - 1;
    if (position < 0 || position >= static_cast<int64_t>(queue_.size())) return 0;
    QueuedProgram& entry = queue_[static_cast<size_t>(position)];
    if (entry.taken) return 0;
    if (entry.program == 0 && log) *log = entry.log;
    entry.taken = true;
    // Read before the erase below, which may destroy the entry that the reference points to.
    const unsigned program = entry.program;
    // Only the finished run at the front is removed, so waiting entries keep their tickets. With
    // tickets 1, 2 and 3, finishing 2 first removes nothing; finishing 1 then drops two entries
    // and sets the base to 2, and ticket 3 is found at 3 - 2 - 1 = 0.
    size_t done = 0;
    while (done < queue_.size() && queue_[done].taken) ++done;
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(done));
    ticketBase_ += static_cast<int>(done);
    return program;
}

void Device::setProgramCache(const std::filesystem::path&) {}

double Device::gpuFrameMs() { return -1.0; }

unsigned Device::attachPopout(platform::Window*) { return 0; }
void Device::detachPopout(unsigned) {}
void Device::presentPopout(unsigned, unsigned, int, int) {}

bool Device::frameQueryState(void**) { return false; }
int Device::reservedQueryA() { return 0; }
void Device::finish() {}
int Device::reservedQueryB() { return 0; }
void Device::signalFence(unsigned, uint64_t) {}
void Device::waitFence(unsigned, uint64_t) {}
void Device::destroyFence(unsigned) {}
void Device::resetBindings() {}

void Device::savePipelineCache() {}
int Device::pipelinesMade() { return 0; }
double Device::pipelineMs() { return 0.0; }
bool Device::canCollectPipelines() { return false; }
void Device::beginPipelineCollect() {}
void Device::endPipelineCollect() {}
void Device::setAsyncPipelines(bool) {}

bool Device::rayQueries() { return false; }
unsigned Device::createBlas(unsigned, int, int, unsigned, const IndexRange*, int) { return 0; }
void Device::destroyBlas(unsigned) {}
void Device::buildScene(const Instance*, int) {}
bool Device::rayReflections() { return false; }

void Device::setHdr(bool, float, float) {}
bool Device::hdrActive() { return false; }
bool Device::hdrAvailable() { return false; }
bool Device::fsrAvailable() { return false; }
bool Device::fsrUpscale(const FsrRequest&) { return false; }
bool Device::frameGenActive() { return false; }
void Device::setFrameGen(bool) {}
void Device::setFrameGenSource(int) {}
// Zero offsets leave the camera unshifted, so callers can add them without asking whether
// upscaling exists.
void Device::fsrJitter(unsigned, unsigned, unsigned, float* x, float* y) {
    if (x) *x = 0.0f;
    if (y) *y = 0.0f;
}

} // namespace vesk::render::gpu
