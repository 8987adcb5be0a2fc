// The area template's three files (map part, preview, description), written from the selection
// of mode 64, and the preview captured from a displayed frame.
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/objects/members.h"
#include "engine/tools/template_tools.h"
#include "render/image.h"
#include "script/vm.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace vesk::engine {

using script::Value;

namespace {

// Both picture makers size their pixel arrays by this, while templatePreviewDds writes 128 and a
// pitch of 512 (128 * 4 bytes) into the header as plain numbers, so a new side has to be changed
// there too.
constexpr int kPreviewSide = 128;
constexpr std::uint16_t kTemplateCellFlags = 0x20BF;  // paint 0-2, built-up, 4, overlay, 7, water
constexpr std::uint32_t kTemplateItemFlagMask = 0xFFEFFCFF;  // without selected, marked, preview
// Marks a sample without terrain. It lies below the -28672 that clampTemplateHeight allows, so no
// stored height can be mistaken for it.
constexpr std::int16_t kNoTemplateHeight = -32768;

// The colours are 0xAARRGGBB, the layout that the masks in templatePreviewDds declare.
constexpr std::uint32_t kPreviewGround = 0xFF495226;
constexpr std::uint32_t kPreviewWater = 0xFF295383;
constexpr std::uint32_t kPreviewField = 0xFF6A5A18;
constexpr std::uint32_t kPreviewPavement = 0xFF7A766E;
constexpr std::uint32_t kPreviewTree = 0xFF202C0A;
constexpr std::uint32_t kPreviewRoad = 0xFF605D58;
constexpr std::uint32_t kPreviewBuilding = 0xFF42391C;
constexpr std::uint32_t kPreviewOutside = 0xFF202020;

// Whether the painted part of a cell covers its centre.
bool paintCoversCentre(const PaintEdge& e) {
    // Each edge line is a * x + b * y + c, taken at the cell's centre (0.5, 0.5). With a1 = 1, b1
    // = 1 and c1 = -1.2 the result is -0.2, so the centre is not covered.
    const bool first = e.a1 * 0.5f + e.b1 * 0.5f + e.c1 >= 0;
    if (e.lines < 2) return first;
    const bool second = e.a2 * 0.5f + e.b2 * 0.5f + e.c2 >= 0;
    // With two lines, a set `combine` joins the two half planes; otherwise only their overlap
    // counts as painted.
    return e.combine ? first || second : first && second;
}

std::uint32_t groundColour(const GridData& t, int c, int r) {
    // Rows are t.width samples long, one more than there are cells in a row, so the index must use
    // t.width and not the cell count. The tests below go by precedence: water hides an overlay,
    // and an overlay hides built-up ground or a paint edge.
    const std::uint16_t flags = t.cellFlags[std::size_t(r) * std::size_t(t.width) + std::size_t(c)];
    if (flags & kCellWater) return kPreviewWater;
    if (flags & kCellOverlay) return kPreviewField;
    if (flags & kCellBuiltUp) return kPreviewPavement;
    const auto edge = t.paintEdges.find(paintEdgeKey(c, r));
    if (edge == t.paintEdges.end()) return kPreviewGround;
    return paintCoversCentre(edge->second) ? kPreviewPavement : kPreviewGround;
}

// The 128 x 128 picture of a template of W x L cells seen from above, shaded by its slopes.
std::vector<std::uint32_t> templatePicture(script::VM& vm, GridObj* grid, const GridData& t) {
    // Width and height count terrain samples at the cell corners, so there is one cell fewer each
    // way. The picture is made in two passes: one colour per cell, ground first and items over it,
    // then a scaled and shaded copy.
    const int w = t.width - 1, l = t.height - 1;
    std::vector<std::uint32_t> colours(std::size_t(w) * std::size_t(l));
    for (int r = 0; r < l; ++r)
        for (int c = 0; c < w; ++c) colours[std::size_t(r) * std::size_t(w) + std::size_t(c)] = groundColour(t, c, r);
    // Clipped to the template, because a footprint may reach past the area and the 3 x 3 patch
    // below starts one cell before its item, at -1 for an item in cell 0.
    auto fill = [&](int x0, int z0, int width, int length, std::uint32_t colour) {
        for (int z = std::max(z0, 0); z < std::min(z0 + length, l); ++z)
            for (int x = std::max(x0, 0); x < std::min(x0 + width, w); ++x)
                colours[std::size_t(z) * std::size_t(w) + std::size_t(x)] = colour;
    };
    // Later items paint over earlier ones where their footprints overlap.
    for (const GridData::Item& item : t.items) {
        if (item.templateIndex >= t.templateNames.size()) continue;
        const TemplateInfo info = readTemplateInfo(vm, grid, t.templateNames[item.templateIndex]);
        if (!info.known) continue;
        if (info.type == 19) {
            fill(item.x - 1, item.z - 1, 3, 3, kPreviewTree);
            continue;
        }
        // An odd number of quarter turns swaps the footprint's width and length.
        const bool turned = item.rotation & 1;
        fill(item.x, item.z, turned ? info.length : info.width, turned ? info.width : info.length,
             info.type < 19 ? kPreviewRoad : kPreviewBuilding);
    }
    auto sampleHeight = [&](int c, int r) {
        const std::int16_t h = t.heights[std::size_t(r) * std::size_t(t.width) + std::size_t(c)];
        // Samples without terrain count as the template's base height of 512, so a template saved
        // without terrain is drawn flat.
        return h == kNoTemplateHeight ? 512 : int(h);
    };
    // The longer side fills the picture, which keeps the cells square. For 64 x 32 cells, column
    // 100 shows cell 100 * 64 / 128 = 50, and rows from 64 on give j >= 32 and get the outside
    // colour.
    const int side = std::max(w, l);
    std::vector<std::uint32_t> pixels(std::size_t(kPreviewSide) * kPreviewSide);
    for (int r = 0; r < kPreviewSide; ++r)
        for (int c = 0; c < kPreviewSide; ++c) {
            const int k = c * side / kPreviewSide, j = r * side / kPreviewSide;
            std::uint32_t& out = pixels[std::size_t(r) * kPreviewSide + std::size_t(c)];
            if (k >= w || j >= l) {
                out = kPreviewOutside;
                continue;
            }
            const std::uint32_t colour = colours[std::size_t(j) * std::size_t(w) + std::size_t(k)];
            // The height drop across the cell's diagonal, divided by 8, is added to each channel:
            // from 600 down to 520 lightens by 10, and the same rise darkens by 10. Reading k + 1
            // and j + 1 stays in range thanks to the extra sample row and column.
            const int d = (sampleHeight(k, j) - sampleHeight(k + 1, j + 1)) / 8;
            auto shade = [d](std::uint32_t channel) { return std::uint32_t(std::clamp(int(channel) + d, 0, 255)); };
            out = 0xFF000000u | shade(colour >> 16 & 0xFF) << 16 | shade(colour >> 8 & 0xFF) << 8 | shade(colour & 0xFF);
        }
    return pixels;
}

// A package name as a script string literal: quotes, backslashes and control characters escaped,
// so that no name can end the string or the line.
std::string scriptStringLiteral(const std::string& text) {
    std::string out = "\"";
    // Read as unsigned, so that the bytes of UTF-8 sequences, 0x80 and up, do not turn negative,
    // pass the `ch < 0x20` test and get escaped; they are copied unchanged.
    for (unsigned char ch : text) {
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (ch < 0x20 || ch == 0x7F) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04X", unsigned(ch));
                out += code;
            } else {
                out += char(ch);
            }
        }
    }
    return out + "\"";
}

// The packages of the template's item templates that the grid knows, sorted, without repeats.
std::set<std::string> templatePackages(script::VM& vm, GridObj* grid, const GridData& t) {
    std::set<std::string> out;
    for (const std::string& name : t.templateNames) {
        const auto found = grid->templateObjects.find(name);
        // Templates the grid has no object for are left out of the list, though their items stay
        // in the saved template.
        if (found == grid->templateObjects.end() || !found->second) continue;
        const std::optional<Value> package = templateMember(vm, found->second.get(), u"<package>");
        if (!package) continue;
        std::string text = utf16ToUtf8(package->toString());
        if (!text.empty()) out.insert(std::move(text));
    }
    return out;
}

// The template of the area (x0, z0, w x l) of `map`, heights re-based on `base`; the items are the
// expansion of `chosen`.
GridData buildTemplate(const GridData& map, int x0, int z0, int w, int l, int base, bool terrain,
                       const std::vector<std::uint32_t>& chosen) {
    GridData t;
    // w x l cells need w + 1 by l + 1 corner samples. The loops below run up to and including l
    // and w, so the caller must keep x0 + w and z0 + l inside the map.
    t.width = w + 1;
    t.height = l + 1;
    t.cellSize = map.cellSize;
    t.divisionShift = map.divisionShift;
    t.baseHeight = 512;
    // Without `terrain` these fills are what gets saved; templatePlace recognises such a template
    // by the marker in its first sample and leaves the ground alone.
    t.heights.assign(t.cells(), kNoTemplateHeight);
    t.cellFlags.assign(t.cells(), 0);
    if (terrain) {
        for (int r = 0; r <= l; ++r)
            for (int c = 0; c <= w; ++c) {
                const std::size_t from = std::size_t(z0 + r) * std::size_t(map.width) + std::size_t(x0 + c);
                const std::size_t to = std::size_t(r) * std::size_t(t.width) + std::size_t(c);
                // Stored relative to the area's base height, with 512 standing for that base: a
                // sample of 700 on a base of 640 is saved as 572. stampTerrain reverses this with
                // the base height of the target place.
                t.heights[to] = clampTemplateHeight(map.heights[from] - base + 512);
                t.cellFlags[to] = map.cellFlags[from] & kTemplateCellFlags;
            }
        for (const auto& [key, edge] : map.paintEdges) {
            // The key holds x in its low 16 bits and z above them. Edges belong to cells, not
            // samples, so the far row and column are excluded here, unlike in the loops above.
            const int x = int(key & 0xFFFF), z = int(key >> 16);
            if (x >= x0 && x < x0 + w && z >= z0 && z < z0 + l) t.paintEdges[paintEdgeKey(x - x0, z - z0)] = edge;
        }
    }
    const std::vector<std::uint32_t> items = templateExpandObjects(map, chosen);
    // Zero means "not copied", which is also the value of `link` for an item without a parent.
    std::vector<std::uint32_t> position(map.items.size(), 0);  // source index -> 1-based template item
    std::map<std::string, std::uint16_t> nameIndex;
    for (std::uint32_t i : items) {
        GridData::Item item = map.items[i];
        const std::string name = item.templateIndex < map.templateNames.size() ? map.templateNames[item.templateIndex] : "";
        // Each template name is stored once and the items share its index.
        const auto [slot, added] = nameIndex.try_emplace(name, std::uint16_t(t.templateNames.size()));
        if (added) t.templateNames.push_back(name);
        item.templateIndex = slot->second;
        item.x = std::int16_t(item.x - x0);
        item.z = std::int16_t(item.z - z0);
        // Item heights also lose the source map's base height, and 1024 is 512 for that plus 512
        // for the area's base. With both at 512 and 640, an item at 1280 is saved as 1152.
        item.height = clampTemplateHeight(int(item.height) - (base + int(map.baseHeight)) + 1024);
        // Links are 1-based. If map item 7 was copied as the third item, a child with link 8 gets
        // link 3. Only a parent copied before its child is found; otherwise the child is saved as
        // a root.
        item.link = item.link != 0 && item.link <= map.items.size() ? position[item.link - 1] : 0;
        item.flags &= kTemplateItemFlagMask;
        t.items.push_back(item);
        position[i] = std::uint32_t(t.items.size());
        // Pushed for unnamed items too, so that itemNames stays parallel to `items`.
        t.itemNames.push_back(i < map.itemNames.size() ? map.itemNames[i] : "");
    }
    return t;
}

} // namespace

// The path without its extension, to which saveAreaTemplate appends the endings of the companion
// files. A dot before the last slash belongs to a folder, so "a.b/file" comes back whole, while
// "maps/x.grid" gives "maps/x".
std::string templateStem(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string(path);
    return std::string(path.substr(0, dot));
}

// The display name of a template path. For "packs/harbour/template.grid" the folder supplies the
// name, "harbour"; the length test asks for at least one character before that ending, so a bare
// "/template.grid" still gives "template".
std::string templateNameOf(std::string_view path) {
    constexpr std::string_view kFolderTemplate = "/template.grid";
    if (path.size() >= 15 && path.ends_with(kFolderTemplate)) path.remove_suffix(kFolderTemplate.size());
    if (const std::size_t slash = path.find_last_of('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    if (const std::size_t dot = path.find_last_of('.'); dot != std::string_view::npos) path = path.substr(0, dot);
    return std::string(path);
}

// The mean height of the area's samples, far edge included, rounded to the nearest multiple of
// 128. A mean of 700 gives (700 + 64) & ~127 = 640, and 704 gives 768. Samples outside the map are
// skipped, and an area with none inside yields 512. Saving and placing both use it, so a template
// sits on new ground as it sat on the old.
int templateBaseHeight(const GridData& map, int x0, int z0, int width, int length) {
    long long sum = 0, count = 0;
    for (int z = std::max(z0, 0); z <= z0 + length && z < map.height; ++z)
        for (int x = std::max(x0, 0); x <= x0 + width && x < map.width; ++x) {
            sum += map.heights[std::size_t(z) * std::size_t(map.width) + std::size_t(x)];
            ++count;
        }
    if (count == 0) return 512;
    return int((sum / count + 64) & ~127LL);
}

// Brings sums computed as int back into 16 bits without wrapping round, and keeps them clear of
// the -32768 marker.
std::int16_t clampTemplateHeight(int height) { return std::int16_t(std::clamp(height, -28672, 28672)); }

// The text of the .info file, one script statement or comment per CRLF-ended line. Package names
// go through scriptStringLiteral, and an empty set gives an empty list.
std::string templateDescription(int width, int length, std::size_t objects, bool terrain,
                                const std::set<std::string>& packages) {
    std::string packageList;
    for (const std::string& p : packages) packageList += (packageList.empty() ? "" : ", ") + scriptStringLiteral(p);
    std::string out;
    for (const std::string& line : {std::string("// Velmoor template (.tmrtpl)"), std::string("$format = 1;"),
                                    "$width = " + std::to_string(width) + ";", "$length = " + std::to_string(length) + ";",
                                    "$objects = " + std::to_string(objects) + ";",
                                    std::string("$terrain = ") + (terrain ? "true;" : "false;"),
                                    std::string("// the content packages of its objects (DLCs: addons/<folder>)"),
                                    "$packages = [" + packageList + "];"})
        out += line + "\r\n";
    return out;
}

// Wraps the pixels as an uncompressed 32-bit DDS with a single level. The header is fixed to 128 x
// 128, so the caller must pass exactly that many pixels. Each is stored little-endian, which puts
// the bytes in the order blue, green, red, alpha.
Bytes templatePreviewDds(const std::vector<std::uint32_t>& pixels) {
    render::DdsHeader header;
    header.flags = 0x100F;
    header.height = 128;
    header.width = 128;
    header.pitch = 512;
    header.levels = 1;
    header.formatFlags = 0x41;
    header.bits = 32;
    header.masks[0] = 0x00FF0000u;
    header.masks[1] = 0x0000FF00u;
    header.masks[2] = 0x000000FFu;
    header.masks[3] = 0xFF000000u;
    header.caps = 0x1000;
    Bytes out(render::kDdsHeaderBytes + pixels.size() * 4);
    render::writeDdsHeader(header, out.data());
    for (std::size_t i = 0; i < pixels.size(); ++i) storeLe32(out.data() + render::kDdsHeaderBytes + 4 * i, pixels[i]);
    return out;
}

// Script native: the first argument is the target path, the second whether to include terrain,
// which defaults to true. It returns whether the map part was written.
Value saveAreaTemplate(script::VM& vm, script::Object* self, int argc, const Value* argv) {
    GridObj* grid = asGrid(self);
    if (!grid || !grid->data || argc < 1) return Value::boolean(false);
    const std::string path = utf16ToUtf8(vm.toStr(argv[0]));
    const bool terrain = argc < 2 || vm.truthy(argv[1]);
    const TemplateToolState& state = templateToolState();
    const GridData& map = *grid->data;
    const int x0 = std::max(state.area.minX, 0), z0 = std::max(state.area.minZ, 0);
    // Limited to the last sample, not the last cell, since buildTemplate reads x0 + w as well: on
    // a map 257 samples wide, an area from x0 = 250 gets at most 6 cells.
    const int w = std::min(map.width - 1 - x0, cellRectWidth(state.area));
    const int l = std::min(map.height - 1 - z0, cellRectLength(state.area));
    if (state.area.empty() || w <= 0 || l <= 0) return Value::boolean(false);
    // The selection's indices and area name another map's items and cells.
    if (!templateSelectionOn(grid)) {
        logWrite(LogLevel::Warn, formatString("template %s: the selection belongs to another map (not written)", path.c_str()));
        return Value::boolean(false);
    }
    const int base = templateBaseHeight(map, x0, z0, w, l);
    const GridData t = buildTemplate(map, x0, z0, w, l, base, terrain, state.selectedObjects);
    const bool accepted = vm.vfs.write(path, gridFileOf(t));
    // The preview and the description are written only once the map part was accepted, so a
    // refused path leaves no companion files behind.
    if (accepted) {
        const std::string stem = templateStem(path);
        vm.vfs.write(stem + ".dds", templatePreviewDds(templatePicture(vm, grid, t)));
        const std::string info = templateDescription(w, l, t.items.size(), terrain, templatePackages(vm, grid, t));
        vm.vfs.write(stem + ".info", asBytes(info));
    }
    logWrite(LogLevel::Info, formatString("template %s: %dx%d cells, %zu objects%s", path.c_str(), w, l, t.items.size(),
                                          accepted ? "" : " (not written)"));
    return Value::boolean(accepted);
}

// Makes a preview from a frame of tightly packed RGBA rows. It crops the centred square and
// averages the block of source pixels behind each preview pixel. A 1920 x 1080 frame uses the 1080
// columns from 420 on.
void templatePreviewCapture(script::VM& vm, const std::string& path, const std::uint8_t* rgba, int width, int height) {
    if (!rgba || width <= 0 || height <= 0) return;
    const int s = std::min(width, height);
    const int ox = (width - s) / 2, oy = (height - s) / 2;
    std::vector<std::uint32_t> pixels(std::size_t(kPreviewSide) * kPreviewSide);
    for (int r = 0; r < kPreviewSide; ++r) {
        const int y0 = oy + r * s / kPreviewSide;
        // At least one source row per preview row, and likewise for columns below; for a frame
        // smaller than 128 the block would otherwise be empty and the average would divide by
        // zero.
        const int y1 = std::max(oy + (r + 1) * s / kPreviewSide, y0 + 1);
        for (int c = 0; c < kPreviewSide; ++c) {
            const int x0 = ox + c * s / kPreviewSide;
            const int x1 = std::max(ox + (c + 1) * s / kPreviewSide, x0 + 1);
            std::uint64_t sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const std::uint8_t* p = rgba + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
                    sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
                }
            const std::uint64_t count = std::uint64_t(y1 - y0) * std::uint64_t(x1 - x0);
            // The frame's red, first in memory, moves to the bits the DDS masks name for red; the
            // frame's alpha is dropped and the preview is fully opaque.
            pixels[std::size_t(r) * kPreviewSide + std::size_t(c)] =
                0xFF000000u | std::uint32_t(sum[0] / count) << 16 | std::uint32_t(sum[1] / count) << 8 |
                std::uint32_t(sum[2] / count);
        }
    }
    vm.vfs.write(path, templatePreviewDds(pixels));
    vm.vfs.rescan();
}

} // namespace vesk::engine
