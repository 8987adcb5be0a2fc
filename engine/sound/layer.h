#pragma once
// The process-wide state of the engine's sound layer (main thread only) and the script sound
// objects it keeps track of.
#include "engine/sound/audio.h"
#include "render/math.h"
#include "script/object.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace vesk::engine {

// The engine class behind "gsSound" and every class derived from it ("gsMusic" included).
class SoundObj : public script::Object {
public:
    explicit SoundObj(const script::ClassInfo* cls);
    ~SoundObj() override;
    void tick(script::VM& vm, float dt) override;
    void onDestroy(script::VM& vm) override;

    bool streamed = false;
    std::shared_ptr<audio::Clip> clip;
    bool positional = true;
    std::u16string path;
    int voice = 0;
    bool playing = false;
    bool looping = false;
    bool relative = false;
    float minDistance = 10.0f;
    float maxDistance = 100.0f;
    float pitch = 1.0f;
    float volume = 1.0f;
    float outOfRangeTime = 0.0f;
    float length = 0.0f;
    double resumeAt = 0.0;
    int pausedVoice = 0;
    double pausedAt = -1.0;
    int audibleMask = 5;
    audio::Group group = audio::Group::Interface;
};

// The engine class behind "gsListener".
class ListenerObj : public script::Object {
public:
    explicit ListenerObj(const script::ClassInfo* cls);
    ~ListenerObj() override;
    void onDestroy(script::VM& vm) override;
};

// Brings the sound's voice into the state in which it runs exactly when wanted is true, a clip
// is loaded and the sound is audible.
void soundSetActive(script::VM& vm, SoundObj& sound, bool wanted, bool looping);
// The bodies of the methods "play", "stop" and "pause".
void soundPlay(script::VM& vm, SoundObj& sound, bool loop);
void soundStop(script::VM& vm, SoundObj& sound);
void soundPause(script::VM& vm, SoundObj& sound);
// The sound's position in the world: its own "position" plus those of its "gs3DElement" ancestors.
render::Vec3 soundWorldPosition(SoundObj& sound);
// Its distance from the listener (from the listener's place for a relative sound).
float soundListenerDistance(SoundObj& sound);
// Pushes the position to the running voice.
void soundApply3D(SoundObj& sound);
// VESK_AUDIO_ONLY applied to the sound's path.
float soundOnlyGain(SoundObj& sound);
// The debug line of a playing-state change.
void soundLog(SoundObj& sound, const char* action);

struct WorldSound {
    script::Object* owner = nullptr;
    std::string name;
};

// A clip loaded by "load", with the mode of the first load of its path.
struct ClipCacheEntry {
    std::shared_ptr<audio::Clip> clip;
    bool positional = true;
    bool streamed = false;
};

struct SoundLayer {
    bool enabled = false;
    bool debug = false;
    float masterVolume = 1.0f;
    std::map<std::u16string, ClipCacheEntry> clipCache;
    std::set<SoundObj*> soundObjects;
    ListenerObj* listener = nullptr;
    render::Vec3 listenerPosition;
    bool listenerValid = false;
    std::map<int32_t, WorldSound> worldSounds;
    float statsTimer = 0.0f;
    std::array<float, 3> appliedVolumes{1.0f, 1.0f, 1.0f};
    const script::ClassInfo* elementClass = nullptr;  // "gs3DElement"
    const script::ClassInfo* cameraClass = nullptr;   // "gs3DCamera"
    const script::ClassInfo* gridClass = nullptr;     // "gsGrid"
};

SoundLayer& soundLayer();

// The AND of the flags of the object and all its ancestors, limited to enabled and audible.
uint32_t audibleMask(const script::Object* object);
// The object's member `name`: the stored value of its declared field, else its script variable,
// a reference read through its getter; undefined when it has neither.
script::Value soundMember(script::Object* object, std::u16string_view name);
// The member as a vector (zero when it is not one); false when the object has no such member.
bool soundMemberVector(script::Object* object, std::u16string_view name, render::Vec3& out);
// The part of a path after its last "/" (the whole path when it has none), UTF-8.
std::string soundFileName(const std::u16string& path);
// 0 when VESK_AUDIO_ONLY is set, not empty and not part of the name; else 1.
float audioOnlyGain(const std::string& name);

} // namespace vesk::engine
