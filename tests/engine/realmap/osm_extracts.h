#pragma once
// Real map extracts (Debian's python-osmnx-doc) turned into Overpass answers by the converter in
// tests/support, which counts buildings, streets and one-way streets on its own.
#include "engine/realmap/json.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vesk::test {

inline const std::string kOsmnxExtracts = "/usr/share/doc/python-osmnx-doc/examples/tests/input_data/";

struct ConvertedExtract {
    std::string answer;  // Overpass JSON text
    int buildings = -1, streets = -1, oneways = -1;
    double lat = 0, lon = 0;
};

// Converts the extract `file` (below kOsmnxExtracts), writing the answer into `folder`.
inline ConvertedExtract convertExtract(const std::string& file, const std::filesystem::path& folder) {
    ConvertedExtract out;
    const std::filesystem::path json = folder / "answer.json";
    const ChildResult r = runChild(
        {VESK_PYTHON, std::string(VESK_SOURCE_DIR) + "/tests/support/osm_to_overpass.py", kOsmnxExtracts + file, json.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    engine::OsmJson counts;
    engine::osmJsonParseText(counts, r.out.data(), r.out.size());
    out.buildings = static_cast<int>(engine::osmJsonNumber(counts, "buildings", -1));
    out.streets = static_cast<int>(engine::osmJsonNumber(counts, "streets", -1));
    out.oneways = static_cast<int>(engine::osmJsonNumber(counts, "oneways", -1));
    if (const engine::OsmJson* centre = engine::osmJsonMember(counts, "centre"); centre && centre->items().size() == 2) {
        out.lat = centre->items()[0].number;
        out.lon = centre->items()[1].number;
    }
    std::ifstream in(json, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    out.answer = text.str();
    return out;
}

} // namespace vesk::test
