// "colormap" and "get" of the scripts' colour maps.
#include "engine/map/colormap.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/map/bmp_reader.h"
#include "engine/map/grid_native_bodies.h"
#include "script/vm.h"

#include <cmath>

namespace vesk::engine {

using script::Value;

namespace {

int samplePos(float t, int size) {
    // For size 5, t = 0.375 lands on 1.5 and gives 2, while 0.625 lands on 2.5 and also gives 2.
    const float p = std::nearbyint(t * static_cast<float>(size - 1));  // halves to even
    // The negated test also catches NaN, and the upper end is compared as a float so that a huge
    // position does not reach the cast to int.
    if (!(p > 0.0f)) return 0;
    return p >= static_cast<float>(size - 1) ? size - 1 : static_cast<int>(p);
}

} // namespace

std::int32_t colormapSample(const ColormapObj& map, float u, float v) {
    if (map.pixels.empty() || map.width < 1 || map.height < 1) return -1;
    const int x = samplePos(u, map.width), y = samplePos(v, map.height);
    // Opaque pixels have the top bit set, so they come out negative: black, 0xFF000000, is
    // -16777216.
    return static_cast<std::int32_t>(map.pixels[static_cast<std::size_t>(y) * map.width + x]);
}

// An unreadable file still yields an object; its pixels stay empty, and colormapSample then
// answers -1.
Value newColormap(script::VM& vm, const script::ClassInfo* cls, script::Object* caller, const Value& file) {
    script::Ref<ColormapObj> map(new ColormapObj(cls));
    map->flags = 0;  // a colour map is not a module
    map->id = vm.nextObjectId++;
    const std::string path = utf16ToUtf8(vm.resolvePath(vm.toStr(file), caller));
    Bytes bytes;
    int width = 0, height = 0;
    if (vm.vfs.read(path, bytes) && parseBmp(bytes, width, height, map->pixels)) {
        map->width = width;
        map->height = height;
    } else {
        logWrite(LogLevel::Warn, formatString("colormap %s: not a readable BMP", path.c_str()));
    }
    return Value::object(map.get());
}

Value colormapGet(script::VM& vm, script::Object* self, int argc, const Value* args) {
    // The cast gives null for a null receiver and for an object of another class alike.
    const auto* map = dynamic_cast<const ColormapObj*>(self);
    if (!map || argc < 2) return Value::integer(-1);
    return Value::integer(colormapSample(*map, vm.toFloat(args[0]), vm.toFloat(args[1])));
}

} // namespace vesk::engine
