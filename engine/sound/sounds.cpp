/*
 * Holds the shared sound state and drives it once per frame. World sounds are started, moved and
 * stopped by voice number, and each started one is registered in the layer with its owner, so that
 * the frame step can end it when the owner is destroyed, disabled or inaudible. That step passes
 * on the group volumes, places the listener, follows changes in the audibility of script sounds
 * and world sounds, and then updates the audio backend. The helpers that read members, audibility
 * and templates serve the sound objects and the simulation's sounds too.
 */
#include "engine/sound/sounds.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/scene/camera.h"
#include "engine/runtime/settings.h"
#include "engine/sound/debug.h"
#include "engine/sound/layer.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;

// Built on the first call, so it can be used regardless of the order in which static objects are
// initialised.
SoundLayer& soundLayer() {
    static SoundLayer layer;
    return layer;
}

bool soundsEnabled() { return soundLayer().enabled; }
bool soundDebug() { return soundLayer().debug; }

// Leaves out untouched when it returns false. The position becomes valid once placeListener has
// run with a live listener object.
bool soundListener(render::Vec3& out) {
    const SoundLayer& s = soundLayer();
    if (!s.listenerValid) return false;
    out = s.listenerPosition;
    return true;
}

// Combines the flags of the object and its ancestors, so a bit survives only if the whole chain
// has it: a sound with both bits under a parent with just kEnabled yields kEnabled. A null object
// yields both bits.
uint32_t audibleMask(const Object* object) {
    uint32_t mask = Object::kEnabled | Object::kAudible;
    for (const Object* o = object; o && mask != 0; o = o->parent) mask &= o->flags;
    return mask;
}

namespace {

bool enabledAndAudible(const Object* object) {
    return audibleMask(object) == (Object::kEnabled | Object::kAudible);
}

std::array<float, 3> toArray(const render::Vec3& v) { return {v.x, v.y, v.z}; }

} // namespace

// A missing member gives an undefined value. A stored reference is followed one step, so callers
// see the value and not the reference.
Value soundMember(Object* object, std::u16string_view name) {
    const Value* slot = storedSlot(object, name);
    if (!slot) return Value();
    return slot->is(Tag::Reference) ? slot->got() : *slot;
}

// The result says whether the member is defined, not whether it is a vector: a number gives true
// with a zero vector. out is overwritten even on failure, so a caller that wants to keep a default
// must pass a separate variable.
bool soundMemberVector(Object* object, std::u16string_view name, render::Vec3& out) {
    const Value v = soundMember(object, name);
    out = v.is(Tag::Vector) ? render::Vec3{v.component(0), v.component(1), v.component(2)} : render::Vec3{};
    return !v.isUndefined();
}

// Only the forward slash separates: "sounds/horn.ogg" becomes "horn.ogg", and a path without one
// is returned whole.
std::string soundFileName(const std::u16string& path) {
    const size_t slash = path.rfind(u'/');
    return utf16ToUtf8(slash == std::u16string::npos ? std::u16string_view(path)
                                                      : std::u16string_view(path).substr(slash + 1));
}

// A debugging filter: with the variable set to "horn", names without that text, compared with
// case, get gain 0. Muted sounds still start and take up voices. Script sounds pass their full
// path and world sounds only the file name, so a folder name matches the former alone.
float audioOnlyGain(const std::string& name) {
    const char* only = envVar("VESK_AUDIO_ONLY");
    if (!only || !*only) return 1.0f;
    return name.find(only) == std::string::npos ? 0.0f : 1.0f;
}

// Copies the settings, so volume or pitch changed on the object later does not reach a template
// already taken. When it returns false, out is left as it was; a null object counts as no sound.
bool soundTemplate(Object* object, SoundTemplate& out) {
    auto* sound = dynamic_cast<SoundObj*>(object);
    if (!sound || !sound->clip || sound->destroyed) return false;
    out.clip = sound->clip;
    out.positional = sound->positional;
    out.volume = sound->volume;
    out.pitch = sound->pitch;
    out.minDistance = sound->minDistance;
    out.maxDistance = sound->maxDistance;
    out.name = soundFileName(sound->path);
    return true;
}

int worldSoundPlay(Object* owner, const SoundTemplate& sound, const render::Vec3& position,
                   const render::Vec3& velocity, bool forced, bool loop, float pitch, float volume,
                   const char* tag) {
    SoundLayer& s = soundLayer();
    if (!s.enabled || !sound.clip) return 0;
    if (owner && !enabledAndAudible(owner)) return 0;
    audio::VoiceParams p;
    p.volume = volume * sound.volume * audioOnlyGain(sound.name);
    p.pitch = pitch * sound.pitch;
    p.loop = loop;
    p.paused = false;
    p.positional = sound.positional;
    // A forced sound is placed relative to the listener and gets no position or velocity, so the
    // distance to its source does not weaken it.
    p.relative = forced;
    if (!forced) {
        p.position = toArray(position);
        p.velocity = toArray(velocity);
    }
    p.minDistance = sound.minDistance;
    p.maxDistance = sound.maxDistance;
    p.start = 0.0;
    p.group = audio::Group::Effects;
    const int voice = audio::play(sound.clip, p);
    // Registering the voice is what lets followWorldSounds stop it together with its owner.
    if (voice != 0) s.worldSounds[voice] = WorldSound{owner, sound.name};
    if (s.debug) {
        float dist = 0.0f;
        if (!forced) {
            const float dx = position.x - s.listenerPosition.x, dy = position.y - s.listenerPosition.y,
                        dz = position.z - s.listenerPosition.z;
            dist = std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        logWrite(LogLevel::Info,
                 formatString("audio: world %s %s [%s%s%s] vol %.2f pitch %.2f pos (%.1f, %.1f, %.1f) dist %.1f "
                              "(min %.0f max %.0f) voice %d",
                              tag ? tag : "", sound.name.c_str(), sound.positional ? "3D" : "2D",
                              forced ? ", forced" : "", loop ? ", loop" : "", static_cast<double>(p.volume),
                              static_cast<double>(p.pitch), static_cast<double>(position.x),
                              static_cast<double>(position.y), static_cast<double>(position.z),
                              static_cast<double>(dist), static_cast<double>(sound.minDistance),
                              static_cast<double>(sound.maxDistance), voice));
    }
    return voice;
}

// Takes the same factors as worldSoundPlay and must get the caller's full values each time, since
// they replace the earlier ones and do not build on them.
void worldSoundUpdate(int voice, const SoundTemplate& sound, const render::Vec3& position,
                      const render::Vec3& velocity, bool forced, float pitch, float volume) {
    if (voice == 0) return;
    const std::array<float, 3> zero{};
    // Matches the start of a forced voice: zero offset from the listener.
    const std::array<float, 3> pos = forced ? zero : toArray(position);
    const std::array<float, 3> vel = forced ? zero : toArray(velocity);
    audio::set3D(voice, forced, pos.data(), vel.data(), sound.minDistance, sound.maxDistance);
    audio::setVolume(voice, volume * sound.volume * audioOnlyGain(sound.name));
    audio::setPitch(voice, pitch * sound.pitch);
}

bool worldSoundAlive(int voice) { return voice != 0 && audio::isPlaying(voice); }

void worldSoundStop(int voice, const char* reason) {
    if (voice == 0) return;
    SoundLayer& s = soundLayer();
    // A voice that is no longer registered, for instance because it has ended, is still passed to
    // audio::stop; only the log line is left out.
    if (auto it = s.worldSounds.find(voice); it != s.worldSounds.end()) {
        if (s.debug)
            logWrite(LogLevel::Info, formatString("audio: world stop %s (%s) voice %d", it->second.name.c_str(),
                                                  reason ? reason : "", voice));
        s.worldSounds.erase(it);
    }
    audio::stop(voice);
}

namespace {

// Music has no setting in this list, so its group volume is not touched here.
void applyGroupVolumes(script::VM& vm, SoundLayer& s) {
    static constexpr std::u16string_view kSettings[3] = {u"veskEffectsVolume", u"veskAmbienceVolume",
                                                         u"veskInterfaceVolume"};
    static constexpr audio::Group kGroups[3] = {audio::Group::Effects, audio::Group::Ambience,
                                                audio::Group::Interface};
    for (int i = 0; i < 3; ++i) {
        float value = settingNumber(vm, kSettings[i], 1.0f);
        // A setting of 1.4 counts as 1. The last applied value is remembered, so an unchanged
        // setting costs no call to the audio backend.
        if (!std::isnan(value)) value = std::clamp(value, 0.0f, 1.0f);
        if (value == s.appliedVolumes[i]) continue; // false when either is not a number
        s.appliedVolumes[i] = value;
        audio::setGroupVolume(kGroups[i], value);
        if (s.debug)
            logWrite(LogLevel::Info, formatString("audio: %s volume %.2f", audio::groupName(kGroups[i]),
                                                  static_cast<double>(value)));
    }
}

// Takes position and direction from the tracked camera if there is one, else uses the tracked
// object's position or the listener's own. With no live listener object the last position stays in
// force.
void placeListener(script::VM& vm, SoundLayer& s) {
    Object* listener = s.listener;
    if (!listener || listener->destroyed) return;
    render::Vec3 eye, target, up{0.0f, 1.0f, 0.0f};
    const Value trackedValue = soundMember(listener, u"tracked");
    Object* tracked = trackedValue.is(Tag::Object) ? trackedValue.objectPtr() : nullptr;
    if (tracked && !tracked->destroyed && s.cameraClass && tracked->cls->isA(s.cameraClass)) {
        cameraFrame(vm, tracked, eye, target, up);
    } else {
        soundMemberVector(listener, u"position", eye);
        if (tracked) {
            render::Vec3 at;
            // Read into its own variable because a failed read writes zeros, which would move the
            // ear to the origin.
            if (soundMemberVector(tracked, u"position", at)) eye = at;
        }
        // Without a camera the ear looks along negative z, so forward below becomes (0, 0, -1).
        target = {eye.x, eye.y, eye.z - 1.0f};
    }
    s.listenerPosition = eye;
    s.listenerValid = true;
    const float pos[3] = {eye.x, eye.y, eye.z};
    const float forward[3] = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
    const float upv[3] = {up.x, up.y, up.z};
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    audio::setListener(pos, forward, upv, zero);
}

// Acts only when a sound's mask differs from the stored one. A loop under a hidden parent is
// stopped and starts again from the beginning when the parent returns; a one-shot is stopped and
// stays silent.
void followSoundObjects(script::VM& vm, SoundLayer& s) {
    // The sounds are collected first and held by Ref, so a change to soundObjects during the calls
    // below cannot upset the loop.
    std::vector<script::Ref<Object>> active;
    for (SoundObj* sound : s.soundObjects)
        if (!sound->destroyed && (sound->playing || sound->looping || sound->pausedVoice != 0))
            active.emplace_back(sound);
    for (const script::Ref<Object>& held : active) {
        auto& sound = static_cast<SoundObj&>(*held);
        const int mask = static_cast<int>(audibleMask(&sound));
        if (mask == sound.audibleMask) continue;
        sound.audibleMask = mask;
        // Only a looping sound comes back by itself: a paused one stays paused.
        const bool audible = mask == static_cast<int>(Object::kEnabled | Object::kAudible);
        soundSetActive(vm, sound, audible && sound.looping, sound.looping);
    }
}

void followWorldSounds(SoundLayer& s) {
    for (auto it = s.worldSounds.begin(); it != s.worldSounds.end();) {
        const int voice = it->first;
        if (!audio::isPlaying(voice)) {
            it = s.worldSounds.erase(it);
            continue;
        }
        const Object* owner = it->second.owner;
        // A world sound without an owner is tied to nothing and plays until it ends or is stopped
        // by number.
        if (!owner || (!owner->destroyed && enabledAndAudible(owner))) {
            ++it;
            continue;
        }
        if (s.debug)
            logWrite(LogLevel::Info, formatString("audio: world stop %s (grid disabled or inaudible) voice %d",
                                                  it->second.name.c_str(), voice));
        audio::stop(voice);
        // erase returns the next entry, which is why the loop header does not advance the iterator
        // itself.
        it = s.worldSounds.erase(it);
    }
}

// At most eight channels are printed, even if the count is larger.
std::string channelList(const float* values, uint32_t count) {
    std::string out;
    for (uint32_t c = 0; c < std::min<uint32_t>(count, 8); ++c)
        out += formatString(" %.3f", static_cast<double>(values[c]));
    return out;
}

// Writes one line of totals, one of levels by group and one for each of the loudest voices. Voices
// found in worldSounds are shown by name; the rest appear as script sounds.
void logStatistics(SoundLayer& s) {
    const audio::Stats st = audio::takeStats();
    std::string rms;
    for (uint32_t c = 0; c < std::min<uint32_t>(st.channels, 8); ++c)
        rms += formatString(" %.4f", static_cast<double>(st.channelRms[c]));
    logWrite(LogLevel::Info,
             formatString("audio: %d voices (%d mixed, %d virtual, %d paused; %zu world), master %.2f, listener "
                          "(%.1f, %.1f, %.1f), RMS%s",
                          static_cast<int>(st.voices), static_cast<int>(st.mixed),
                          static_cast<int>(st.virtualVoices), static_cast<int>(st.paused), s.worldSounds.size(),
                          static_cast<double>(s.masterVolume), static_cast<double>(s.listenerPosition.x),
                          static_cast<double>(s.listenerPosition.y), static_cast<double>(s.listenerPosition.z),
                          rms.c_str()));
    std::string groups;
    for (int g = 0; g < 4; ++g) {
        const auto group = static_cast<audio::Group>(g);
        groups += formatString(" %s %.4f (x%.2f)", audio::groupName(group), static_cast<double>(st.groupRms[g]),
                               static_cast<double>(audio::groupVolume(group)));
    }
    logWrite(LogLevel::Info, formatString("audio:   RMS by group:%s", groups.c_str()));
    for (const audio::VoiceStat& v : st.loudest) {
        const auto it = s.worldSounds.find(v.id);
        const std::string name = it == s.worldSounds.end() ? "(script sound)" : it->second.name;
        logWrite(LogLevel::Info,
                 formatString("audio:   voice %d %s (%s): gain %.3f at x %.1f z %.1f (dist %.1f), rate %.3f, "
                              "channel gains%s",
                              v.id, name.c_str(), audio::groupName(static_cast<audio::Group>(v.group)),
                              static_cast<double>(v.gain), static_cast<double>(v.x), static_cast<double>(v.z),
                              static_cast<double>(v.distance), static_cast<double>(v.rate),
                              channelList(v.gains.data(), st.channels).c_str()));
    }
}

} // namespace

// The order counts: the listener is placed before the sounds are followed, and audio::update comes
// last so that it sees this frame's volumes, listener and stops.
void soundsFrame(script::VM& vm, float dt) {
    SoundLayer& s = soundLayer();
    if (!s.enabled) return;
    applyGroupVolumes(vm, s);
    placeListener(vm, s);
    followSoundObjects(vm, s);
    followWorldSounds(s);
    audio::update();
    if (!s.debug) return;
    s.statsTimer += dt;
    // Statistics are logged once the summed dt reaches 1; the rest beyond 1 is dropped.
    if (s.statsTimer < 1.0f) return;
    s.statsTimer = 0.0f;
    logStatistics(s);
}

void soundsShutdown() {
    SoundLayer& s = soundLayer();
    // The objects may outlive the audio backend. With their voice numbers cleared, their
    // destructors no longer call audio::stop after the shutdown.
    for (SoundObj* sound : s.soundObjects) {
        sound->pausedVoice = 0;
        sound->voice = 0;
        sound->playing = false;
    }
    s.worldSounds.clear();
    s.clipCache.clear();
    // Turns later soundsFrame, simSoundsTick and worldSoundPlay calls into early returns.
    s.enabled = false;
    audio::shutdown();
}

} // namespace vesk::engine
