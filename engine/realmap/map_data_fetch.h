#pragma once
// Step 2 of the import: the area's map data from the Overpass servers as JSON, first the whole
// area (which one cached file then serves for any choice of options), else the selected
// features, with an answer cache on disk keyed by a hash of the query. Import thread.
#include "engine/realmap/json.h"

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace vesk::engine {

// One statement of the selected query: element type ("node", "way", "relation" or "nwr"), the
// tag key, the operator ("" the key is present, "=" exact, "~" regular expression) and value.
struct OsmSelector {
    std::string type;
    std::string key;
    std::string op;
    std::string value;
};

// "(%.7f,%.7f,%.7f,%.7f)" of south, west, north, east in degrees.
std::string osmBoundingBoxText(double south, double west, double north, double east);
// The selectors of the option bits 0x08, 0x10, 0x02 and 0x04 that are set, in that order.
std::vector<OsmSelector> osmSelectorsFor(std::int32_t flags);
std::string osmSelectedQuery(const std::vector<OsmSelector>& selectors, const std::string& bbox);
std::string osmWholeAreaQuery(const std::string& bbox);

// <cache root>/"overpass"/<FNV-1a of the query, 16 hex digits>".json".
std::filesystem::path osmAnswerCachePath(const std::string& query);
// The cached answer; false when missing, empty, or older than 7 days unless VESK_OSM_KEEP_CACHE
// is set (read once per process).
bool osmReadCachedAnswer(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes);

// Keeps the elements of a whole-area answer's "elements" array (its first member of that name)
// that carry "tags" and match a selector, in their order; `patterns` holds one compiled
// expression per selector. Returns how many elements there were.
std::size_t osmFilterElements(OsmJson& answer, const std::vector<OsmSelector>& selectors,
                              const std::vector<std::regex>& patterns);

struct OsmMapData {
    OsmJson answer;
    std::size_t answerBytes = 0;
    bool wholeArea = false;  // the answer is the whole area's (filtered down to the selectors)
    std::vector<OsmSelector> selectors;
    std::vector<std::regex> patterns;  // one per selector
};

// Runs step 2 for the option `flags` on the area's edges in degrees. False when it ended
// without data: `message` then holds the word the scripts see, "connection" (no server answered,
// or the last attempt failed in transfer: no connection, an answer larger than 256 MiB or shorter
// than its length), "server <status>" or "data" (an answer that is not one JSON object holding
// one "elements" list, read whole: not JSON, cut off, malformed, too deep, its tree over 96 MiB,
// no elements list or two), and `detail` what went wrong for the log; both stay empty when the
// import was cancelled. An answer that is not usable is never cached.
bool osmFetchMapData(std::int32_t flags, double south, double west, double north, double east, OsmMapData& out,
                     std::string& message, std::string& detail);

} // namespace vesk::engine
