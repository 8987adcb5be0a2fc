/*
 * Builds transport stops on the map as preview items and tells the scripts about them. buildStopAt
 * finds the piece under a cell and the side of it the cell lies on, then addStopItem picks a
 * template with those connections and places it within the piece's square. Templates are looked up
 * in a table for each grid, which lists them in their rotations and is rebuilt when the template
 * count or the map generation differs. findStopTwin and announceStop work on a stop that already
 * stands.
 */
#include "engine/tools/stop_builder.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_connections.h"
#include "engine/map/item_edits.h"
#include "engine/map/neighbours.h"
#include "engine/objects/members.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_records.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

// Cells from script offsets: summed in 64 bits and held within int32.
int stopCell(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

// Enters each template under the connections it has in each rotation, so one lookup gives both the
// template and how far to turn it.
void rebuildStopTemplates(script::VM& vm, GridObj* grid, StopTemplateTable& table) {
    // The stamp is taken before the templates are read, so a template object created meanwhile
    // makes the next lookup rebuild the table.
    table.templateCount = static_cast<std::int64_t>(grid->templateObjects.size());
    table.mapGeneration = grid->mapGeneration;
    table.entries.clear();
    // In creation order of the template objects, so that of two equal keys the later template names
    // the entry.
    std::vector<std::pair<std::uint64_t, std::string>> order;
    for (const auto& [name, object] : grid->templateObjects)
        if (object) order.emplace_back(object->id, name);
    std::sort(order.begin(), order.end());
    for (const auto& [id, name] : order) {
        const ItemTemplateInfo t = itemTemplateInfo(vm, grid, name);
        std::uint32_t c = t.connections, c2 = t.connections2;
        addStopTemplateEntry(table, t, c, c2, 0);
        // Without connections a turn does not change the key, so rotation 0 is enough.
        if (c == 0 && c2 == 0) continue;
        // With 4 steps to a half turn, 6 steps are three quarters. Repeating them gives 6, 12 and
        // 18 steps, hence the rotations 3, 2 and 1 in that order.
        c = rotateConnections(c, 6), c2 = rotateConnections(c2, 6);
        addStopTemplateEntry(table, t, c, c2, 3);
        // A piece that looks the same after a half turn has no further rotations.
        if (c == rotateConnections(c, 4) && c2 == rotateConnections(c2, 4)) continue;
        c = rotateConnections(c, 6), c2 = rotateConnections(c2, 6);
        addStopTemplateEntry(table, t, c, c2, 2);
        c = rotateConnections(c, 6), c2 = rotateConnections(c2, 6);
        addStopTemplateEntry(table, t, c, c2, 1);
    }
}

} // namespace

// Gives the corner of the side by side square a piece was placed in, undoing the offsets that
// addStopItem applies; W and L are the sizes after the turn. For rotation 1, offsets 1 and 0, W 4,
// L 2 and side 4, a piece at (10, 21) gives x 10 - 0 = 10 and z 21 + 1 + 2 - 4 = 20.
std::pair<std::int64_t, std::int64_t> pieceAnchor(const GridItemInfo& p, int side) {
    const std::int64_t x = p.x, z = p.z, W = p.width, L = p.length;
    const std::int64_t ox = p.templateInfo.offsetx, oz = p.templateInfo.offsetz;
    switch (p.rotation) {
    case 1: return {x - oz, z + ox + L - side};
    case 2: return {x + ox + W - side, z + oz + L - side};
    case 3: return {x + oz + W - side, z - ox};
    default: return {x - ox, z - oz};
    }
}

bool StopTemplateKey::operator<(const StopTemplateKey& o) const {
    // All five fields take part, so two keys are equal only if each of them matches.
    auto key = [](const StopTemplateKey& k) {
        return std::make_tuple(static_cast<std::uint32_t>(k.type), static_cast<std::uint32_t>(k.variation), k.connections,
                               k.connections2, k.flags);
    };
    return key(*this) < key(o);
}

std::unordered_map<std::uint64_t, StopTemplateTable>& stopTemplateTables() {
    static std::unordered_map<std::uint64_t, StopTemplateTable> tables;
    return tables;
}

std::optional<StopTemplateEntry> stopTemplateFor(script::VM& vm, GridObj* grid, int type, int variation,
                                                 std::uint32_t connections, std::uint32_t connections2, std::uint32_t flags) {
    if (!grid) return std::nullopt;
    // The first lookup for a grid creates its table.
    StopTemplateTable& table = stopTemplateTables()[grid->serial];
    if (table.templateCount != static_cast<std::int64_t>(grid->templateObjects.size()) ||
        table.mapGeneration != grid->mapGeneration)
        rebuildStopTemplates(vm, grid, table);
    // The flags are masked here just as in addStopTemplateEntry; without that, flags outside the
    // mask would keep equal templates from being found.
    const StopTemplateKey key{type, variation, connections, connections2, flags & kStopKeyFlags};
    auto found = table.entries.find(key);
    if (found == table.entries.end()) return std::nullopt;
    // Returned as a copy, so it stays valid when the table is rebuilt.
    return found->second;
}

void addStopTemplateEntry(StopTemplateTable& table, const ItemTemplateInfo& templ, std::uint32_t connections,
                          std::uint32_t connections2, int rotation) {
    const StopTemplateKey key{templ.type, templ.variation, connections, connections2, templ.flags & kStopKeyFlags};
    auto [entry, inserted] = table.entries.try_emplace(key, StopTemplateEntry{rotation, templ.name});
    // An equal key keeps the rotation first entered and takes only the new name.
    if (!inserted) entry->second.name = templ.name;
}

int addStopItem(script::VM& vm, GridObj* grid, int x, int height, int z, std::uint32_t connections,
                std::uint32_t connections2, int type, int variation, std::uint32_t flags, int parent) {
    if (!grid || !grid->data) return -1;
    // From strict to loose: the exact key, then without connections and with two flag bits left,
    // then without flags, and last with variation 0. The type is never given up.
    const std::uint32_t lookups[4][4] = {{static_cast<std::uint32_t>(variation), connections, connections2, flags},
                                         {static_cast<std::uint32_t>(variation), 0, 0, flags & 0xc000},
                                         {static_cast<std::uint32_t>(variation), 0, 0, 0},
                                         {0, 0, 0, 0}};
    std::optional<StopTemplateEntry> entry;
    // Set as soon as the exact key misses. The item found instead may not fit the piece, so it is
    // added blocked.
    bool fallback = false;
    for (const auto& l : lookups) {
        entry = stopTemplateFor(vm, grid, type, static_cast<int>(l[0]), l[1], l[2], l[3]);
        if (entry) break;
        fallback = true;
    }
    if (!entry) return -1;
    const ItemTemplateInfo t = itemTemplateInfo(vm, grid, entry->name);
    // Side of the square the template is turned in; buildStopAt uses the same sizes when it asks
    // for the anchor of its base.
    const std::int64_t h = type == 1 ? 1 : 4;
    const std::int64_t ox = t.offsetx, oz = t.offsetz, w = t.width, l = t.length;
    // The offsets turn with the template inside the square. With width 2, length 4, offsets 1 and
    // 0 and side 4, rotation 1 gives dx 0 and dz 4 - 1 - 2 = 1, and rotation 2 gives dx 1 and dz
    // 0.
    std::int64_t dx = ox, dz = oz;
    if (entry->rotation == 1) dx = oz, dz = h - ox - w;
    if (entry->rotation == 2) dx = h - ox - w, dz = h - oz - l;
    if (entry->rotation == 3) dx = h - oz - l, dz = ox;
    const std::int32_t added = gridEditAddItem(vm, grid, entry->name, stopCell(x + dx), height, stopCell(z + dz),
                                               entry->rotation, kItemTemp, parent, false);
    if (added < 0 || !grid->data || static_cast<std::size_t>(added) >= grid->data->items.size()) return -1;
    // Of the caller's flags only the built mark reaches the item; the others served the template
    // lookup.
    grid->data->items[static_cast<std::size_t>(added)].flags |= (fallback ? kItemBlocked : 0u) | (flags & kItemStopBuilt);
    return added;
}

// Returns the new item, or a negative value if the cell has no usable piece or nothing could be
// added.
int buildStopAt(script::VM& vm, GridObj* grid, int x, int z, int toolMode, int design) {
    if (!grid || !grid->data) return -1;
    const std::vector<std::uint32_t> under = gridGetObjects(vm, grid, x, z, 1, 1);
    if (under.empty()) return -1;
    std::uint32_t side = 0;
    std::int64_t base = -1;
    bool bad = false;
    const std::int64_t X = x, Z = z;
    for (std::uint32_t i : under) {
        const GridItemInfo p = gridItemInfo(vm, grid, i);
        if (!p.valid) continue;
        const int type = p.templateInfo.type;
        std::uint32_t pattern = p.connections;
        // This piece keeps its second network in the top byte. Shifted down, 0x44000000 becomes
        // 0x44 and fits the tests below.
        if (type == 9 && toolMode == 1 && (p.connections == 0x44000000u || p.connections == 0x11000000u)) {
            pattern = p.connections >> 24;
        } else if (!(toolMode == 0 && type >= 2 && type <= 6) && !(toolMode == 1 && type >= 10 && type <= 12)) {
            continue;
        }
        std::uint32_t rootFlags = p.flags;
        // A linked piece is judged by the flags of the item it hangs on.
        if (p.linked != -1) {
            const GridItemInfo root = gridItemInfo(vm, grid, static_cast<std::uint32_t>(p.linked));
            if (root.valid) rootFlags = root.flags;
        }
        if (rootFlags & 0xe000u) continue;  // a stop, a bridge or a tunnel is no base
        const auto [hx, hz] = pieceAnchor(p, 4);
        // Types 5 and 11 use the second connection byte and types 6 and 12 the third, so the side
        // bit has to land there: 0x10 becomes 0x1000 for type 5.
        const int shift = (type == 5 || type == 11) ? 8 : (type == 6 || type == 12) ? 16 : 0;
        if (pattern == 0x44 || pattern == 0x4400 || pattern == 0x440000) {
            // The piece runs along x, so z decides. With the anchor at z 20, cells 20 and 21 give
            // 0x01 and cells 22 and 23 give 0x10.
            side |= (hz + 1 < Z ? 0x10u : 0x01u) << shift;
        } else if (pattern == 0x11 || pattern == 0x1100 || pattern == 0x110000) {
            side |= (hx + 1 < X ? 0x04u : 0x40u) << shift;
        } else if (pattern == 0x22 || pattern == 0x2200 || pattern == 0x220000) {
            // Diagonal pieces are split by the sum of the coordinates. With the anchor at (10, 20)
            // the limit is 33: cell (12, 22) has 34 and gives 0x08, cell (11, 22) has 33 and gives
            // 0x80.
            side |= (hx + hz + 3 < X + Z ? 0x08u : 0x80u) << shift;
        } else if (pattern == 0x88 || pattern == 0x8800 || pattern == 0x880000) {
            // The other diagonal is split by the difference. From the same anchor, -10, cell (11,
            // 23) has -12 and gives 0x20; cell (12, 22) has -10 and gives 0x02.
            side |= (hx - hz > X - Z ? 0x20u : 0x02u) << shift;
        } else {
            // A curve, an end or a junction rules out the cell, even if another piece there would
            // fit.
            bad = true;
        }
        base = i;
    }
    if (base < 0 || bad) return -1;

    const GridItemInfo B = gridItemInfo(vm, grid, static_cast<std::uint32_t>(base));
    // The stop standing on the other side of the piece gives the new one its name.
    std::string name;
    for (std::uint32_t i : gridGetObjects(vm, grid, B.x, B.z, B.width, B.length)) {
        const GridItemInfo s = gridItemInfo(vm, grid, i);
        // A stop that shares a direction bit with the new one stands on the same side and is
        // passed over.
        if (!s.valid || !(s.flags & kItemTransportStop) || (s.connections & side)) continue;
        name = i < grid->data->itemNames.size() ? grid->data->itemNames[i] : std::string();
    }
    const int baseType = B.templateInfo.type;
    const auto [u, v] = pieceAnchor(B, baseType == 1 ? 1 : 4);
    // A stop on a type 9 piece becomes type 10 and takes none of the piece's flags; otherwise the
    // flags of the base help to choose the template.
    const int stop = addStopItem(vm, grid, stopCell(u), B.height, stopCell(v), side, 0, baseType == 9 ? 10 : baseType, design,
                                 baseType == 9 ? kItemTransportStop : B.flags | kItemTransportStop, -1);
    if (stop < 0 || !grid->data) return stop;
    GridData& map = *grid->data;
    const auto index = static_cast<std::size_t>(stop);
    if (!name.empty()) {
        // The name list may be shorter than the item list and grows only as far as this item.
        if (map.itemNames.size() <= index) map.itemNames.resize(index + 1);
        map.itemNames[index] = name;
    }
    map.items[index].flags |= kItemStopBuilt;
    return stop;
}

// Finds a stop of another template with the same place, height, type and connections. Comparing
// the template objects also keeps the item from being its own twin.
int findStopTwin(script::VM& vm, GridObj* grid, std::uint32_t item) {
    const GridItemInfo P = gridItemInfo(vm, grid, item);
    if (!P.valid || !(P.flags & kItemTransportStop)) return -1;
    for (std::uint32_t i : gridGetObjects(vm, grid, P.x, P.z, P.width, P.length)) {
        const GridItemInfo s = gridItemInfo(vm, grid, i);
        if (s.valid && (s.flags & kItemTransportStop) && s.connections == P.connections &&
            s.templateInfo.type == P.templateInfo.type && s.x == P.x && s.z == P.z && s.height == P.height &&
            s.templateInfo.object != P.templateInfo.object)
            return static_cast<int>(i);
    }
    return -1;
}

// Only stops that are still previews are announced.
void announceStop(script::VM& vm, GridObj* grid, std::uint32_t item) {
    const GridItemInfo P = gridItemInfo(vm, grid, item);
    if (!P.valid || !(P.flags & kItemTransportStop) || !(P.flags & kItemTemp)) return;
    int kind;
    switch (P.templateInfo.type) {
    case 2: case 5: case 6: kind = 0; break;
    case 10: case 11: case 12: kind = 1; break;
    case 13: case 14: case 15: kind = 2; break;
    case 17: kind = 3; break;
    case 18: kind = 4; break;
    // Left before the controller is fetched, so types without a kind cause no script work.
    default: return;
    }
    const script::Ref<script::Object> controller = gridItemController(vm, grid, item);
    if (!controller) return;
    // Set before the event so that its handlers can already read the kind.
    putMember(vm, controller.get(), u"type", script::Value::integer(kind));
    const bool fired = vm.fireEvent(grid, u"transportStopCreated", {script::Value::object(controller.get())});
    if (!toolDebugLog()) return;
    // Read after the event, so the log shows whether the controller holds a tracer once the
    // handlers have run.
    const script::Value tracer = storedMember(vm, controller.get(), u"tracer1");
    const bool made = tracer.is(script::Tag::Object) && tracer.objectPtr();
    logWrite(LogLevel::Info, formatString("preview stop %u announced (%d), tracer %s", item, fired ? 1 : 0, made ? "made" : "none"));
}

} // namespace vesk::engine
