/*
 * Expands a previewed object into the parts its template script asks for, and tells template
 * scripts about newly placed items. The "onPlace" handler fills an array with groups of five
 * values; int kinds go to the road or track block layer, string kinds become previews linked to
 * the item. Offsets are in the object's own frame and are turned onto the map by partCorner. The
 * block layers are steered through the view's "toolType" and "toolMode", which a scope guard puts
 * back at the end. "onCreateInstance" is fired separately, for the items a finished edit has
 * placed.
 */
#include "engine/tools/object_placement.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_connections.h"
#include "engine/map/neighbours.h"
#include "engine/objects/members.h"
#include "engine/tools/item_records.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/modes.h"
#include "engine/tools/preview.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vesk::engine {

namespace {

// The columns are kind, road or track, and toolMode. A new kind needs only a row here; a kind
// without one lays nothing.
constexpr PartBlockKind kPartBlockKinds[] = {
    {2, true, 0},   {3, true, -1},   {4, true, -1},   {5, true, 3},    {6, true, 4},    {7, true, 5},
    {8, false, -1}, {9, false, 6}, {13, false, 7}, {14, false, 8}, {15, false, 9},
};

// Script offsets are any int: cells are summed in 64 bits and held within int32.
int heldCell(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

bool missingBlockLayerWarned = false;  // one warning per process for both layers

// Puts the control's "toolMode" and "toolType" back as they were when it was made.
class ToolMemberRestore {
public:
    ToolMemberRestore(script::VM& vm, script::Object* view)
        : vm_(vm), view_(view), mode_(storedMember(vm, view, u"toolMode")), type_(storedMember(vm, view, u"toolType")) {}
    // Runs on each way out of the scope, including an exception thrown while parts are laid, so
    // the user's tool choice is not left changed.
    ~ToolMemberRestore() {
        putMember(vm_, view_, u"toolMode", mode_);
        putMember(vm_, view_, u"toolType", type_);
    }
    // A copy would write the members back a second time, possibly over newer values.
    ToolMemberRestore(const ToolMemberRestore&) = delete;
    ToolMemberRestore& operator=(const ToolMemberRestore&) = delete;

private:
    script::VM& vm_;
    script::Object* view_;
    script::Value mode_, type_;
};

} // namespace

const PartBlockKind* partBlockKind(int kind) {
    for (const PartBlockKind& k : kPartBlockKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

std::pair<std::int64_t, std::int64_t> partCorner(std::int64_t x, std::int64_t z, int width, int length, int rotation,
                                                 std::int64_t dx, std::int64_t dz, int partWidth, int partLength) {
    // width and length are the extents along map x and z as the piece lies after turning, while
    // the part sizes are unturned. For an 8 x 12 footprint at (10, 20) and a 4 x 4 part at offset
    // (0, 0), rotations 0 to 3 give (10, 20), (10, 28), (14, 28) and (14, 20).
    switch (rotation & 3) {
    case 1: return {x + dz, z + length - partWidth - dx};
    case 2: return {x + width - partWidth - dx, z + length - partLength - dz};
    case 3: return {x + width - partLength - dz, z + dx};
    default: return {x + dx, z + dz};
    }
}

void placeObject(script::VM& vm, ControlObj* control, GridObj* grid, std::uint32_t item) {
    script::Object* view = toolObjectOf(control);
    if (!view || !grid) return;
    const GridItemInfo info = gridItemInfo(vm, grid, item);
    if (!info.valid) return;
    const std::string& templateName = info.templateInfo.name;
    const script::Value parts = script::Value::newArray();
    // Holds the template object while its own handler runs.
    const script::Ref<script::Object> templateObject(info.templateInfo.object);
    try {
        // The handler reports its parts by filling the array passed first. Height is handed over
        // in whole units, so a stored 640 arrives as 2.5.
        vm.fireEvent(templateObject.get(), u"onPlace",
                     {parts, script::Value::integer(info.x), script::Value::number(static_cast<float>(info.height) / 256.0f),
                      script::Value::integer(info.z), script::Value::integer(info.rotation)});
    } catch (const std::exception& e) {
        logWrite(LogLevel::Error, formatString("onPlace %s: %s", templateName.c_str(), e.what()));
        return;
    }
    // Made after the handler has run, so values that "onPlace" itself gives these members are the
    // ones put back.
    const ToolMemberRestore restore(vm, view);
    // A copy: resolving may run script that changes the array.
    std::vector<script::Value> values = parts.arrayObj()->elements;
    for (script::Value& v : values) v = vm.resolve(v);

    const int w = info.width, l = info.length, r = info.rotation;
    const std::int64_t x = info.x, z = info.z;
    // A group is kind, dx, dy, dz and a last value that is a connection mask for blocks and a turn
    // for objects. An incomplete group at the end is ignored: 12 values make two groups.
    for (std::size_t g = 0; g + 5 <= values.size(); g += 5) {
        const script::Value& kind = values[g];
        const std::int64_t dx = vm.toInt(values[g + 1]), dz = vm.toInt(values[g + 3]);
        const std::int32_t e = vm.toInt(values[g + 4]);
        // Rounded half to even (the default rounding mode); NaN counts as 0.
        const double dy = std::nearbyint(static_cast<double>(vm.toFloat(values[g + 2])) * 256.0);
        // The clamp comes before the cast because a double outside the integer's range has no
        // defined conversion. An offset of 0.25 is 64 steps, so on an item at height 512 the part
        // lies at 576.
        const int h = heldCell((dy == dy ? static_cast<std::int64_t>(std::clamp(dy, -4294967296.0, 4294967296.0)) : 0) + info.height);
        if (kind.is(script::Tag::Int)) {
            // An int kind packs two numbers: 0x20005 has low half 5, a road block with toolMode 3,
            // and high half 2, the toolType.
            const std::int32_t L = kind.asInt();
            const PartBlockKind* block = partBlockKind(L & 0xFFFF);
            putMember(vm, view, u"toolType", script::Value::integer(L >> 16));
            // A kind with -1 keeps whatever mode an earlier part of this object has set, since the
            // restore comes only after the last part. The order of the parts therefore matters.
            if (block && block->toolMode >= 0) putMember(vm, view, u"toolMode", script::Value::integer(block->toolMode));
            if (!block) continue;
            const auto [bx, bz] = partCorner(x, z, w, l, r, dx, dz, 4, 4);
            const BlockLayer& layer = block->road ? toolBlocks().roadBlocks : toolBlocks().trackBlocks;
            if (!layer) {
                if (!missingBlockLayerWarned)
                    logWrite(LogLevel::Warn, formatString("placeObject: no %s block tool registered, the parts of %s are left out",
                                                          block->road ? "road" : "track", templateName.c_str()));
                missingBlockLayerWarned = true;
                continue;
            }
            // The mask is given in the object's own frame and is turned two steps per quarter
            // turn. Only the track layer is told the block kind; the road layer gets -1.
            layer(vm, control, grid, heldCell(bx), heldCell(bz), rotateConnections(static_cast<std::uint32_t>(e), 2 * r), true,
                  true, block->road ? -1 : block->kind, h);
        } else if (kind.is(script::Tag::String)) {
            const ItemTemplateInfo part = itemTemplateInfo(vm, grid, utf16ToUtf8(kind.strObj()->text));
            if (!part.object) continue;
            const int tw = part.width, tl = part.length;
            // The part's unturned size is passed; partCorner swaps the sides itself for odd
            // rotations.
            const auto [px, pz] = partCorner(x, z, w, l, r, dx, dz, tw, tl);
            // The part's own turn adds to the object's, wrapped to 0 to 3: turn 3 on rotation 2
            // gives 1. The last argument ties the part to its item.
            toolAddPreview(vm, view, grid, part.name, heldCell(px), h, heldCell(pz), (e + r) & 3, kItemAttachedPart,
                           static_cast<int>(item));
        }
    }
}

void fireOnCreateInstance(script::VM& vm, GridObj* grid, const std::vector<std::uint32_t>& items) {
    if (!grid) return;
    for (std::uint32_t m : items) {
        // Tested anew for each item, as a handler called for an earlier one may have changed the
        // map.
        if (!grid->data || m >= grid->data->items.size()) continue;
        const GridData::Item& it = grid->data->items[m];
        if (it.removed || (it.flags & (kItemTemp | kItemHidden))) continue;
        const std::string name =
            it.templateIndex < grid->data->templateNames.size() ? grid->data->templateNames[it.templateIndex] : std::string();
        const ItemTemplateInfo templ = itemTemplateInfo(vm, grid, name);
        if (!templ.object) continue;
        const script::Ref<script::Object> templateObject(templ.object);
        const script::Ref<script::Object> controller = gridItemController(vm, grid, m);
        if (!controller) continue;
        try {
            vm.fireEvent(templateObject.get(), u"onCreateInstance", {script::Value::object(controller.get())});
        } catch (const std::exception& e) {
            logWrite(LogLevel::Error, formatString("onCreateInstance: %s", e.what()));
        }
    }
}

std::string objectIdName(script::VM& vm, script::Object* object) {
    if (!object) return {};
    const std::optional<script::Value> v = templateMember(vm, object, u"idName");
    // A member that is not a string is converted, so an int 12 gives "12".
    return v ? utf16ToUtf8(vm.toStr(*v)) : std::string();
}

void setMemberInt(script::Object* object, const std::u16string& name, int value) {
    if (object) object->var(name) = script::Value::integer(value);
}

} // namespace vesk::engine
