// Relayout after a resize: each child keeps the anchor that its place in the parent implies
// (stretched, centred, right/bottom or left/top), decided on the old client size.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/gui/control.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

namespace {

// One axis of a child: position p and size s in an old client extent c that becomes c + delta.
void reanchor(float& p, float& s, float c, float cNew, float delta) {
    // The tests run in order and the first match wins. With c going from 800 to 1000, a child at p
    // 10 with s 780 has gaps of 10 on both sides and grows to 980. One at 300 with s 200 is
    // centred and moves to 400. One at 700 with s 80 is nearer the far edge (gap 20) and moves to
    // 900. What is left keeps its position and size.
    const float gapAfter = c - (p + s);
    const bool fills = std::fabs(p) <= 1 && std::fabs(gapAfter) <= 1;
    // Equal margins count as stretching only up to 64 units and when the child covers at least
    // half the extent; a smaller child with equal gaps falls through to the centring branch and
    // keeps its size.
    const bool equalGaps = p >= 0 && p <= 64 && gapAfter >= 0 && std::fabs(p - gapAfter) <= 1 && s >= c / 2;
    if (fills || equalGaps) s = std::max(s + delta, 0.0f);
    else if (std::fabs(p + s / 2 - c / 2) <= 1) p = p - std::floor((c - s) / 2) + std::floor((cNew - s) / 2);
    else if (p > gapAfter) p += delta;
}

// The children over a snapshot that holds each one alive while handlers change the tree.
std::vector<script::Ref<script::Object>> childSnapshot(script::Object* o) { return o->children; }

} // namespace

// Applies a new rectangle to one control and recurses into its children, returning how many
// controls changed, this one included.
int placeControl(script::VM& vm, ControlObj* c, float l, float t, float w, float h) {
    // An unchanged rectangle ends the recursion here, so the subtree below it is neither visited
    // nor counted.
    if (l == c->left && t == c->top && w == c->width && h == c->height) return 0;
    if (envVar("VESK_DEBUG_RELAYOUT")) {
        logWrite(LogLevel::Info,
                 formatString("relayout %p (%s) in %p: %.0f,%.0f %.0fx%.0f -> %.0f,%.0f %.0fx%.0f",
                              static_cast<void*>(c), c->cls->name.c_str(), static_cast<void*>(c->parentControl()),
                              double(c->left), double(c->top), double(c->width), double(c->height), double(l),
                              double(t), double(w), double(h)));
    }
    // A pure move leaves the client size alone, so the children keep their rectangles and no
    // onChangeRect is fired.
    if (w == c->width && h == c->height) {
        c->left = l;
        c->top = t;
        return 1;
    }
    // Children are anchored within the area inside the margins. The old extents have to be taken
    // before the new size is stored below, because reanchor judges each child against the old
    // layout.
    const float oldClientW = c->width - c->marginLeft - c->marginRight;
    const float newClientW = w - c->marginLeft - c->marginRight;
    const float oldClientH = c->height - c->marginTop - c->marginBottom;
    const float newClientH = h - c->marginTop - c->marginBottom;
    const float dW = newClientW - oldClientW, dH = newClientH - oldClientH;
    c->left = l;
    c->top = t;
    c->width = w;
    c->height = h;

    int count = 1;
    // The loop runs over a copy of the child list, since an onChangeRect handler fired deeper in
    // the recursion may add or remove children of this control.
    for (const script::Ref<script::Object>& ref : childSnapshot(c)) {
        auto* child = dynamic_cast<ControlObj*>(ref.get());
        // Tested on each turn and not once up front: a handler run for an earlier sibling may have
        // destroyed this child while the snapshot still holds it.
        if (!child || child->destroyed) continue;
        float L = child->left, T = child->top, W = child->width, H = child->height;
        reanchor(L, W, oldClientW, newClientW, dW);
        reanchor(T, H, oldClientH, newClientH, dH);
        count += placeControl(vm, child, L, T, W, H);
    }
    // Fired after the children are placed, so a handler finds the whole subtree in its new layout;
    // the events of inner controls therefore come before those of their parents.
    vm.fireEvent(c, u"onChangeRect", {});
    return count;
}

int relayoutGui(script::VM& vm, script::Object* root, int oldWidth, int oldHeight, int newWidth, int newHeight) {
    if (!root) return 0;
    int count = 0;
    for (const script::Ref<script::Object>& ref : childSnapshot(root)) {
        auto* child = dynamic_cast<ControlObj*>(ref.get());
        if (!child || child->destroyed) continue;
        // Only children that start exactly at the origin and cover the old size to within one unit
        // follow the resize. Other top-level controls, such as a dialog at 100,50, stay as they
        // are.
        if (child->left != 0 || child->top != 0) continue;
        if (std::fabs(child->width - float(oldWidth)) > 1 || std::fabs(child->height - float(oldHeight)) > 1) continue;
        count += placeControl(vm, child, 0, 0, float(newWidth), float(newHeight));
    }
    logWrite(LogLevel::Info, formatString("gui: %d controls laid out for %dx%d (was %dx%d)", count, newWidth,
                                          newHeight, oldWidth, oldHeight));
    return count;
}

} // namespace vesk::engine
