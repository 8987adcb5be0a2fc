#pragma once
// How the object tools see map items: the placement members of an item template and one map item
// with its position, rotated footprint, combined flags and turned connection masks; the preview
// highlight and the debug report of a preview item. No record function fails: a missing item or
// template gives a record with `valid` false and the defaults. Main thread only.
#include "engine/map/item_connections.h"

#include <cstdint>
#include <string>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class GridObj;

// Item and template flag bits the object tools set and test.
constexpr std::uint32_t kItemStopBuilt = 0x2;         // every stop the stop builder makes
constexpr std::uint32_t kItemBlocked = 0x200;         // the preview may not be applied
constexpr std::uint32_t kItemTransportStop = 0x2000;  // the item is a transport stop
constexpr std::uint32_t kItemAttachedPart = 0x2000000;  // a part of the item its link names

// The members of an item template object that placement reads.
struct ItemTemplateInfo {
    script::Object* object = nullptr;  // not owned; null when the grid has no template of that name
    std::string name;
    std::int32_t width = 1;   // "width", below 2 read as 1
    std::int32_t length = 1;  // "length", below 2 read as 1
    std::int32_t height = 0;  // "height" x 256, truncated toward zero
    std::int32_t negHeight = 0;
    std::int32_t type = 0;
    std::int32_t variation = 0;
    std::int32_t offsetx = 0;
    std::int32_t offsetz = 0;
    std::uint32_t flags = 0;
    std::uint32_t connections = 0;  // four direction bytes, bit k = direction k in eighth turns
    std::uint32_t connections2 = 0;
    std::uint32_t diagonals = 0;
};

// One map item as the object tools see it.
struct GridItemInfo {
    bool valid = false;  // the item exists, is not removed and its template object is known
    std::uint32_t index = 0;
    std::int32_t x = 0;
    std::int32_t height = 0;  // stored height - base height + 512
    std::int32_t z = 0;
    std::int32_t width = 1;   // footprint after rotation
    std::int32_t length = 1;
    std::int32_t rotation = 0;  // quarter turns 0..3
    std::int32_t linked = -1;   // 0-based parent, -1 for none
    std::uint32_t flags = 0;    // template flags | item flags
    std::uint32_t connections = 0;   // template masks turned by 2 x rotation eighth turns
    std::uint32_t connections2 = 0;
    std::uint32_t cover = 0;    // the rotated diagonal word; 0 covers every footprint cell
    ItemTemplateInfo templateInfo;
};

// The named template of the grid's template table; without a grid or such a template the defaults
// with `name` set and a null object.
ItemTemplateInfo itemTemplateInfo(script::VM& vm, GridObj* grid, const std::string& name);
GridItemInfo gridItemInfo(script::VM& vm, GridObj* grid, std::uint32_t item);
// Takes the highlight off a preview item: its cell rectangle (when its record is valid) and the
// item itself.
void unselectPreviewItem(script::VM& vm, GridObj* grid, std::uint32_t item);
// Whether VESK_DEBUG_TOOLS is set (read once per process): the tools then log their previews.
bool toolDebugLog();
// With VESK_DEBUG_TOOLS set: logs the preview item and every neighbour it conflicts with.
void logToolPreview(script::VM& vm, GridObj* grid, std::uint32_t item, bool conflict);

} // namespace vesk::engine
