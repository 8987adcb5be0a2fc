// .animation reader on arbitrary bytes, then every track sampled at a few times.
#include "render/model_files.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Feeds the input to loadAnimation through a callback that hands back the same bytes whatever name
// it is asked for, and aborts if a refusal leaves the error text empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    auto read = [&](const std::string&, std::vector<uint8_t>& bytes) {
        bytes = file;
        return true;
    };
    vesk::render::AnimationData a;
    std::string error;
    if (!vesk::render::loadAnimation("a.animation", read, a, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    // Times before the start, on it, inside, at the end and far past it: a duration of 2 gives -1,
    // 0, 0.74, 2, 10 and 1e30.
    const float times[] = {-1.0f, 0.0f, a.duration * 0.37f, a.duration, a.duration * 5.0f, 1e30f};
    for (const vesk::render::AnimTrack& track : a.tracks)
        for (float time : times)
            for (bool clamp : {false, true}) {
                vesk::render::Vec3 t, s;
                vesk::render::Quat q;
                vesk::render::sampleTrack(track, a.duration, time, clamp, t, s, q);
            }
    return 0;
}
