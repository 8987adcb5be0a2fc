// The device's data callback: every voice resampled into its group's bus with gain ramps and
// the optional headphone rendering, the buses metered and summed, the master volume, Lt/Rt
// encoding for Prologic and the hard limit.
#include "engine/sound/audio_state.h"

#include <algorithm>
#include <cmath>

namespace vesk::audio {

namespace {


// The hard limit; NaN gives silence.
float limit(float x) {
    // The NaN test has to come before the clamp: a NaN fails the comparisons the clamp makes, so
    // it could pass through and reach the device.
    if (std::isnan(x)) return 0.0f;
    return std::clamp(x, -1.0f, 1.0f);
}

// Samples are interleaved, so frame k begins at k * channels. A mono clip fills both slots with
// its one channel, and channels after the second are ignored. There is no bounds check: the caller
// keeps k below clip.frames.
void decodedFrame(const Clip& clip, uint64_t k, float out[2]) {
    const float* p = clip.samples.data() + k * clip.channels;
    out[0] = p[0];
    out[1] = clip.channels >= 2 ? p[1] : p[0];
}

// Makes the ramped values equal to their targets; 16 is the 2 x 8 gain table. mixVoice calls it
// before a voice's first block, so nothing ramps up from old values, and after each fully mixed
// block, so rounding in the added steps can't build up.
void startAtTargets(Voice& v) {
    std::copy(&v.gains[0][0], &v.gains[0][0] + 16, &v.currentGains[0][0]);
    std::copy(v.delays, v.delays + 2, v.currentDelays);
    std::copy(v.lowpass, v.lowpass + 2, v.currentLowpass);
}

// Frames A (at the cursor) and B (the next one); false when the voice ends here.
bool fetchFrames(Voice& v, uint64_t k, float a[2], float b[2]) {
    const Clip& clip = *v.clip;
    if (clip.stream) {
        if (!readStreamFrame(v, k, a)) return false;
        // With no next frame, A is repeated, so the interpolation holds the last sample; the voice
        // ends on the following call, when A itself can't be read.
        if (!readStreamFrame(v, k + 1, b)) std::copy(a, a + 2, b);
        return true;
    }
    const uint64_t frames = clip.frames;
    // Also protects the modulo below from a division by zero.
    if (frames == 0) return false;
    if (k >= frames) {
        if (!v.loop) return false;
        k %= frames;
    }
    decodedFrame(clip, k, a);
    uint64_t kb = k + 1;
    // With 100 frames and k = 99, kb is 100: a looping voice blends towards frame 0, which keeps
    // the seam smooth, while a voice played once repeats frame 99.
    if (kb >= frames && v.loop) kb %= frames;
    if (kb >= frames) std::copy(a, a + 2, b);
    else decodedFrame(clip, kb, b);
    return true;
}

// One ear of the headphone rendering: the delayed, low-passed mono signal.
float earSample(Voice& v, int ear, float delayRamp, float lowpassRamp) {
    v.currentDelays[ear] += delayRamp;
    v.currentLowpass[ear] += lowpassRamp;
    // The limit of 62 leaves room for the second tap at j + 1 = 63, the oldest entry of the
    // 64-sample ring. With a delay of 2.25 and writeIndex 10, j is 2 and g is 0.25, so the result
    // is 0.75 of entry 8 plus 0.25 of entry 7. Adding 64 or 63 keeps the index from going
    // negative.
    const float d = std::clamp(v.currentDelays[ear], 0.0f, 62.0f);
    const int j = static_cast<int>(d);
    const float g = d - static_cast<float>(j);
    const float y = v.delayLine[(v.writeIndex - j + 64) % 64];
    const float z = v.delayLine[(v.writeIndex - j + 63) % 64];
    // A one-pole low-pass: a coefficient of 1 lets the signal through unchanged, and smaller ones
    // follow it more slowly.
    v.filterState[ear] += (y + (z - y) * g - v.filterState[ear]) * v.currentLowpass[ear];
    return v.filterState[ear];
}

void mixVoice(const AudioState& s, Voice& v, float* bus, uint32_t frames) {
    if (!v.currentInit) {
        startAtTargets(v);
        v.currentInit = true;
    }
    const Clip& clip = *v.clip;
    // An inaudible voice with decoded samples only moves its cursor, so it comes back at the right
    // place. A stream takes the full path even when virtual, because its frames must still be read
    // in turn.
    if (v.isVirtual && !clip.stream) {
        v.cursor += static_cast<double>(v.step) * frames;
        if (clip.frames != 0 && v.cursor >= static_cast<double>(clip.frames)) {
            if (v.loop) v.cursor = std::fmod(v.cursor, static_cast<double>(clip.frames));
            else v.finished = true;
        }
        // Keeps the gains at their targets while silent, so the ramp after the voice returns
        // doesn't start from old values.
        std::copy(&v.gains[0][0], &v.gains[0][0] + 16, &v.currentGains[0][0]);
        return;
    }
    const uint32_t m = s.mixChannels;
    // frames is never zero here, since mixBlock skips the voices for an empty block.
    const float perFrame = 1.0f / static_cast<float>(frames);
    float gainRamp[2][8];
    for (int r = 0; r < 2; ++r) {
        for (uint32_t c = 0; c < 8; ++c) gainRamp[r][c] = (v.gains[r][c] - v.currentGains[r][c]) * perFrame;
    }
    float delayRamp[2], lowpassRamp[2];
    for (int e = 0; e < 2; ++e) {
        delayRamp[e] = (v.delays[e] - v.currentDelays[e]) * perFrame;
        lowpassRamp[e] = (v.lowpass[e] - v.currentLowpass[e]) * perFrame;
    }
    const bool stereoClip = clip.channels >= 2;
    const double length = static_cast<double>(clip.frames);
    for (uint32_t i = 0; i < frames; ++i) {
        // The cursor is fractional because step resamples the clip: at 10.25, k is 10 and f is
        // 0.25, giving three quarters of frame 10 and one quarter of frame 11.
        const uint64_t k = static_cast<uint64_t>(v.cursor);
        const float f = static_cast<float>(v.cursor - static_cast<double>(k));
        float a[2], b[2];
        if (!fetchFrames(v, k, a, b)) {
            v.finished = true;
            break;
        }
        for (int r = 0; r < 2; ++r) {
            for (uint32_t c = 0; c < m; ++c) v.currentGains[r][c] += gainRamp[r][c];
        }
        if (!v.isVirtual) {
            const float left = a[0] + (b[0] - a[0]) * f;
            const float right = a[1] + (b[1] - a[1]) * f;
            float* out = bus + size_t{i} * m;
            if (v.binaural) {
                // The sample is stored before the ears read the line, so a delay of 0 hears the
                // current frame. Only gain row 0, columns 0 and 1, is used in this mode.
                v.delayLine[v.writeIndex] = stereoClip ? (left + right) / 2 : left;
                for (int ear = 0; ear < 2; ++ear)
                    out[ear] += earSample(v, ear, delayRamp[ear], lowpassRamp[ear]) * v.currentGains[0][ear];
                v.writeIndex = (v.writeIndex + 1) % 64;
            } else if (v.splitStereo) {
                // Row 0 spreads the clip's left channel over the bus and row 1 its right one; the
                // branch below folds both into one signal and needs row 0 alone.
                for (uint32_t c = 0; c < m; ++c) out[c] += v.currentGains[0][c] * left + v.currentGains[1][c] * right;
            } else {
                const float x = stereoClip ? (left + right) / 2 : left;
                for (uint32_t c = 0; c < m; ++c) out[c] += v.currentGains[0][c] * x;
            }
        }
        v.cursor += v.step;
        // Streams are left out because their end shows up as a failed read in fetchFrames.
        if (!clip.stream && clip.frames != 0 && v.cursor >= length) {
            if (!v.loop) {
                v.finished = true;
                break;
            }
            // Removes whole lengths at once, so a step longer than the clip still lands inside it:
            // with length 100, 250.5 becomes 50.5.
            v.cursor -= std::floor(v.cursor / length) * length;
        }
    }
    startAtTargets(v);
}

} // namespace

// The lock is held for the whole block, so other code that takes it waits until the block is
// mixed.
void mixBlock(AudioState& s, float* out, uint32_t frames) {
    std::lock_guard<std::mutex> g(s.lock);
    const uint32_t m = s.mixChannels;
    const size_t samples = size_t{frames} * m;
    for (std::vector<float>& bus : s.groupBuses) bus.assign(samples, 0.0f);
    if (frames > 0) {
        for (auto& [id, voice] : s.voices) {
            Voice& v = *voice;
            // A skipped voice keeps its cursor, so a paused one goes on from the same frame.
            if (v.stopped || v.finished || v.paused) continue;
            mixVoice(s, v, s.groupBuses[v.group].data(), frames);
        }
    }
    const float master = std::clamp(std::isnan(s.masterVolume) ? 0.0f : s.masterVolume, 0.0f, 1.0f);
    s.mixBus.assign(samples, 0.0f);
    for (size_t grp = 0; grp < s.groupBuses.size(); ++grp) {
        const std::vector<float>& bus = s.groupBuses[grp];
        double energy = 0.0;
        for (size_t i = 0; i < samples; ++i) {
            s.mixBus[i] += bus[i];
            energy += static_cast<double>(bus[i]) * bus[i];
        }
        // The bus is measured before the master volume, hence the squared factor here; dividing by
        // m averages over the channels. The sum grows from block to block, as framesMixed does.
        s.groupEnergy[grp] += energy * master * master / m;
    }
    const uint32_t stride = s.deviceChannels;
    const uint32_t channels = s.outputChannels;
    const bool prologic = s.layout == Layout::Prologic;
    for (uint32_t i = 0; i < frames; ++i) {
        const float* mix = s.mixBus.data() + size_t{i} * m;
        float* o = out + size_t{i} * stride;
        if (prologic) {
            // Column 2 goes equally into both outputs, while columns 3 and 4 are joined and enter
            // with opposite signs, which lets a matrix decoder separate them again. This needs a
            // mix of at least five channels.
            const float surround = kHalfPower * (mix[3] + mix[4]);
            o[0] = (mix[0] + kHalfPower * mix[2] - kHalfPower * surround) * master;
            o[1] = (mix[1] + kHalfPower * mix[2] + kHalfPower * surround) * master;
        } else {
            for (uint32_t c = 0; c < channels; ++c) o[c] = mix[c] * master;
        }
        for (uint32_t c = 0; c < channels; ++c) {
            // Limiting comes before metering, so channelEnergy reflects what the device receives,
            // unlike groupEnergy, which is taken before the limit.
            o[c] = limit(o[c]);
            if (c < 8) s.channelEnergy[c] += static_cast<double>(o[c]) * o[c];
        }
        std::fill(o + channels, o + stride, 0.0f); // a device wider than the mix
    }
    s.framesMixed += frames;
}

} // namespace vesk::audio
