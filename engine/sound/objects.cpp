// The script sound objects ("gsSound", "gsMusic") and the listener ("gsListener").
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/sound/debug.h"
#include "engine/sound/layer.h"
#include "engine/sound/sounds.h"
#include "script/heap.h"
#include "script/vm.h"

#include <cmath>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;

namespace {

// Starts from whatever soundMemberVector leaves in v, which is the zero vector when the member is
// missing or is no vector, so callers need no failure check.
render::Vec3 ownVector(Object* object, std::u16string_view name) {
    render::Vec3 v;
    soundMemberVector(object, name, v);
    return v;
}

float length(const render::Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

} // namespace

// Adds the sound's own position to the positions of its ancestors of elementClass; other ancestors
// are skipped. An ancestor with a globalPos vector already stands for the rest of the chain, so
// the walk ends there. For example, a sound at (1, 0, 0) in an element at (10, 0, 0) whose parent
// element has globalPos (100, 0, 5) gives (111, 0, 5). Without an elementClass the result is just
// the own position.
render::Vec3 soundWorldPosition(SoundObj& sound) {
    render::Vec3 pos = ownVector(&sound, u"position");
    const script::ClassInfo* element = soundLayer().elementClass;
    for (Object* a = sound.parent; a; a = a->parent) {
        if (!element || !a->cls->isA(element)) continue;
        const Value global = soundMember(a, u"globalPos");
        const bool found = global.is(Tag::Vector);
        const render::Vec3 add = found ? render::Vec3{global.component(0), global.component(1), global.component(2)}
                                       : ownVector(a, u"position");
        pos = {pos.x + add.x, pos.y + add.y, pos.z + add.z};
        if (found) break;
    }
    return pos;
}

// A relative sound's position already is an offset from the listener, so its plain length is the
// distance. While no listener position is known, other sounds are measured from the world origin.
float soundListenerDistance(SoundObj& sound) {
    if (sound.relative) return length(ownVector(&sound, u"position"));
    render::Vec3 pos = soundWorldPosition(sound);
    render::Vec3 listener;
    if (soundListener(listener)) pos = {pos.x - listener.x, pos.y - listener.y, pos.z - listener.z};
    return length(pos);
}

float soundOnlyGain(SoundObj& sound) { return audioOnlyGain(utf16ToUtf8(sound.path)); }

namespace {

render::Vec3 voicePosition(SoundObj& sound) {
    return sound.relative ? ownVector(&sound, u"position") : soundWorldPosition(sound);
}

// The search starts at the parent, so the sound's own class does not count.
bool underGrid(const Object& sound) {
    const script::ClassInfo* grid = soundLayer().gridClass;
    if (!grid) return false;
    for (const Object* a = sound.parent; a; a = a->parent)
        if (a->cls->isA(grid)) return true;
    return false;
}

// The order of the tests decides: the music folder wins over streaming, and streaming over the
// file name and the grid. A streamed "Sounds\Music\a.ogg" becomes "/sounds/music/a.ogg" and lands
// in Music, not Ambience.
audio::Group chooseGroup(const SoundObj& sound) {
    // The leading slash lets a path that begins with "music/" match "/music/" as well, and
    // guarantees that rfind below finds a slash.
    std::string p = "/" + utf16ToUtf8(sound.path);
    for (char& c : p) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const size_t slash = p.rfind('/');
    const std::string folder = p.substr(0, slash + 1), file = p.substr(slash + 1);
    if (folder.find("/music/") != std::string::npos) return audio::Group::Music;
    if (sound.streamed) return audio::Group::Ambience;
    if (file.find("ambience") != std::string::npos) return audio::Group::Ambience;
    if (underGrid(sound)) return audio::Group::Effects;
    return audio::Group::Interface;
}

} // namespace

// Called again on each tick of a sounding voice, because the sound or its ancestors may have
// moved. The velocity passed is zero.
void soundApply3D(SoundObj& sound) {
    if (sound.voice == 0) return;
    const render::Vec3 p = voicePosition(sound);
    const float pos[3] = {p.x, p.y, p.z}, zero[3] = {0.0f, 0.0f, 0.0f};
    audio::set3D(sound.voice, sound.relative, pos, zero, sound.minDistance, sound.maxDistance);
}

void soundLog(SoundObj& sound, const char* action) {
    if (!soundDebug()) return;
    const render::Vec3 p = voicePosition(sound);
    const char* kind = sound.streamed ? (sound.positional ? "3D compressed" : "2D compressed")
                                      : (sound.positional ? "3D" : "2D");
    logWrite(LogLevel::Info,
             formatString("audio: %s %s [%s%s%s, %s] vol %.2f pitch %.2f pos (%.1f, %.1f, %.1f) dist %.1f (min %.0f "
                          "max %.0f) voice %d",
                          action, soundFileName(sound.path).c_str(), kind, sound.relative ? ", relative" : "",
                          sound.looping ? ", loop" : "", audio::groupName(sound.group),
                          static_cast<double>(sound.volume * soundOnlyGain(sound)), static_cast<double>(sound.pitch),
                          static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z),
                          static_cast<double>(soundListenerDistance(sound)), static_cast<double>(sound.minDistance),
                          static_cast<double>(sound.maxDistance), sound.voice));
}

// Switches between playing and stopped, and does nothing when the wanted state already holds. That
// early return matters to soundPlay: a paused sound has playing false, so its "off" call leaves
// pausedVoice and resumeAt alone and the following "on" call can resume.
void soundSetActive(script::VM&, SoundObj& s, bool wanted, bool) {
    const bool target = wanted && s.clip && (audibleMask(&s) & Object::kAudible) != 0;
    if (target == s.playing) return;
    s.playing = target;
    if (target) {
        bool resumed = false;
        if (s.pausedVoice != 0) {
            // The paused voice is reused only if resumeAt still equals the value soundPause stored
            // beside it; the comparison is exact because both come from the same number. Otherwise
            // the voice is stopped and a new one starts at resumeAt.
            if (s.resumeAt == s.pausedAt && audio::isPlaying(s.pausedVoice)) {
                s.voice = s.pausedVoice;
                s.pausedVoice = 0;
                s.pausedAt = -1.0;
                // Volume, pitch, looping and position may have changed during the pause, so they
                // are handed over before the voice is let run.
                audio::setVolume(s.voice, s.volume * soundOnlyGain(s));
                audio::setPitch(s.voice, s.pitch);
                audio::setLooping(s.voice, s.looping);
                soundApply3D(s);
                audio::setPaused(s.voice, false);
                resumed = true;
            } else {
                audio::stop(s.pausedVoice);
            }
        }
        if (!resumed) {
            s.pausedVoice = 0;
            s.pausedAt = -1.0;
            s.group = chooseGroup(s);
            audio::VoiceParams p;
            p.volume = s.volume * soundOnlyGain(s);
            p.pitch = s.pitch;
            p.loop = s.looping;
            p.positional = s.positional;
            p.relative = s.relative;
            const render::Vec3 pos = voicePosition(s);
            p.position = {pos.x, pos.y, pos.z};
            p.minDistance = s.minDistance;
            p.maxDistance = s.maxDistance;
            p.start = s.resumeAt;
            p.group = s.group;
            s.voice = audio::play(s.clip, p);
        }
        s.outOfRangeTime = 0.0f;
        // The length is worked out once, at the first start: 441000 frames at 44100 per second
        // give 10 seconds. A sample rate of 0 leaves it 0 instead of dividing by zero.
        if (s.length == 0.0f) {
            const audio::ClipInfo info = audio::clipInfo(s.clip);
            s.length = info.sampleRate == 0 ? 0.0f
                                            : static_cast<float>(static_cast<double>(info.frames) / info.sampleRate);
        }
        soundLog(s, s.resumeAt > 0.0 ? "resume" : "play");
        return;
    }
    if (s.voice != 0 && audio::isPlaying(s.voice)) {
        audio::stop(s.voice);
        // Logged before the voice number is cleared, so the line still names the stopped voice.
        soundLog(s, "stop");
    }
    s.voice = 0;
    // A real stop forgets the resume point, so the next start begins at the head of the clip.
    s.resumeAt = 0.0;
    if (s.pausedVoice != 0) audio::stop(s.pausedVoice);
    s.pausedVoice = 0;
    s.pausedAt = -1.0;
}

// Restarts a sound from its beginning, resumes a paused one, and leaves a loop that is still
// sounding undisturbed. A loop that is out of range keeps its looping flag, so tick starts it once
// the listener comes near; a one-shot out of range is simply dropped.
void soundPlay(script::VM& vm, SoundObj& s, bool loop) {
    // Storing the current mask here keeps followSoundObjects from taking it for a change in the
    // next frame and switching the sound again.
    s.audibleMask = static_cast<int>(audibleMask(&s));
    if (loop && s.looping) {
        if (s.voice != 0 && audio::isPlaying(s.voice)) return;
        s.voice = 0;
    }
    s.looping = loop;
    soundSetActive(vm, s, false, loop);
    if (s.audibleMask != 5 || !soundsEnabled()) return;
    // The comparison is strict: with maxDistance 50, a sound exactly 50 away does not start.
    if (s.maxDistance > soundListenerDistance(s)) soundSetActive(vm, s, true, loop);
    else soundLog(s, "out of range, not started:");
}

void soundStop(script::VM& vm, SoundObj& s) {
    s.audibleMask = static_cast<int>(audibleMask(&s));
    // Cleared first, since tick starts a sound that is looping but not playing.
    s.looping = false;
    soundSetActive(vm, s, false, false);
}

// Parks a sounding voice in pausedVoice with its position in both pausedAt and resumeAt, the pair
// soundSetActive compares on resuming. With nothing sounding it sets resumeAt to 0 instead, so
// pausing twice makes the next play begin at the start of the clip.
void soundPause(script::VM& vm, SoundObj& s) {
    if (s.voice != 0 && audio::isPlaying(s.voice)) {
        const double seconds = audio::positionSeconds(s.voice);
        // A sound left looping would be started again by the next tick, which would end the pause.
        s.looping = false;
        audio::setPaused(s.voice, true);
        // Only one paused voice is held per object, so an earlier one is stopped before its number
        // is overwritten.
        if (s.pausedVoice != 0) audio::stop(s.pausedVoice);
        s.pausedVoice = s.voice;
        s.pausedAt = seconds;
        s.voice = 0;
        s.playing = false;
        soundLog(s, "pause");
        s.resumeAt = seconds;
        return;
    }
    s.voice = 0;
    s.looping = false;
    soundSetActive(vm, s, false, false);
    s.resumeAt = 0.0;
}

// The layer holds plain pointers to the sound objects, so each one enters the set here and has to
// leave it in onDestroy or at the latest in the destructor.
SoundObj::SoundObj(const script::ClassInfo* cls) : Object(cls) { soundLayer().soundObjects.insert(this); }

SoundObj::~SoundObj() {
    soundLayer().soundObjects.erase(this);
    if (voice != 0) audio::stop(voice);
    if (pausedVoice != 0) audio::stop(pausedVoice);
}

void SoundObj::tick(script::VM& vm, float dt) {
    if (soundsEnabled()) {
        if (!playing && looping && maxDistance > soundListenerDistance(*this)) soundSetActive(vm, *this, true, looping);
        if (voice != 0) {
            if (!audio::isPlaying(voice)) {
                // Only the voice number is dropped when a clip runs out. playing stays true, which
                // keeps a finished sound from being started again by the test above.
                voice = 0;
            } else {
                soundApply3D(*this);
                if (soundListenerDistance(*this) <= maxDistance) {
                    outOfRangeTime = 0.0f;
                } else {
                    outOfRangeTime += dt;
                    // A voice is stopped after half a second beyond maxDistance in one stretch,
                    // which avoids stops and starts at the edge: with ticks of 0.25 the second one
                    // outside stops it. looping is kept, so a loop starts again, from its
                    // beginning, when back in range.
                    if (outOfRangeTime >= 0.5f) soundSetActive(vm, *this, false, looping);
                }
            }
        }
    }
    Object::tick(vm, dt);
}

void SoundObj::onDestroy(script::VM& vm) {
    if (playing) soundSetActive(vm, *this, false, looping);
    if (pausedVoice != 0) audio::stop(pausedVoice);
    pausedVoice = 0;
    pausedAt = -1.0;
    if (voice != 0) audio::stop(voice);
    voice = 0;
    soundLayer().soundObjects.erase(this);
}

// The newest listener takes over from an earlier one.
ListenerObj::ListenerObj(const script::ClassInfo* cls) : Object(cls) { soundLayer().listener = this; }

ListenerObj::~ListenerObj() {
    // The comparison protects a newer listener: when an older object goes away after being
    // replaced, the current one stays registered.
    if (soundLayer().listener == this) soundLayer().listener = nullptr;
}

void ListenerObj::onDestroy(script::VM&) {
    if (soundLayer().listener == this) soundLayer().listener = nullptr;
}

} // namespace vesk::engine
