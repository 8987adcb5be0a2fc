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

} // namespace vesk::test
