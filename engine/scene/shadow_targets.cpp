/*
 * Keeps one depth target per shadow effect object in a process-wide map and hands it out by
 * pointer. The first request builds the target from the effect's size members; later ones return
 * it as it is, so a size changed afterwards goes unnoticed while its entry lives. A failed build
 * is remembered in the same entry.
 */
#include "core/log.h"
#include "engine/display.h"
#include "engine/scene/shadows.h"
#include "script/value.h"

#include <algorithm>

namespace vesk::engine {

namespace {

// A size member of the effect object: 1024 when missing or not a number, at least 1.
int sizeMember(script::Object* effect, std::u16string_view name) {
    const script::Value* v = effect->findVar(name);
    int size = 1024;
    if (v && v->is(script::Tag::Int)) size = v->asInt();
    else if (v && v->is(script::Tag::Float)) size = static_cast<int>(v->asFloat());
    return std::max(size, 1);
}

} // namespace

std::map<script::Object*, ShadowState>& shadowStates() {
    static std::map<script::Object*, ShadowState> states;
    return states;
}

render::RenderTarget* shadowTarget(Display& display, script::Object* effect) {
    if (!effect) return nullptr;
    // An existing entry is left alone, and map nodes do not move, so pointers returned earlier
    // survive the adding of other effects.
    auto [it, added] = shadowStates().try_emplace(effect);
    ShadowState& state = it->second;
    if (added) state.object = script::Ref<script::Object>(effect);
    if (state.failed) return nullptr;
    if (state.target.framebuffer) return &state.target;
    const int width = sizeMember(effect, u"<width>"), height = sizeMember(effect, u"<height>");
    if (!display.renderer3d.makeDepthTarget(state.target, width, height)) {
        logWrite(LogLevel::Error, "Shadowmap framebuffer creation failed");
        display.renderer3d.destroyTarget(state.target);
        state.failed = true;
        return nullptr;
    }
    return &state.target;
}

} // namespace vesk::engine
