#pragma once
// What the real-world map calls in later subsystems: declared here, defined where the subsystem
// keeps them (each defining file includes this header).
#include <cstdint>

namespace vesk::script {
class Object;
}

namespace vesk::engine {

// --- GUI -----------------------------------------------------------------------------------------

// The device texture number, width and height of a script texture object, to read and update;
// false when `object` is not one (engine/gui/texture_registry.cpp).
struct TextureSlot {
    std::uint32_t* texture = nullptr;
    std::int32_t* width = nullptr;
    std::int32_t* height = nullptr;
};
bool textureSlotOf(script::Object* object, TextureSlot& slot);

} // namespace vesk::engine
