#pragma once
// A small family of the game's shader combiner files and GLSL template components, written to
// carry the anchors that the engine patches: a default shader built on a base shader, water,
// tree and terrain shaders. Each entry is (virtual path, file text); callers change or drop
// entries to make broken variants.
#include <map>
#include <string>

namespace vesk::test {

using ShaderFiles = std::map<std::string, std::string>;

// The whole family, with "metro/scripts/init.script" (empty) so that an engine can start on it.
ShaderFiles shaderFamily();

// The four bloom shaders under "shaders/bloom/" on one quad vertex component that passes the
// quad's four texture coordinates on: "scale" averages four taps of texture0 half custom0.xy
// apart; "blur" averages three taps of texture0 along custom0.xy, kept inside the
// (custom0.z, custom0.w) corner; "add" averages
// texture0 to texture3; "final" writes (scene red x custom0.x, bloom red, scene blue, 1) with
// the scene (texture0) at the first two coordinates and the bloom (texture1) at the last two.
ShaderFiles bloomShaders();

// "shaders/particles/particles.shader" on one vertex and one fragment component: each sprite in
// its vertex colour, whatever the material and pass.
ShaderFiles particleShaders();

} // namespace vesk::test
