/*
 * Writes map answers as JSON text from points given in grid cells, and turns import results into
 * text that can be compared. OverpassGrid holds the import request and converts cells to degrees;
 * OverpassAnswer keeps a copy of it and appends one element per call until text() wraps them all
 * in the outer object. Numbers in both the answers and the digest go through overpassNumber, so no
 * precision is lost on the way. The digest has no field names: values are known by their order
 * alone, so compare only digests made by the same code.
 */
#pragma once
// Overpass "out geom" answers built in cell coordinates of a grid: every position is turned into
// "lat"/"lon" by the inverse of the map import's cell conversion, so a point given as (x, z) here
// lands at (x, z) of the import record. Also a text digest of a whole import record, for
// comparing two records field by field.
#include "engine/realmap/classification.h"
#include "engine/realmap/state.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

using OverpassTags = std::vector<std::pair<std::string, std::string>>;

// The request of a width x length grid centred on (lat, lon) whose cells cover `metresPerCell`.
struct OverpassGrid {
    engine::OsmImportRequest request;

    static OverpassGrid at(double lat, double lon, double metresPerCell, int width, int length, int flags) {
        OverpassGrid g;
        g.request.cx = engine::mercatorX(lon);
        g.request.cz = engine::mercatorY(lat);
        // The request counts its cell size in Mercator units, whose length in metres depends on
        // the latitude. Dividing by the metres per unit at the centre makes a cell span
        // metresPerCell there.
        g.request.cell = metresPerCell / engine::mercatorMetresPerUnit(lat);
        g.request.width = width;
        g.request.length = length;
        g.request.flags = flags;
        return g;
    }
    // The grid's middle lies on the request's centre: with a width of 64, x = 32 gives cx itself
    // and x = 0 lies 32 cells below it. Halving by 2.0 keeps the half cell of an odd width, 32.5
    // for 65.
    double lon(double x) const { return engine::mercatorLon(request.cx + (x - request.width / 2.0) * request.cell); }
    double lat(double z) const { return engine::mercatorLat(request.cz + (z - request.length / 2.0) * request.cell); }
};

// The grid of the JSON fuzz target's classification, around which its seeds are built.
inline OverpassGrid osmFuzzSeedGrid() { return OverpassGrid::at(52.5, 13.4, 2.5, 64, 64, 0xFF); }

// Escapes quotes and backslashes only, so a"b becomes "a\"b". Other bytes are copied as they
// stand, so the text must hold no control characters if the result is to be valid JSON.
inline std::string overpassQuoted(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

// Seventeen significant digits are enough to read any finite double back unchanged; 0.1 becomes
// 0.10000000000000001. The longest such text has 24 characters, well within the buffer.
inline std::string overpassNumber(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// One way inside a relation, its points in grid cells. It is written with its geometry in place
// and without an id of its own.
struct OverpassMember {
    std::string role;  // "outer", "inner", ...
    std::vector<engine::OsmPoint> points;
};

// Each adder returns the object itself, so calls can be chained, and elements appear in the order
// of the calls. Ids are not checked for repeats.
class OverpassAnswer {
public:
    explicit OverpassAnswer(const OverpassGrid& grid) : grid_(grid) {}

    OverpassAnswer& node(std::uint64_t id, engine::OsmPoint at, const OverpassTags& tags) {
        return raw("{\"type\":\"node\",\"id\":" + std::to_string(id) + "," + position(at) + tagText(tags) + "}");
    }
    // The points are written in the given order and nothing closes the line, so a closed ring must
    // repeat its first point at the end.
    OverpassAnswer& way(std::uint64_t id, const std::vector<engine::OsmPoint>& points, const OverpassTags& tags) {
        return raw("{\"type\":\"way\",\"id\":" + std::to_string(id) + ",\"geometry\":" + geometry(points) + tagText(tags) +
                   "}");
    }
    OverpassAnswer& relation(std::uint64_t id, const std::vector<OverpassMember>& members, const OverpassTags& tags) {
        std::string text = "{\"type\":\"relation\",\"id\":" + std::to_string(id) + ",\"members\":[";
        for (std::size_t i = 0; i < members.size(); ++i)
            text += (i ? "," : "") + std::string("{\"type\":\"way\",\"role\":") + overpassQuoted(members[i].role) +
                    ",\"geometry\":" + geometry(members[i].points) + "}";
        return raw(text + "]" + tagText(tags) + "}");
    }
    // One element as JSON text, as it stands.
    OverpassAnswer& raw(const std::string& element) {
        // The separator goes in front of all but the first element, which keeps the list free of a
        // trailing comma. An empty string passed first leaves the list empty, so the next element
        // still gets none.
        elements_ += (elements_.empty() ? "" : ",\n") + element;
        return *this;
    }
    std::string text() const { return "{\"version\":0.6,\"elements\":[\n" + elements_ + "\n]}"; }

    std::string position(engine::OsmPoint p) const {
        return "\"lat\":" + overpassNumber(grid_.lat(p.z)) + ",\"lon\":" + overpassNumber(grid_.lon(p.x));
    }

private:
    std::string geometry(const std::vector<engine::OsmPoint>& points) const {
        std::string text = "[";
        for (std::size_t i = 0; i < points.size(); ++i) text += (i ? ",{" : "{") + position(points[i]) + "}";
        return text + "]";
    }
    // Brings its own leading comma, or nothing at all when there are no tags, so callers append it
    // directly behind the previous member.
    static std::string tagText(const OverpassTags& tags) {
        if (tags.empty()) return "";
        std::string text = ",\"tags\":{";
        for (std::size_t i = 0; i < tags.size(); ++i) {
            if (i) text += ',';
            text += overpassQuoted(tags[i].first);
            text += ':';
            text += overpassQuoted(tags[i].second);
        }
        return text + "}";
    }

    OverpassGrid grid_;
    std::string elements_;
};

// Every field of the record's classified lists and of the working lists as text, exact to the bit.
inline std::string importDigest(const engine::ImportData& d, const engine::OsmWorkingLists& w) {
    std::string s;
    const auto num = [&](double v) { s += overpassNumber(v) + " "; };
    // The brackets keep neighbouring lists apart: two lines of one point each give [1 2 ][3 4 ],
    // one line of two points gives [1 2 3 4 ].
    const auto pts = [&](const std::vector<engine::OsmPoint>& line) {
        s += "[";
        for (const engine::OsmPoint& p : line) num(p.x), num(p.z);
        s += "]";
    };
    const auto segs = [&](const std::vector<engine::OsmSegment>& edges) {
        for (const engine::OsmSegment& e : edges) pts({e.a, e.b});
        s += "\n";
    };
    num(d.metresPerCell);
    // The commas join the calls into a single statement, so all of them belong to the loop body
    // without braces. A semicolon in their place would end the loop early.
    for (const auto& a : d.areas) pts(a.outline), num(a.kind), num(a.sub), s += a.name + "\n";
    for (const auto& f : d.furniturePoints) num(f.x), num(f.z), num(f.kind), num(f.sub), num(f.height);
    for (const auto& p : d.pavedAreas) {
        for (const auto& r : p.rings) pts(r);
        num(p.kind);
    }
    for (const auto& l : d.pavedAreaLabels) s += l + "\n";
    for (const auto& t : d.tramLines) pts(t);
    for (auto b : d.tramLineBridges) num(b);
    for (const auto& b : d.beaches) pts(b);
    for (const auto& b : d.barriers) pts(b.line), num(static_cast<double>(b.kind));
    for (const auto& g : d.sights) num(g.x), num(g.z), num(g.weight);
    for (const auto& t : d.trafficNodes) num(t.x), num(t.z), num(t.kind);
    pts(d.fastFoodPoints);
    for (const auto& c : d.castleAreas) pts(c.outline), num(c.kind);
    // One character per cell without a space, so a value of 0 is written as the digit 0 and 1 as
    // the digit 1.
    for (auto g : d.greenCells) s += static_cast<char>('0' + g);
    for (const auto& t : d.trees) num(t.x), num(t.z), num(static_cast<double>(t.kind));
    for (const auto& r : d.roads) {
        // The conversions give the braced list one element type, which the loop needs because the
        // fields differ in type.
        for (double v : {double(r.kind), double(r.bridge), double(r.oneway), double(r.treeLined), double(r.roundabout),
                         double(r.tunnel), double(r.footpath), double(r.roadClass), double(r.lanes), r.width})
            num(v);
        s += r.name + "\n";
        pts(r.line);
    }
    for (const auto& t : d.stations) num(t.x), num(t.z), s += t.name + "\n";
    for (const auto& b : d.buildings) {
        // The id is written as an integer instead of through num, since a double holds whole
        // numbers exactly only up to 2^53.
        s += b.zone + " " + std::to_string(b.osmId) + " ";
        num(b.levels), pts(b.outline), num(b.isWay), num(b.isTerrace), num(b.rowIndex), num(b.fastFood),
            num(b.castleKind), num(b.churchStyle);
    }
    s += "\nworking\n";
    for (const auto& t : w.treeRows) pts(t);
    segs(w.waterEdges);
    for (const auto& p : w.smallPonds) pts(p.outline), segs(p.edges);
    for (const auto& r : w.rivers) pts(r.line), num(r.widthCells);
    segs(w.coastEdges);
    for (const auto& t : w.treeAreas) segs(t.edges), num(t.density), num(static_cast<double>(t.kind));
    segs(w.commercialEdges);
    segs(w.industrialEdges);
    for (const auto& g : w.greenOutlines) segs(g);
    return s;
}

} // namespace vesk::test
