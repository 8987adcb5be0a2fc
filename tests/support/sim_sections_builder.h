#pragma once
// The simulation's map-file sections (agents, pedestrians, lines, citizens) written byte by byte
// from their layout, independent of the engine's writer: every field given, records in the order
// added, counts that may disagree with the records. Header-only, like grid_file_builder.h.
#include "tests/support/grid_file_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk::test {

// The path chunk (lane or walk path): steps, code count, time, start cursor, 0, the code words.
struct SimPath {
    std::uint32_t steps = 0;
    std::uint32_t codeCount = 0;
    float time = 0;
    std::uint32_t start = 0;
    std::vector<std::uint32_t> words;
};

inline std::string simPathChunk(const SimPath& p) {
    std::string payload;
    putLe32(payload, p.steps);
    putLe32(payload, p.codeCount);
    putLeF32(payload, p.time);
    putLe32(payload, p.start);
    putLe32(payload, 0);
    for (const std::uint32_t w : p.words) putLe32(payload, w);
    return gridChunk(0x07030100, payload);
}

// One saved run-time lane node (84 bytes): rotations as quaternions x, y, z, w.
struct SimInlineNode {
    std::uint32_t flags = 0x2000100;
    float p0[3] = {0, 0, 0}, q0[4] = {0, 0, 0, 1};
    float p1[3] = {0, 0, -6}, q1[4] = {0, 0, 0, 1};
    float length = 6, speed = 10, curveSpeed = 10;
};

inline std::string simInlineNode(const SimInlineNode& n) {
    std::string payload;
    putLe32(payload, n.flags);
    putLe32(payload, 0);
    putLe32(payload, 0);
    for (float f : n.p0) putLeF32(payload, f);
    for (float f : n.q0) putLeF32(payload, f);
    for (float f : n.p1) putLeF32(payload, f);
    for (float f : n.q1) putLeF32(payload, f);
    putLeF32(payload, n.length);
    putLeF32(payload, n.speed);
    putLeF32(payload, n.curveSpeed);
    putLe32(payload, 0);
    return gridChunk(0x07030200, payload);
}

// One agent record: the 88 fixed bytes, the lane ids, inline nodes and the path chunk.
struct SimAgentRecord {
    std::uint16_t name = 0;
    std::uint16_t body = 1;
    std::uint16_t seed = 1;
    std::int32_t offset = 0;  // 1/65536 units
    std::uint32_t next = 0, head = 0;
    float speed = 0;
    std::int32_t steps = 0;
    std::uint32_t flags = 0;
    std::uint32_t firstKey = 0, prevKey = 0;
    std::vector<std::uint32_t> ids;
    std::vector<SimInlineNode> nodes;
    SimPath path;
};

inline std::string simAgentRecord(const SimAgentRecord& a) {
    std::string p;
    putLe16(p, a.name);
    putLe16(p, static_cast<std::uint16_t>(2 * a.body + 4));
    putLe16(p, a.body);
    putLe16(p, 0);
    putLe16(p, static_cast<std::uint16_t>(a.ids.size()));
    putLe16(p, a.seed);
    putLe32(p, static_cast<std::uint32_t>(a.offset));
    putLe32(p, a.next);
    putLe32(p, a.head);
    putLeF32(p, a.speed);
    for (int i = 0; i < 7; ++i) putLe32(p, 0);  // 28 .. 55
    putLe32(p, a.steps == -1 ? 0xFFFFFFFFu : 0);
    putLe32(p, static_cast<std::uint32_t>(a.steps));
    putLe32(p, a.flags);
    putLe32(p, a.firstKey);
    putLe32(p, a.prevKey);
    for (int i = 0; i < 3; ++i) putLeF32(p, 0);
    for (const std::uint32_t id : a.ids) putLe32(p, id);
    for (const SimInlineNode& n : a.nodes) p += simInlineNode(n);
    p += simPathChunk(a.path);
    return gridChunk(0x07040200, p);
}

inline std::string simU32List(std::uint32_t tag, const std::vector<std::uint32_t>& values) {
    std::string p;
    putLe32(p, static_cast<std::uint32_t>(values.size()));
    for (const std::uint32_t v : values) putLe32(p, v);
    return gridChunk(tag, p);
}

// The agents section: header, the name table and then the chunks as given (records, lists).
inline std::string simAgentsSection(const std::vector<std::string>& names, std::uint32_t agentCount,
                                    const std::vector<std::string>& chunks, bool namesFirst = true) {
    std::string p;
    putLe32(p, static_cast<std::uint32_t>(names.size()));
    putLe32(p, agentCount);
    if (namesFirst) p += gridChunk(0x07040100, gridNameList(names));
    for (const std::string& c : chunks) p += c;
    if (!namesFirst) p += gridChunk(0x07040100, gridNameList(names));
    return gridChunk(0x07040000, p);
}

struct SimStopRecord {
    std::uint32_t item = 0;
    std::uint32_t temporary = 0;
    float timer = 0;
    std::uint32_t boarded = 0;
    float saved = 0;
};

struct SimVehicleRecord {
    std::uint32_t agent = 0, prevStop = 0, nextStop = 0, docked = 0;
    float stopTime = 0;
    std::int32_t aboard = 0;
    float attractiveness = 1, odometer = 0;
    std::uint8_t breakdown = 0;
    std::uint32_t savedWord = 0;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> units;  // name, reversed
};

struct SimLineRecord {
    float interval = 60;
    std::uint32_t type = 0;
    std::int32_t savedWord = 0;
    float savedPercent = 0, ticketPrice = 0;
    std::int32_t passengers = 0;
    std::uint8_t closed = 0;
    std::vector<SimStopRecord> stops;
    std::vector<SimVehicleRecord> vehicles;
};

inline std::string simLineRecord(const SimLineRecord& l) {
    std::string p;
    putLeF32(p, l.interval);
    putLe32(p, l.type);
    putLe32(p, static_cast<std::uint32_t>(l.savedWord));
    putLe32(p, static_cast<std::uint32_t>(l.vehicles.size()));
    putLe32(p, static_cast<std::uint32_t>(l.stops.size()));
    putLeF32(p, l.savedPercent);
    putLeF32(p, l.ticketPrice);
    putLe32(p, static_cast<std::uint32_t>(l.passengers));
    p.push_back(static_cast<char>(l.closed));
    p.append(3, '\0');
    for (const SimStopRecord& s : l.stops) {
        std::string q;
        putLe32(q, s.item);
        putLe32(q, s.temporary);
        putLeF32(q, s.timer);
        putLe32(q, s.boarded);
        putLeF32(q, s.saved);
        p += gridChunk(0x07060220, q);
    }
    for (const SimVehicleRecord& v : l.vehicles) {
        std::string q;
        putLe32(q, v.agent);
        putLe32(q, v.prevStop);
        putLe32(q, v.nextStop);
        putLe32(q, v.docked);
        putLeF32(q, v.stopTime);
        putLe32(q, 0);
        putLe32(q, 0);
        putLe32(q, 0);
        putLe32(q, static_cast<std::uint32_t>(v.aboard));
        putLe32(q, 0);
        putLeF32(q, v.attractiveness);
        putLeF32(q, v.odometer);
        putLe32(q, static_cast<std::uint32_t>(v.units.size()));
        q.append(3, '\0');
        q.push_back(static_cast<char>(v.breakdown));
        putLe32(q, v.savedWord);
        for (const auto& [name, reversed] : v.units) {
            putLe16(q, name);
            q.push_back(static_cast<char>(reversed));
            q.push_back('\0');
        }
        p += gridChunk(0x07060210, q);
    }
    return gridChunk(0x07060200, p);
}

inline std::string simLinesSection(const std::vector<std::string>& names, const std::vector<SimLineRecord>& lines,
                                   std::uint32_t lineStops) {
    std::string p;
    std::uint32_t vehicles = 0;
    for (const SimLineRecord& l : lines) vehicles += static_cast<std::uint32_t>(l.vehicles.size());
    putLe32(p, static_cast<std::uint32_t>(names.size()));
    putLe32(p, static_cast<std::uint32_t>(lines.size()));
    putLe32(p, vehicles);
    putLe32(p, lineStops);
    p += gridChunk(0x07060100, gridNameList(names));
    for (const SimLineRecord& l : lines) p += simLineRecord(l);
    return gridChunk(0x07060000, p);
}

// A walker record: 80 fixed bytes (model name, animal value, the rest as given words) and an
// empty walk path.
inline std::string simWalkerRecord(std::uint16_t name, std::uint16_t animal, float x, float z) {
    std::string p;
    putLe16(p, name);
    putLe16(p, animal);
    for (int i = 0; i < 11; ++i) putLe32(p, 0);  // 4 .. 47
    putLeF32(p, x);
    putLeF32(p, 0);
    putLeF32(p, z);
    for (int i = 0; i < 3; ++i) putLeF32(p, 0);
    putLeF32(p, 3.14159265f);
    putLe32(p, 1);
    p += simPathChunk({});
    return gridChunk(0x07050200, p);
}

// A walker record with every field the writer lays out: the name, the figure's home block (the
// animal value), X, the anchor H, H, Z, position, velocity, stored heading and the walk path.
struct SimWalker {
    std::uint16_t name = 0;
    std::uint16_t homeBlock = 0;
    std::uint32_t x = 0, anchorH = 0;
    std::int32_t h = 0;
    std::uint32_t z = 0;
    float pos[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float storedHeading = 0;
    SimPath path;
    bool withPath = true;
};

inline std::string simWalker(const SimWalker& w) {
    std::string p;
    putLe16(p, w.name);
    putLe16(p, w.homeBlock);
    putLe32(p, w.x);
    putLe32(p, w.anchorH);
    putLe32(p, static_cast<std::uint32_t>(w.h));
    putLe32(p, w.z);
    putLe32(p, 0xFFFFFFFFu);
    putLe32(p, 0xFFFFFFFFu);
    putLe32(p, 0);
    putLe32(p, 0);
    putLe32(p, w.x);
    putLe32(p, static_cast<std::uint32_t>(w.h));
    putLe32(p, w.z);
    for (float f : w.pos) putLeF32(p, f);
    for (float f : w.velocity) putLeF32(p, f);
    putLeF32(p, w.storedHeading);
    putLe32(p, 1);
    if (w.withPath) p += simPathChunk(w.path);
    return gridChunk(0x07050200, p);
}

// Walk path codes packed eight to a word, lowest nibble first.
inline std::vector<std::uint32_t> simWalkCodeWords(const std::vector<int>& codes) {
    std::vector<std::uint32_t> words((codes.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < codes.size(); ++i) words[i / 8] |= (static_cast<std::uint32_t>(codes[i]) & 0xF) << (4 * (i % 8));
    return words;
}

// A citizen record: the 64 fixed bytes, then route chunks (cost, count, position, entries).
struct SimCitizenRoute {
    float cost = 0;
    std::uint32_t count = 0;  // as written; may disagree with the entries
    std::uint32_t pos = 0;
    std::vector<std::uint32_t> entries;
};

struct SimCitizen {
    std::uint32_t flags = 0, id = 0, plan = 0, usedTransport = 0;
    std::int32_t countdown = 0, waited = 0;
    std::uint32_t walker = 0, agent = 0, entry = 0, vehicle = 0;
    std::uint32_t home = 0, workplace = 0, start = 0, target = 0;
    std::int32_t charEntry = 0, carEntry = -1;
    std::vector<SimCitizenRoute> routes;
};

inline std::string simCitizen(const SimCitizen& c) {
    std::string p;
    for (std::uint32_t v : {c.flags, c.id, c.plan, c.usedTransport, static_cast<std::uint32_t>(c.countdown),
                            static_cast<std::uint32_t>(c.waited), c.walker, c.agent, c.entry, c.vehicle, c.home, c.workplace,
                            c.start, c.target, static_cast<std::uint32_t>(c.charEntry), static_cast<std::uint32_t>(c.carEntry)})
        putLe32(p, v);
    for (const SimCitizenRoute& r : c.routes) {
        std::string q;
        putLeF32(q, r.cost);
        putLe32(q, r.count);
        putLe32(q, r.pos);
        for (std::uint32_t e : r.entries) putLe32(q, e);
        p += gridChunk(0x07061000, q);
    }
    return gridChunk(0x07070100, p);
}

// The citizens section: the count, the 35 trip counters, then the records.
inline std::string simCitizensSection(const std::vector<std::string>& records, const std::vector<std::uint32_t>& stats = {}) {
    std::string p;
    putLe32(p, static_cast<std::uint32_t>(records.size()));
    for (std::size_t i = 0; i < 35; ++i) putLe32(p, i < stats.size() ? stats[i] : 0);
    for (const std::string& r : records) p += r;
    return gridChunk(0x07070000, p);
}

// Where two map files (or two sections) first differ, in words a failing test can act on: the
// top-level chunk, and inside the citizens section the record and the field by name.
template <typename A, typename B>
std::string simFirstDifference(const A& a, const B& b, std::size_t start = 32) {
    const auto byteAt = [](const auto& v, std::size_t i) { return static_cast<std::uint8_t>(v[i]); };
    const auto u32 = [&](const auto& v, std::size_t i) {
        return static_cast<std::uint32_t>(byteAt(v, i) | byteAt(v, i + 1) << 8 | byteAt(v, i + 2) << 16 |
                                          static_cast<std::uint32_t>(byteAt(v, i + 3)) << 24);
    };
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && byteAt(a, at) == byteAt(b, at)) ++at;
    if (at == a.size() && at == b.size()) return "the same bytes";
    char line[160];
    std::snprintf(line, sizeof line, "first difference at byte %zu of %zu / %zu", at, a.size(), b.size());
    std::string out = line;
    // The top-level chunk holding it, as laid out in `a`.
    std::size_t pos = start;
    while (pos + 8 <= a.size()) {
        const std::uint32_t tag = u32(a, pos);
        const std::size_t end = pos + 8 + u32(a, pos + 4);
        if (at >= end) {
            pos = end;
            continue;
        }
        std::snprintf(line, sizeof line, ", chunk %08x at +%zu", tag, at - pos);
        out += line;
        if (tag != 0x07070000 || at < pos + 8 + 4 + 35 * 4) return out;
        // Citizen records: 16 words, then the route chunk (cost, count, position, entries).
        static const char* const fields[] = {"flags", "id", "plan", "usedTransport", "countdown", "waited", "walker", "agent",
                                             "waitStop", "vehicle", "home", "workplace", "start", "target", "charEntry", "carEntry"};
        static const char* const route[] = {"route cost", "route count", "route position"};
        std::size_t record = pos + 8 + 4 + 35 * 4;
        for (int n = 0; record + 8 <= std::min(end, a.size()); ++n) {
            const std::size_t recordEnd = record + 8 + u32(a, record + 4);
            if (at < recordEnd) {
                const std::size_t word = (at - record - 8) / 4;
                std::string field = at < record + 8 ? "record header" : word < 16 ? fields[word] : "";
                const std::size_t routeAt = record + 8 + 16 * 4;
                if (word >= 16 && at >= routeAt + 8) {
                    const std::size_t w = (at - routeAt - 8) / 4;
                    field = w < 3 ? route[w] : "route entry " + std::to_string(w - 3);
                } else if (word >= 16) {
                    field = "route chunk header";
                }
                const std::size_t fieldAt = at - (at - record) % 4;
                std::snprintf(line, sizeof line, ", citizen record %d, %s (%u / %u)", n, field.c_str(),
                              fieldAt + 4 <= a.size() ? u32(a, fieldAt) : 0u, fieldAt + 4 <= b.size() ? u32(b, fieldAt) : 0u);
                return out + line;
            }
            record = recordEnd;
        }
        return out;
    }
    return out;
}

inline std::string simPedestriansSection(const std::vector<std::string>& names, const std::vector<std::string>& walkers,
                                         const std::vector<std::uint32_t>& flying,
                                         const std::vector<std::uint32_t>& ground) {
    std::string p;
    putLe32(p, static_cast<std::uint32_t>(names.size()));
    putLe32(p, static_cast<std::uint32_t>(walkers.size()));
    p += gridChunk(0x07050100, gridNameList(names));
    for (const std::string& w : walkers) p += w;
    p += simU32List(0x07050300, flying);
    p += simU32List(0x07050400, ground);
    return gridChunk(0x07050000, p);
}

// A flat map of side x side cells with no items, then the sections given.
inline std::string simMapFile(int side, const std::vector<std::string>& sections) {
    std::vector<std::pair<std::int16_t, std::uint16_t>> cells(static_cast<std::size_t>(side * side), {512, 0});
    std::vector<std::string> all{gridTerrain(cells), gridItemSection({}, {}, {})};
    all.insert(all.end(), sections.begin(), sections.end());
    GridHeader h;
    h.width = side;
    h.height = side;
    return gridFile(h, all);
}

} // namespace vesk::test

namespace vesk::test {

// The agents, pedestrians and lines sections a save appends for a map whose simulation has no
// traffic, no walkers and no lines: headers, empty name tables and count-0 lists.
inline std::string simEmptySections() {
    return simAgentsSection({}, 0, {simU32List(0x07040300, {}), simU32List(0x07040400, {}), simU32List(0x07040500, {})}) +
           simPedestriansSection({}, {}, {}, {}) + simLinesSection({}, {}, 0);
}

// A whole map file with those sections appended and its size word made to match.
inline std::string withEmptySimSections(std::string file) {
    file += simEmptySections();
    const std::uint32_t size = static_cast<std::uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
    return file;
}

} // namespace vesk::test
