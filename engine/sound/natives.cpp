// The sound natives: the factories of "gsSound" and "gsListener", the global sound functions, the
// methods and fields of "gsSound" and the clip cache behind "load".
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/runtime/host.h"
#include "engine/registrations.h"
#include "engine/sound/layer.h"
#include "engine/sound/sounds.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/vm.h"

#include <cstdlib>

namespace vesk::engine {

using script::Object;
using script::Value;
using script::VM;

namespace {

// Gives null for a null object as well as for one of another class, so callers test the result
// before using it.
SoundObj* asSound(Object* o) { return dynamic_cast<SoundObj*>(o); }

Value stringArray(const std::vector<std::string>& names) {
    Value out = Value::newArray();
    for (const std::string& n : names) out.arrayObj()->elements.push_back(Value::string(utf8ToUtf16(n)));
    return out;
}

// While sound is on, a further call returns before reading its arguments, so it can't switch the
// device or speaker layout. Arguments left out keep the InitOptions defaults.
Value enableSounds(VM& vm, Object*, int argc, const Value* argv) {
    SoundLayer& s = soundLayer();
    if (s.enabled) return Value();
    audio::InitOptions options;
    if (argc >= 1) options.device = utf16ToUtf8(vm.toStr(argv[0]));
    if (argc >= 2) options.layout = audio::layoutFromName(utf16ToUtf8(vm.toStr(argv[1])));
    if (const char* capture = envVar("VESK_AUDIO_CAPTURE"); capture && *capture) options.capturePath = capture;
    // Leaves enabled false, so loadSound later stores paths but no clips and writes no load
    // warnings.
    if (host().headless) {
        logWrite(LogLevel::Info, "audio: headless, sounds stay off");
        return Value();
    }
    logWrite(LogLevel::Info, formatString("initializing audio (device \"%s\", speakers \"%s\")...",
                                          options.device.c_str(), audio::layoutName(options.layout)));
    // A failed init also leaves enabled false, so a script may call again. On success the volume
    // held by the layer is handed to the device, since set_audio_volume only reaches it while
    // sound is on.
    s.enabled = audio::init(options);
    if (s.enabled) audio::setMasterVolume(s.masterVolume);
    return Value();
}

// Scripts get undefined whether or not the load worked; a failure shows only as a warning in the
// log and a null clip on the sound.
Value loadSound(VM& vm, Object* self, int argc, const Value* argv) {
    SoundObj* sound = asSound(self);
    if (!sound || argc < 1) return Value();
    SoundLayer& s = soundLayer();
    bool positional = argc >= 2 ? argv[1].toBool() : true;
    // Climbs to the nearest object, self included, that has a file, so that the path is resolved
    // against it; if none has one, self is used.
    const Object* caller = self;
    while (caller && caller->file.empty()) caller = caller->parent;
    const std::u16string path = vm.resolvePath(vm.toStr(argv[0]), caller ? caller : self);
    const std::string path8 = utf16ToUtf8(path);
    std::shared_ptr<audio::Clip> clip;
    bool cached = false, fresh = false;
    if (s.enabled) {
        if (auto it = s.clipCache.find(path); it != s.clipCache.end()) {
            clip = it->second.clip;
            // True only when the requested mode differs from the stored one, and used just for the
            // debug line. If a path was first loaded as 3D, a later load asking for 2D sets this
            // and gets 3D.
            cached = positional != it->second.positional;
            positional = it->second.positional;
        } else {
            std::string error;
            Bytes bytes;
            if (vm.vfs.read(path8, bytes)) {
                clip = audio::loadClip(std::vector<uint8_t>(bytes.begin(), bytes.end()), sound->streamed, &error);
                if (clip) {
                    // The cache shares ownership, so the clip outlives the sound that loaded it.
                    // Failures aren't stored, so the next load of that path reads the file again.
                    s.clipCache[path] = ClipCacheEntry{clip, positional, sound->streamed};
                    fresh = true;
                }
            } else {
                error = "not found";
            }
            if (!clip)
                logWrite(LogLevel::Warn,
                         formatString("Error loading audio file: %s (%s)", path8.c_str(), error.c_str()));
        }
    }
    // Reached on failure and with sound off too: the earlier clip is then replaced by null, while
    // path still names what was asked for.
    sound->clip = clip;
    sound->positional = positional;
    sound->path = path;
    if (!sound->streamed) sound->length = 0.0f;
    // A cache hit in the same mode isn't logged; only new clips and overridden modes are.
    if (clip && (fresh || cached) && s.debug) {
        const char* kind = sound->streamed ? (positional ? "3D compressed" : "2D compressed") : (positional ? "3D" : "2D");
        logWrite(LogLevel::Info, formatString("audio: load %s [%s]%s", path8.c_str(), kind,
                                              cached ? " (cached: the mode of the first load wins)" : ""));
    }
    return Value();
}

// The copy has the same class and parent and shares the clip instead of loading it again. Voice,
// playing and pause state are not carried over, so the original's voice stays its own. The
// streamed flag needs no copying, as the factory derives it from the class.
Value cloneSound(VM& vm, Object* self, int, const Value*) {
    if (!asSound(self)) return Value::null();
    script::Ref<Object> copy = vm.newObject(self->cls, self->parent);
    if (!copy) return Value::null();
    if (SoundObj* to = asSound(copy.get())) {
        const SoundObj& from = *asSound(self);
        to->clip = from.clip;
        to->positional = from.positional;
        to->path = from.path;
        to->relative = from.relative;
        to->minDistance = from.minDistance;
        to->maxDistance = from.maxDistance;
        to->pitch = from.pitch;
        to->volume = from.volume;
        to->length = from.length;
    }
    return Value::object(copy.get());
}

// After a field change: the running voice takes the new values; an ended voice is forgotten.
void refreshVoice(SoundObj& sound, bool gains) {
    // Voice 0 means that none is running; the new field value then simply waits in the object.
    if (sound.voice == 0) return;
    if (!audio::isPlaying(sound.voice)) {
        sound.voice = 0;
        return;
    }
    if (gains) {
        // soundOnlyGain is multiplied in again on each change; without it, setting the volume
        // would make a sound muted by VESK_AUDIO_ONLY audible.
        audio::setVolume(sound.voice, sound.volume * soundOnlyGain(sound));
        audio::setPitch(sound.voice, sound.pitch);
    }
    soundApply3D(sound);
}

// One getter and setter pair serves several fields. The lambdas outlive this call, so they capture
// the member pointer by value.
void floatField(script::ClassInfo* cls, const char16_t* name, float SoundObj::*member) {
    script::FieldInfo* f = fieldRecord(cls, name, 4, false);
    f->get = [member](VM&, Object* o) {
        SoundObj* s = asSound(o);
        return Value::number(s ? s->*member : 0.0f);
    };
    f->set = [member](VM& vm, Object* o, const Value& v) {
        SoundObj* s = asSound(o);
        if (!s) return;
        // A reference is read through first, so the conversion works on the value behind it.
        s->*member = vm.toFloat(v.is(script::Tag::Reference) ? v.got() : v);
        refreshVoice(*s, true);
    };
}

void bindFields(script::ClassInfo* cls) {
    floatField(cls, u"pitch", &SoundObj::pitch);
    floatField(cls, u"volume", &SoundObj::volume);
    floatField(cls, u"minDistance", &SoundObj::minDistance);
    floatField(cls, u"maxDistance", &SoundObj::maxDistance);
    script::FieldInfo* relative = fieldRecord(cls, u"relative", 2, false);
    relative->get = [](VM&, Object* o) {
        SoundObj* s = asSound(o);
        return Value::boolean(s && s->relative);
    };
    relative->set = [](VM&, Object* o, const Value& v) {
        SoundObj* s = asSound(o);
        if (!s) return;
        s->relative = v.toBool();
        // Volume and pitch don't depend on this flag, so only the 3D state is pushed again.
        refreshVoice(*s, false);
    };
    script::FieldInfo* current = fieldRecord(cls, u"currentPos", 4, true);
    // Reading has a side effect: a voice that has ended is forgotten here, as in refreshVoice, and
    // the position is then 0.
    current->get = [](VM&, Object* o) {
        SoundObj* s = asSound(o);
        if (!s || s->voice == 0) return Value::number(0.0f);
        if (!audio::isPlaying(s->voice)) {
            s->voice = 0;
            return Value::number(0.0f);
        }
        return Value::number(static_cast<float>(audio::positionSeconds(s->voice)));
    };
    current->set = nullptr;
    script::FieldInfo* length = fieldRecord(cls, u"length", 4, true);
    // Reads the stored field and not the voice, so it also answers while nothing is playing.
    length->get = [](VM&, Object* o) {
        SoundObj* s = asSound(o);
        return Value::number(s ? s->length : 0.0f);
    };
    length->set = nullptr;
}

} // namespace

// The script classes must be known to the VM before this runs, since they are looked up by name;
// the factories and fields of a class that isn't found are skipped.
void registerSoundNatives(VM& vm) {
    SoundLayer& s = soundLayer();
    const char* debug = envVar("VESK_DEBUG_AUDIO");
    // Goes by the leading number: "1" turns the debug lines on, while "0" or a word such as "yes"
    // leaves them off.
    s.debug = debug && std::atoi(debug) != 0;
    s.elementClass = vm.findClass("gs3DElement");
    s.cameraClass = vm.findClass("gs3DCamera");
    s.gridClass = vm.findClass("gsGrid");
    script::ClassInfo* soundClass = vm.findClass("gsSound");
    if (soundClass) {
        const script::ClassInfo* music = vm.findClass("gsMusic");
        soundClass->factory = [music](const script::ClassInfo* cls) {
            auto* sound = new SoundObj(cls);
            // cls is the class being created, so "gsMusic" and classes derived from it are
            // streamed and other sounds are decoded whole. If "gsMusic" isn't found, nothing is
            // streamed.
            sound->streamed = music && cls->isA(music);
            return script::Ref<Object>(sound);
        };
    }
    if (script::ClassInfo* listener = vm.findClass("gsListener"))
        listener->factory = [](const script::ClassInfo* cls) { return script::Ref<Object>(new ListenerObj(cls)); };

    implementGlobal(vm, u"enable_sounds", enableSounds);
    implementGlobal(vm, u"disable_sounds", [](VM&, Object*, int, const Value*) {
        if (soundLayer().enabled) soundsShutdown();
        return Value();
    });
    implementGlobal(vm, u"set_audio_volume", [](VM& vm, Object*, int argc, const Value* argv) {
        SoundLayer& s = soundLayer();
        // A volume set while sound is off is dropped, not kept for the next enable_sounds.
        if (!s.enabled || argc < 1) return Value();
        s.masterVolume = vm.toFloat(argv[0]);
        audio::setMasterVolume(s.masterVolume);
        if (s.debug) logWrite(LogLevel::Info, formatString("audio: master volume %.2f", static_cast<double>(s.masterVolume)));
        return Value();
    });
    implementGlobal(vm, u"audio_devices", [](VM&, Object*, int, const Value*) {
        // "Default" comes first and is the whole list when headless, where the devices are not
        // queried.
        std::vector<std::string> names{"Default"};
        if (!host().headless)
            for (const std::string& n : audio::deviceNames()) names.push_back(n);
        return stringArray(names);
    });
    implementGlobal(vm, u"audio_speakers", [](VM&, Object*, int, const Value*) {
        std::vector<std::string> names;
        // Walks the Layout values 0 to 8, giving nine names; enable_sounds turns such a name back
        // into a layout. A layout added after 8 needs this bound raised to be listed.
        for (int i = 0; i <= 8; ++i) names.emplace_back(audio::layoutName(static_cast<audio::Layout>(i)));
        return stringArray(names);
    });

    implement(vm, "gsSound", u"load", loadSound);
    implement(vm, "gsSound", u"play", [](VM& vm, Object* self, int argc, const Value* argv) {
        // Without an argument the sound plays once.
        if (SoundObj* s = asSound(self)) soundPlay(vm, *s, argc >= 1 && argv[0].toBool());
        return Value();
    });
    implement(vm, "gsSound", u"stop", [](VM& vm, Object* self, int, const Value*) {
        if (SoundObj* s = asSound(self)) soundStop(vm, *s);
        return Value();
    });
    implement(vm, "gsSound", u"pause", [](VM& vm, Object* self, int, const Value*) {
        if (SoundObj* s = asSound(self)) soundPause(vm, *s);
        return Value();
    });
    implement(vm, "gsSound", u"clone", cloneSound);
    // bindFields works on the class pointer itself, so it needs the check.
    if (soundClass) bindFields(soundClass);
}

} // namespace vesk::engine
