#pragma once
// The bodies of the grid's template, colour-map and area natives, bound by registerGridNatives
// in its fixed order.
#include "script/value.h"

namespace vesk::script {
class VM;
class Object;
struct ClassInfo;
}

namespace vesk::engine {

using GridNativeFn = script::Value (*)(script::VM&, script::Object*, int, const script::Value*);

// Item templates and content packages (template_natives.cpp).
script::Value loadGridObject(script::VM&, script::Object*, int, const script::Value*);
script::Value getGridObject(script::VM&, script::Object*, int, const script::Value*);
script::Value setTextureVariation(script::VM&, script::Object*, int, const script::Value*);
script::Value loadMaterial(script::VM&, script::Object*, int, const script::Value*);
script::Value getYardMaterial(script::VM&, script::Object*, int, const script::Value*);
script::Value getFieldMaterial(script::VM&, script::Object*, int, const script::Value*);
script::Value veskGetObjectPackage(script::VM&, script::Object*, int, const script::Value*);
script::Value veskGetUsedPackages(script::VM&, script::Object*, int, const script::Value*);

// Colour maps (colormap.cpp): "colormap" creates objects of `cls`.
script::Value newColormap(script::VM&, const script::ClassInfo* cls, script::Object* caller, const script::Value& file);
script::Value colormapGet(script::VM&, script::Object*, int, const script::Value*);

// Area queries (area_natives.cpp).
script::Value getAreaY(script::VM&, script::Object*, int, const script::Value*);
script::Value getAreaType(script::VM&, script::Object*, int, const script::Value*);

} // namespace vesk::engine
