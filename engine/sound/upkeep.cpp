// The operations on all voices at once: listener, master and group volumes, the per-frame
// upkeep that chooses the voices to mix, and the statistics.
#include "engine/sound/audio_state.h"

#include <algorithm>
#include <cmath>

namespace vesk::audio {

namespace {

// At most this many voices are mixed at once. update() ranks the unpaused live voices by gain and
// marks those past the limit virtual, so they advance without being heard and can return when
// their rank rises.
constexpr size_t kMixedVoices = 64;

// The cast turns a negative value into a huge one (-1 becomes 4294967295), so one comparison
// rejects both ends before the value indexes a four-entry array.
bool validGroup(Group g) { return static_cast<uint32_t>(g) <= 3; }

bool louder(const Voice* a, const Voice* b) { return a->gain > b->gain; }

} // namespace

void setListener(const float* position, const float* forward, const float* up, const float* velocity) {
    AudioState& s = audioState();
    std::lock_guard<std::mutex> g(s.lock);
    std::copy(position, position + 3, s.listenerPosition.begin());
    const float length = std::sqrt(forward[0] * forward[0] + forward[1] * forward[1] + forward[2] * forward[2]);
    // A forward vector of almost no length keeps the previous direction, as dividing by it would
    // give infinities or NaN. A vector of (0, 0, 2) is stored as (0, 0, 1).
    if (length > 0.000001f) {
        for (int i = 0; i < 3; ++i) s.listenerForward[i] = forward[i] / length;
    }
    std::copy(up, up + 3, s.listenerUp.begin());
    std::copy(velocity, velocity + 3, s.listenerVelocity.begin());
}

void setMasterVolume(float volume) {
    AudioState& s = audioState();
    std::lock_guard<std::mutex> g(s.lock);
    s.masterVolume = volume;
}

void setGroupVolume(Group group, float volume) {
    if (!validGroup(group)) return;
    AudioState& s = audioState();
    std::lock_guard<std::mutex> g(s.lock);
    // Clamped to 0..1: 1.5 is stored as 1 and -0.2 as 0. Existing voices are not recomputed here;
    // update() does that for the whole table.
    s.groupVolumes[static_cast<size_t>(group)] = volume >= 0.0f ? std::min(volume, 1.0f) : 0.0f; // NaN: 0
}

float groupVolume(Group group) {
    if (!validGroup(group)) return 1.0f;
    AudioState& s = audioState();
    std::lock_guard<std::mutex> g(s.lock);
    return s.groupVolumes[static_cast<size_t>(group)];
}

const char* groupName(Group group) {
    static const char* const names[] = {"effects", "ambience", "interface", "music"};
    return validGroup(group) ? names[static_cast<size_t>(group)] : "?";
}

void update() {
    AudioState& s = audioState();
    if (s.running) {
        std::vector<std::unique_ptr<Voice>> removed;
        {
            std::lock_guard<std::mutex> g(s.lock);
            s.pausedCount = 0;
            std::vector<Voice*> candidates;
            candidates.reserve(s.voices.size());
            for (auto it = s.voices.begin(); it != s.voices.end();) {
                Voice& v = *it->second;
                if (!v.live()) {
                    // The voice is moved out before its table entry is erased, so its destructor
                    // does not run while the lock is held and the mixer waits.
                    removed.push_back(std::move(it->second));
                    it = s.voices.erase(it);
                    continue;
                }
                computeGains(s, v);
                // Paused voices are counted but not ranked, so they take none of the mixed places.
                if (v.paused) ++s.pausedCount;
                else candidates.push_back(&v);
                ++it;
            }
            std::sort(candidates.begin(), candidates.end(), louder);
            s.mixedCount = s.virtualCount = 0;
            for (size_t i = 0; i < candidates.size(); ++i) {
                Voice& v = *candidates[i];
                // With 70 audible candidates the first 64 are mixed and 6 become virtual. A silent
                // voice is virtual at any rank, so 10 candidates of which 3 have zero gain give 7
                // mixed and 3 virtual.
                v.isVirtual = i >= kMixedVoices || v.gain <= 0.0f;
                ++(v.isVirtual ? s.virtualCount : s.mixedCount);
            }
        }
        removed.clear(); // closes their decoders and releases their clips, outside the lock
    }
    // Reached on every call, also while audio is not running, and after the lock has been
    // released.
    flushCapture(s);
}

Stats takeStats() {
    AudioState& s = audioState();
    std::lock_guard<std::mutex> g(s.lock);
    Stats st;
    st.voices = static_cast<uint32_t>(s.voices.size());
    // These three counts date from the last update(), while the voice total is read now, so they
    // need not add up to it.
    st.mixed = s.mixedCount;
    st.virtualVoices = s.virtualCount;
    st.paused = s.pausedCount;
    st.channels = s.outputChannels;
    if (s.framesMixed > 0) {
        const double frames = static_cast<double>(s.framesMixed);
        // Root mean square over the frames mixed since the previous call: an energy of 120 over
        // 480 frames gives 0.5. With no frames mixed the division is skipped.
        for (size_t grp = 0; grp < 4; ++grp) st.groupRms[grp] = static_cast<float>(std::sqrt(s.groupEnergy[grp] / frames));
        for (uint32_t c = 0; c < std::min<uint32_t>(s.outputChannels, 8); ++c)
            st.channelRms[c] = static_cast<float>(std::sqrt(s.channelEnergy[c] / frames));
    }
    // Clearing the sums makes each call report only its own interval, so a second caller would
    // split the figures with the first.
    s.groupEnergy.fill(0.0);
    s.channelEnergy.fill(0.0);
    s.framesMixed = 0;

    std::vector<const Voice*> placed;
    for (const auto& [id, voice] : s.voices) {
        if (voice->positional && !voice->paused && voice->live()) placed.push_back(voice.get());
    }
    std::sort(placed.begin(), placed.end(), louder);
    // Only the four loudest placed voices are reported, using the gains last computed for them.
    for (size_t i = 0; i < std::min<size_t>(placed.size(), 4); ++i) {
        const Voice& v = *placed[i];
        VoiceStat vs;
        vs.id = v.id;
        vs.group = v.group;
        vs.gain = v.gain;
        vs.x = v.right;
        vs.z = v.back;
        vs.distance = v.distance;
        for (uint32_t c = 0; c < std::min<uint32_t>(s.mixChannels, 8); ++c) vs.gains[c] = v.gains[0][c];
        vs.rate = v.step;
        st.loudest.push_back(vs);
    }
    return st;
}

} // namespace vesk::audio
