#pragma once
// One shader hook of a mod: GLSL 3.30 core code that the renderer splices into the programs it
// generates. Surface hooks take the colour and the surface record; post hooks feed post-processing.
#include <string>

namespace vesk::render {

struct ShaderHook {
    std::string function;     // name of the GLSL function the hook file defines
    std::string source;       // the hook file's text, as read
    std::string name;         // mod id, "/", and the file as written in "mod.json"
    bool shadowPass = false;  // a surface hook that also runs while shadow maps are drawn
    bool post = false;        // a post-processing hook instead of a surface hook
};

} // namespace vesk::render
