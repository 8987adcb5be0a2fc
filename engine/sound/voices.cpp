// Voices: starting one on a clip and changing it by id.
#include "engine/sound/audio_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::audio {

namespace {

// The live or ended voice with this id, or null. Under the lock.
Voice* find(AudioState& s, int id) {
    // Use the returned pointer only while the lock is held, because update() erases ended voices
    // from the table.
    auto it = s.voices.find(id);
    return it == s.voices.end() ? nullptr : it->second.get();
}

// Ids wrap from 2147483647 to 1, which avoids signed overflow and never yields 0, the value play()
// returns for failure.
int32_t following(int32_t id) { return id >= std::numeric_limits<int32_t>::max() || id < 1 ? 1 : id + 1; }

} // namespace

int32_t takeVoiceId(AudioState& s) {
    // The table never holds anywhere near 2^31 voices, so a free id comes soon.
    int32_t id = s.nextVoiceId < 1 ? 1 : s.nextVoiceId;
    while (s.voices.count(id)) id = following(id);
    // The search resumes after the id just given, so an ended voice's id is not reused at once and
    // a stale id is unlikely to hit a new voice.
    s.nextVoiceId = following(id);
    return id;
}

int play(const std::shared_ptr<Clip>& clip, const VoiceParams& params) {
    AudioState& s = audioState();
    const int32_t group = static_cast<int32_t>(params.group);
    if (!s.running || !clip || group < 0 || group > 3) return 0;
    auto v = std::make_unique<Voice>();
    v->clip = clip;
    v->loop = params.loop;
    if (clip->stream) {
        // The stream is opened before the lock is taken. The voice is not in the table yet, so the
        // mixer cannot reach it and is not held up by the decoder.
        if (!openStream(*v, params.start)) return 0;
        v->cursor = static_cast<double>(v->stream.bufferStart);
    } else {
        if (clip->samples.empty()) return 0;
        // Seconds become source frames: 1.5 s at 48000 Hz is frame 72000. An offset past the end
        // is cut to the clip's length.
        const double start = params.start * clip->sampleRate;
        // NaN or a negative offset starts at the beginning.
        v->cursor = start > 0 ? std::min(static_cast<double>(clip->frames), start) : 0.0;
    }
    v->volume = params.volume;
    v->pitch = params.pitch;
    v->paused = params.paused;
    v->positional = params.positional;
    v->relative = params.relative;
    v->position = params.position;
    v->velocity = params.velocity;
    v->minDistance = params.minDistance;
    v->maxDistance = params.maxDistance;
    v->group = group;
    std::lock_guard<std::mutex> g(s.lock);
    // Gains are computed before the voice enters the table, so the mixer never sees it with the
    // default zero targets.
    computeGains(s, *v);
    v->id = takeVoiceId(s);
    // Read before the move below, which leaves v empty.
    const int id = v->id;
    s.voices[id] = std::move(v);
    return id;
}

bool isPlaying(int id) {
    AudioState& s = audioState();
    std::lock_guard<std::mutex> g(s.lock);
    const Voice* v = find(s, id);
    return v && v->live();
}

void stop(int id) {
    AudioState& s = audioState();
    std::lock_guard<std::mutex> g(s.lock);
    // Only marks the voice. isPlaying() is false from here on, and the next update() with audio
    // running removes it.
    if (Voice* v = find(s, id)) v->stopped = true;
}

void setPaused(int id, bool paused) {
    AudioState& s = audioState();
    std::lock_guard<std::mutex> g(s.lock);
    if (Voice* v = find(s, id)) v->paused = paused;
}

void setVolume(int id, float volume) {
    AudioState& s = audioState();
    std::lock_guard<std::mutex> g(s.lock);
    if (Voice* v = find(s, id)) {
        v->volume = volume;
        computeGains(s, *v);
    }
}

void setPitch(int id, float pitch) {
    AudioState& s = audioState();
    std::lock_guard<std::mutex> g(s.lock);
    if (Voice* v = find(s, id)) {
        v->pitch = pitch;
        computeGains(s, *v);
    }
}

void setLooping(int id, bool loop) {
    AudioState& s = audioState();
    std::lock_guard<std::mutex> g(s.lock);
    if (Voice* v = find(s, id)) v->loop = loop;
}

// Does not recompute gains, unlike setVolume and setPitch; the new placement reaches them at the
// next computation, such as the one in update(). The voice's positional flag stays as play() set
// it.
void set3D(int id, bool relative, const float* position, const float* velocity, float minDistance,
           float maxDistance) {
    AudioState& s = audioState();
    std::lock_guard<std::mutex> g(s.lock);
    Voice* v = find(s, id);
    if (!v) return;
    v->relative = relative;
    std::copy(position, position + 3, v->position.begin());
    std::copy(velocity, velocity + 3, v->velocity.begin());
    v->minDistance = minDistance;
    v->maxDistance = maxDistance;
}

double positionSeconds(int id) {
    AudioState& s = audioState();
    std::lock_guard<std::mutex> g(s.lock);
    const Voice* v = find(s, id);
    // Without a sample rate the division at the end has no meaning, so the result is 0, as for an
    // unknown id.
    if (!v || v->clip->sampleRate == 0) return 0.0;
    double cursor = v->cursor;
    // A looping stream's cursor keeps growing, so it is wrapped to the clip: cursor 120000 in a
    // clip of 48000 frames at 48000 Hz becomes 24000, or 0.5 s. A length of 0 is left unwrapped,
    // since fmod by zero gives NaN.
    if (v->clip->frames != 0) cursor = std::fmod(cursor, static_cast<double>(v->clip->frames));
    return cursor / v->clip->sampleRate;
}

} // namespace vesk::audio
