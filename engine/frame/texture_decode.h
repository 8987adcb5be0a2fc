#pragma once
// The decode step of a texture upload, apart from the display so that tests can drive it with
// a thread starter that fails.
#include "engine/display.h"

#include <functional>
#include <thread>
#include <vector>

namespace vesk {
class Vfs;
}

namespace vesk::engine {

// The textures of `list` an upload must load, each once, in list order, cut into batches of at
// most 64: not null, no device texture yet, not a render target, naming a file.
std::vector<std::vector<TextureObj*>> uploadBatches(const std::vector<TextureObj*>& list);

// Starts a thread running `work`; throws std::system_error when the system refuses.
using ThreadStarter = std::function<std::thread(std::function<void()> work)>;
std::thread startThread(std::function<void()> work);

// Reads and decodes every record (its `name` set) on up to `workers` threads sharing one atomic
// index. Threads that cannot be started leave their share to the calling thread, which then
// decodes alongside the ones that did start. The file bytes are kept only when `keepBytes`.
void decodeBatch(const Vfs& vfs, std::vector<DecodedImage*>& records, int workers, bool keepBytes,
                 const ThreadStarter& start = startThread);

} // namespace vesk::engine
