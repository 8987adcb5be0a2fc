// Sound file bytes into loadClip, decoded whole and as a looping stream read past its end.
#include "engine/sound/audio.h"
#include "engine/sound/voice.h"

#include <cstddef>
#include <cstdint>

// Loads the same bytes twice, first to check the sample count, then as a stream whose frames are
// read in order through a looping voice until a read fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesk::audio;
    std::vector<uint8_t> bytes(data, data + size);
    std::string error;
    std::shared_ptr<Clip> clip = loadClip(bytes, false, &error);
    // Samples are counted per channel: 2 channels of 100 frames make 200.
    if (clip && clip->samples.size() != size_t{clip->channels} * clip->frames) __builtin_trap();

    Voice voice;
    voice.clip = loadClip(std::move(bytes), true, &error);
    if (!voice.clip || !openStream(voice, 0)) return 0;
    voice.loop = true;
    // A clip that states 0 frames is read as if it had 5000, so 5010 reads are tried; the 20000
    // cap bounds long clips.
    const uint64_t length = voice.clip->frames ? voice.clip->frames : 5000;
    float out[2];
    for (uint64_t i = 0; i < length + 10 && i < 20000; ++i) {
        if (!readStreamFrame(voice, i, out)) break;
    }
    return 0;
}
