#pragma once
// The scope of one whole laying call made from C++ (a road run, a track line, a road network):
// the view's tool variables set for the call and given back after it. Main thread only.
#include "script/value.h"

#include <array>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class ControlObj;
class GridObj;
struct ToolState;

// Sets the view's "editMode" and "toolMode" to the given values and "toolType" and "toolSize" to
// 0, and empties the tool state. On the way out, however the call ends, gives the variables back,
// takes a preview left by a failure off the map and leaves the tool state empty and unpressed. A
// variable that did not exist is left holding undefined.
class LayCallScope {
public:
    LayCallScope(script::VM& vm, ControlObj* control, GridObj* grid, int editMode, int toolMode);
    ~LayCallScope();
    LayCallScope(const LayCallScope&) = delete;
    LayCallScope& operator=(const LayCallScope&) = delete;

    script::Object* view() const { return view_; }
    ToolState& state() const { return state_; }

private:
    // A declared field's setter takes no undefined value: that one goes into the slot directly.
    void restore(const char16_t* name, const script::Value& value) noexcept;
    static constexpr std::array<const char16_t*, 4> kNames{u"editMode", u"toolMode", u"toolType", u"toolSize"};
    script::VM& vm_;
    ControlObj* control_;
    GridObj* grid_;
    script::Object* view_;
    ToolState& state_;
    int uncaught_;
    std::array<script::Value, 4> saved_;
};

} // namespace vesk::engine
