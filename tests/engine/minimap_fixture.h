/*
 * Builds small maps in memory, writes them as JSON and has a Python script turn them into
 * reference pictures for comparison. A map travels with its own template table, and items refer to
 * that table by index, so names, templates and items have to stay in step. The builders fill the
 * engine's own structures, miniMapJson flattens them together with the output size and view mode,
 * and referencePictures passes many such texts to a single run of the interpreter. Results come
 * back as 32-bit words in the order of the descriptions.
 */
#pragma once
// Maps for the minimap tests, their description for the Python reference of the picture
// (tests/engine/maprender/minimap_reference.py) and a runner for it. The reference draws items over their
// whole rotated rectangle and leaves curved roads out, so the fixtures use neither diagonal
// footprints nor curves.
#include "engine/map/grid.h"
#include "engine/sim/state.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vesk::test {

// What a template offers, in the fixture's own terms.
struct MiniTemplate {
    std::string name;
    int width = 1, length = 1, type = 20;
    std::uint32_t flags = 0;
    bool present = true;  // the grid has a template object of this name
    // Shorter initialisers leave the remaining entries at zero, so .work = {0, 0, 4} sets the
    // third of seven. The JSON always carries the full length.
    std::array<std::int32_t, 7> home{}, work{};
    std::array<std::int32_t, 13> visit{};
    std::uint32_t prevent = 0;
};

// templates[i] describes the name at map.templateNames[i], and an item's templateIndex selects
// both. The simulation is written to the JSON only when withSim is set; filling sim alone has no
// effect there.
struct MiniMap {
    engine::GridData map;
    std::vector<MiniTemplate> templates;
    bool withSim = false;
    engine::SimState sim;
};

inline engine::GridData::Item miniItem(std::uint16_t t, int x, int z, int rotation = 0, std::uint32_t flags = 0) {
    engine::GridData::Item i;
    i.templateIndex = t;
    // Positions are narrowed to 16 bits, which is ample for maps of up to 512 cells a side but
    // would wrap above 32767.
    i.x = static_cast<std::int16_t>(x);
    i.z = static_cast<std::int16_t>(z);
    i.rotation = static_cast<std::uint8_t>(rotation);
    i.flags = flags;
    return i;
}

inline MiniMap emptyMiniMap(int width, int height) {
    MiniMap m;
    m.map.width = width;
    m.map.height = height;
    // Both arrays need one entry per cell, and width and height must be set first because cells()
    // is evaluated here.
    m.map.heights.assign(m.map.cells(), 0);
    m.map.cellFlags.assign(m.map.cells(), 0);
    return m;
}

// A 256 x 256 map with trees, water and the other ground flags, painted cells, buildings (one
// turned, one without a template object, one hidden, one off the edge), a road, two bus stops and,
// in the simulation, a bus line whose legs cross ground and water lanes, a deleted tram line and
// a line of an unknown type.
inline MiniMap richMiniMap() {
    MiniMap m = emptyMiniMap(256, 256);
    engine::GridData& map = m.map;
    // The order fixes the indices used by the items below: 0 tree, 1 house, 2 road, 3 busstop, 4
    // wide, 5 ghost, 6 hidden, 7 marker. Inserting a template anywhere but at the end would shift
    // them.
    m.templates = {
        {.name = "tree", .type = 19},
        {.name = "house", .width = 2, .length = 2, .type = 20, .home = {1, 3, 0, 0, 0, 0, 2}, .work = {0, 0, 4},
         .visit = {0, 0, 0, 5, 1, 2}, .prevent = 1u << 3},
        {.name = "road", .type = 2},
        {.name = "busstop", .type = 5},
        {.name = "wide", .width = 3, .length = 2, .type = 20, .home = {0, 0, 0, 0, 0, 9}},
        {.name = "ghost", .width = 2, .length = 2, .type = 20, .present = false},
        {.name = "hidden", .width = 2, .length = 2, .type = 20, .flags = 0x400000},
        {.name = "marker", .type = 21},
    };
    // Both corners are included and flags are added to those already set, so rectangles may
    // overlap. Cells are stored row by row, and the factor 256 is this map's width.
    auto flag = [&](int x0, int z0, int x1, int z1, std::uint16_t f) {
        for (int z = z0; z <= z1; ++z)
            for (int x = x0; x <= x1; ++x) map.cellFlags[static_cast<std::size_t>(z) * 256 + x] |= f;
    };
    flag(0, 200, 50, 210, 0x2000);
    flag(100, 10, 140, 20, 0x20);
    flag(120, 15, 125, 40, 0x40);
    flag(150, 150, 160, 155, 0x8);
    flag(40, 205, 45, 215, 0x20);  // water wins where both are set
    // Painted cells: one edge, two joined by "and", two joined by "or", one on a flagged cell.
    map.paintEdges[(60u << 16) | 60] = {.kind = 1, .lines = 1, .combine = 0, .a1 = 1, .b1 = 0, .c1 = -0.25f};
    map.paintEdges[(60u << 16) | 61] = {.kind = 1, .lines = 1, .combine = 0, .a1 = 1, .b1 = 0, .c1 = -0.75f};
    map.paintEdges[(61u << 16) | 60] = {.kind = 2, .lines = 2, .combine = 0, .a1 = 1, .b1 = 0, .c1 = -0.25f,
                                        .a2 = 0, .b2 = 1, .c2 = -0.75f};
    map.paintEdges[(61u << 16) | 61] = {.kind = 2, .lines = 2, .combine = 1, .a1 = 1, .b1 = 0, .c1 = -0.25f,
                                        .a2 = 0, .b2 = 1, .c2 = -0.75f};
    // The key holds z in the upper 16 bits and x in the lower, so this is cell (10, 200), inside
    // the first flagged rectangle.
    map.paintEdges[(200u << 16) | 10] = {.kind = 3, .lines = 1, .a1 = 0, .b1 = 0, .c1 = 1};
    // Row 300 lies outside the 256 rows, so this entry covers painted cells that are off the map.
    map.paintEdges[(300u << 16) | 10] = {.kind = 3, .lines = 1, .a1 = 0, .b1 = 0, .c1 = 1};
    map.templateNames.clear();
    for (const MiniTemplate& t : m.templates) map.templateNames.push_back(t.name);
    // Trees mark two opposite corners, and two more stand side by side. The wide building has
    // rotation 1, so its 3 x 2 footprint is turned, and the 2 x 2 house at x = 255 reaches past
    // the last column.
    map.items = {
        miniItem(0, 0, 0),     miniItem(0, 255, 255), miniItem(0, 10, 12),  miniItem(0, 11, 12),
        miniItem(1, 80, 80),   miniItem(1, 83, 80),   miniItem(4, 90, 90, 1), miniItem(5, 95, 95),
        miniItem(6, 97, 97),   miniItem(1, 255, 40),  miniItem(7, 5, 5),
    };
    for (int x = 20; x <= 80; ++x) map.items.push_back(miniItem(2, x, 100));
    // The 11 items above and 61 road cells put the first stop at index 72 and the second at 73.
    // Taking the index from the size keeps stopByItem right when items are added earlier.
    const std::size_t stop1 = map.items.size();
    map.items.push_back(miniItem(3, 30, 99));
    map.items.push_back(miniItem(3, 70, 101));
    engine::GridData::Item removed = miniItem(1, 120, 120);
    removed.removed = true;
    map.items.push_back(removed);
    // Names run parallel to the items, so this has to follow the last push_back.
    map.itemNames.assign(map.items.size(), "");

    m.withSim = true;
    engine::SimState& s = m.sim;
    s.stopByItem[static_cast<std::uint32_t>(stop1)] = 0;
    s.stopByItem[static_cast<std::uint32_t>(stop1 + 1)] = 1;
    s.stopByItem[9999] = 2;  // no such item
    s.graph.cellSize = 3.0f;
    for (int x = 30; x <= 70; x += 4) {
        engine::LaneNode n;
        n.flags = 0x100;
        n.cellX = x;
        // Nodes at x = 34, 42, 50, 58 and 66 are one row lower, so the line zigzags instead of
        // running straight.
        n.cellZ = 100 + (x % 8 == 2 ? 1 : 0);
        s.graph.nodes.push_back(n);
    }
    // Eleven ground nodes take indices 0 to 10, so the water lane becomes node 11 and the air lane
    // node 12.
    const int ground = static_cast<int>(s.graph.nodes.size());
    engine::LaneNode water;
    water.flags = 0x8000;
    water.p0 = {-200, 0, -150};
    water.p1 = {-152, 0, -150};
    water.t0 = {1, 0, 0};
    water.t1 = {0, 0, 1};
    water.length = 48;
    s.graph.nodes.push_back(water);
    engine::LaneNode air;
    // This lane starts where the water lane ends and with the same tangent, so the two join
    // smoothly.
    air.flags = 0x4000;
    air.p0 = {-152, 0, -150};
    air.p1 = {-152, 0, -60};
    air.t0 = {0, 0, 1};
    air.t1 = {0, 0, 1};
    air.length = 96;
    s.graph.nodes.push_back(air);
    engine::sim::LineState bus;
    bus.type = engine::sim::LineType::Bus;
    bus.stops.resize(2);
    for (int i = 0; i < ground; ++i) bus.stops[0].legPath.push_back(i);
    // The path becomes 0, 1, 2, -1, 3 and so on. Neither -1 nor the 100000 added next is a valid
    // node index, so whatever draws the line has to check the range before it looks up a node.
    bus.stops[0].legPath.insert(bus.stops[0].legPath.begin() + 3, -1);
    bus.stops[0].legPath.push_back(100000);
    bus.stops[1].legPath = {ground, ground + 1, 0, 1};
    s.lines.push_back(bus);
    // The bus is copied, so the tram keeps its second leg over water and air; only the first leg
    // is replaced.
    engine::sim::LineState tram = bus;
    tram.type = engine::sim::LineType::Tram;
    tram.deleted = 1;
    tram.stops[0].legPath = {0, 1, 2};
    s.lines.push_back(tram);
    engine::sim::LineState odd;
    odd.type = static_cast<engine::sim::LineType>(7);
    odd.stops.resize(1);
    odd.stops[0].legPath = {5, 6};
    s.lines.push_back(odd);
    return m;
}

// A 512 x 300 map spread over the grid, with trees, buildings and flags, without a simulation.
inline MiniMap wideMiniMap() {
    MiniMap m = emptyMiniMap(512, 300);
    m.templates = {{.name = "tree", .type = 19}, {.name = "house", .width = 2, .length = 3, .type = 20}};
    m.map.templateNames = {"tree", "house"};
    // The remainders keep the trees inside the map while scattering them: i = 14 gives x = 518 %
    // 512 = 6.
    for (int i = 0; i < 40; ++i) m.map.items.push_back(miniItem(0, (i * 37) % 512, (i * 53) % 300));
    // Rotation runs through 0 to 3, so the 2 x 3 house appears in all four turns. The last one
    // stands at (390, 253), well inside the map.
    for (int i = 0; i < 30; ++i) m.map.items.push_back(miniItem(1, 100 + i * 10, 50 + i * 7, i & 3));
    m.map.itemNames.assign(m.map.items.size(), "");
    // Every seventh cell gets a flag. Cells 0 and 21 are multiples of 3 and get 0x2000, while 7
    // and 14 get 0x20.
    for (std::size_t c = 0; c < m.map.cells(); c += 7) m.map.cellFlags[c] = static_cast<std::uint16_t>(c % 3 ? 0x20 : 0x2000);
    return m;
}

inline std::string jsonInts(const auto& values) {
    std::string out = "[";
    // A length above 1 means a value already follows the bracket, so no comma comes first and an
    // empty range gives "[]".
    for (const auto& v : values) out += (out.size() > 1 ? "," : "") + std::to_string(v);
    return out + "]";
}

inline std::string jsonFloat(float f) {
    char b[64];
    // Nine significant digits are enough to read back exactly the same float, so the reference
    // computes with the engine's values.
    std::snprintf(b, sizeof b, "%.9g", static_cast<double>(f));
    return b;
}

// The description the reference reads: the map, the rendering's size and view, the simulation.
inline std::string miniMapJson(const MiniMap& m, int width, int height, unsigned viewMode) {
    const engine::GridData& map = m.map;
    std::string j = "{\"width\":" + std::to_string(map.width) + ",\"height\":" + std::to_string(map.height) +
                    ",\"cellSize\":" + jsonFloat(map.cellSize) + ",\"out\":[" + std::to_string(width) + "," +
                    std::to_string(height) + "],\"viewMode\":" + std::to_string(viewMode) +
                    ",\"cellFlags\":" + jsonInts(map.cellFlags) + ",\"paint\":[";
    bool first = true;
    for (const auto& [key, e] : map.paintEdges) {
        // The key is split back into x, then z, the reverse of how the builders pack it.
        j += std::string(first ? "" : ",") + "[" + std::to_string(key & 0xFFFF) + "," + std::to_string(key >> 16) + "," +
             std::to_string(e.lines) + "," + std::to_string(e.combine);
        for (float f : {e.a1, e.b1, e.c1, e.a2, e.b2, e.c2}) j += "," + jsonFloat(f);
        j += "]";
        first = false;
    }
    j += "],\"templates\":[";
    for (std::size_t i = 0; i < m.templates.size(); ++i) {
        const MiniTemplate& t = m.templates[i];
        // Sizes below 1 are written as 1, so the reference never sees an empty footprint.
        j += std::string(i ? "," : "") + "{\"present\":" + (t.present ? "1" : "0") +
             ",\"width\":" + std::to_string(std::max(1, t.width)) + ",\"length\":" + std::to_string(std::max(1, t.length)) +
             ",\"type\":" + std::to_string(t.type) + ",\"flags\":" + std::to_string(t.flags) + ",\"home\":" +
             jsonInts(t.home) + ",\"work\":" + jsonInts(t.work) + ",\"visit\":" + jsonInts(t.visit) +
             ",\"prevent\":" + std::to_string(t.prevent) + "}";
    }
    j += "],\"items\":[";
    for (std::size_t i = 0; i < map.items.size(); ++i) {
        const engine::GridData::Item& it = map.items[i];
        j += std::string(i ? "," : "") + "{\"t\":" + std::to_string(it.templateIndex) + ",\"x\":" + std::to_string(it.x) +
             ",\"z\":" + std::to_string(it.z) + ",\"rot\":" + std::to_string(it.rotation) + ",\"flags\":" +
             std::to_string(it.flags) + ",\"removed\":" + (it.removed ? "1" : "0") + "}";
    }
    j += "]";
    if (m.withSim) {
        const engine::SimState& s = m.sim;
        j += ",\"sim\":{\"cellSize\":" + jsonFloat(s.graph.cellSize) + ",\"stops\":[";
        bool firstStop = true;
        for (const auto& entry : s.stopByItem) {
            // Stops of items that do not exist are dropped here: the rich map's entry 9999 never
            // reaches the reference. The separate flag for the first entry is needed because
            // skipping makes a position count useless for placing commas.
            if (entry.first >= map.items.size()) continue;
            j += std::string(firstStop ? "" : ",") + std::to_string(entry.first);
            firstStop = false;
        }
        j += "],\"nodes\":[";
        for (std::size_t i = 0; i < s.graph.nodes.size(); ++i) {
            const engine::LaneNode& n = s.graph.nodes[i];
            // Points and tangents are written as x and z alone, as the picture is a view from
            // above.
            j += std::string(i ? "," : "") + "{\"flags\":" + std::to_string(n.flags) + ",\"cellX\":" +
                 std::to_string(n.cellX) + ",\"cellZ\":" + std::to_string(n.cellZ) + ",\"p0\":[" + jsonFloat(n.p0.x) +
                 "," + jsonFloat(n.p0.z) + "],\"p1\":[" + jsonFloat(n.p1.x) + "," + jsonFloat(n.p1.z) + "],\"t0\":[" +
                 jsonFloat(n.t0.x) + "," + jsonFloat(n.t0.z) + "],\"t1\":[" + jsonFloat(n.t1.x) + "," +
                 jsonFloat(n.t1.z) + "],\"length\":" + jsonFloat(n.length) + "}";
        }
        j += "],\"lines\":[";
        for (std::size_t i = 0; i < s.lines.size(); ++i) {
            const engine::sim::LineState& l = s.lines[i];
            j += std::string(i ? "," : "") + "{\"type\":" + std::to_string(static_cast<int>(l.type)) + ",\"deleted\":" +
                 std::to_string(l.deleted) + ",\"legs\":[";
            // Leg paths go out unchanged, including -1 and indices past the last node, so the
            // reference has to deal with them as well.
            for (std::size_t k = 0; k < l.stops.size(); ++k) j += std::string(k ? "," : "") + jsonInts(l.stops[k].legPath);
            j += "]}";
        }
        j += "]}";
    }
    return j + "}";
}

// The reference's pictures of the descriptions, in one run of the interpreter.
inline std::vector<std::vector<std::uint32_t>> referencePictures(const std::vector<std::string>& descriptions) {
    TempDir dir;
    std::vector<std::string> argv = {VESK_PYTHON, std::string(VESK_SOURCE_DIR) + "/tests/engine/maprender/minimap_reference.py"};
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        // Each description adds an input path and then an output path, so the script receives its
        // arguments in pairs.
        argv.push_back(writeFile(dir / ("d" + std::to_string(i) + ".json"), descriptions[i]).string());
        argv.push_back((dir / ("p" + std::to_string(i) + ".bin")).string());
    }
    const ChildResult r = runChild(argv);
    // The function returns a value, so a fatal assertion cannot be used here. After a failed run
    // the code goes on to read the output files.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::vector<std::uint32_t>> out;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        const std::string bytes = readFile(dir / ("p" + std::to_string(i) + ".bin"));
        // Bytes beyond a multiple of four are dropped, and an empty file gives an empty picture.
        // Words are copied in the machine's own byte order.
        std::vector<std::uint32_t> words(bytes.size() / 4);
        if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
        out.push_back(std::move(words));
    }
    return out;
}

} // namespace vesk::test
