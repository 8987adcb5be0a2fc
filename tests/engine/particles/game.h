#pragma once
// A fixture game for the particle tests: a start script that makes a scene with a particle
// engine in its member "particleEngine", then runs the test's own lines; the generator starts
// from its first state, so every draw is the same from run to run.
#include "engine/particles/particles.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"

#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

struct ParticleRngReset {
    ParticleRngReset() { engine::resetParticleRandom(); }
};

struct ParticleGame {
    ParticleRngReset reset;
    ScriptedGame game;

    explicit ParticleGame(const std::string& init = "",
                          const std::vector<std::pair<std::string, std::string>>& files = {})
        : game("$scene = new_scene(this);\n$engine = new_particleEngine($scene);\n"
               "$scene.particleEngine = $engine;\n" + init,
               files) {}

    script::VM& vm() { return game.vm(); }
    script::Object* object(const char16_t* name) { return game.var(name); }
    engine::ParticleEngineObj& engine() { return *dynamic_cast<engine::ParticleEngineObj*>(object(u"engine")); }
    engine::ParticleEmitterObj& emitter(const char16_t* name) {
        return *dynamic_cast<engine::ParticleEmitterObj*>(object(name));
    }
    void set(const char16_t* object, const char16_t* member, const script::Value& v) {
        vm().setMember(script::Value::object(game.var(object)), member, v);
    }
    script::Value get(const char16_t* object, const char16_t* member) {
        return vm().getMember(script::Value::object(game.var(object)), member);
    }
    script::Value call(const char16_t* object, const char16_t* method, std::vector<script::Value> args = {}) {
        return game.call(game.var(object), method, std::move(args));
    }
    // The engine's tick as the VM calls it for a child of the scene.
    void tickEngine(float dt) { engine().tick(vm(), dt); }
};

// An emitter line for the start script: `name` under `parent`, sending particles of speed 0
// straight along its direction from its origin, living `life` seconds, with no gravity.
inline std::string stillEmitter(const std::string& name, const std::string& parent = "$scene",
                                const std::string& cls = "new_particleEmitter", float life = 1000) {
    const std::string l = std::to_string(life);
    return "$" + name + " = " + cls + "(" + parent + ");\n$" + name + ".minParticleSpeed = 0; $" + name +
           ".maxParticleSpeed = 0; $" + name + ".gravitation = vector(0, 0, 0); $" + name +
           ".particleAirResist = 0;\n$" + name + ".minParticleLife = " + l + "; $" + name + ".maxParticleLife = " + l +
           ";\n";
}

} // namespace vesk::test
