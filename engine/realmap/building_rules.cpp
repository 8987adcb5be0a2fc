// Building footprints with their zone word, castles and palaces, church styles and the fast-food
// restaurants of the known chains.
#include "engine/realmap/classification_rules.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

namespace vesk::engine {

namespace {

// Built once on first use (thread-safe statics): building value -> zone word, 38 entries.
const std::map<std::string_view, const char*>& buildingZoneTable() {
    static const std::map<std::string_view, const char*> table = [] {
        // The keys are views of string literals, which live as long as the program, so the table
        // never dangles.
        std::map<std::string_view, const char*> t;
        for (auto v : {"house", "detached", "semidetached_house", "terrace", "residential", "bungalow"})
            t.emplace(v, "residential");
        for (auto v : {"apartments", "dormitory"}) t.emplace(v, "blockhouses");
        for (auto v : {"commercial", "retail", "supermarket", "hotel", "kiosk"}) t.emplace(v, "commercial");
        t.emplace("office", "workplace");
        for (auto v : {"industrial", "warehouse", "factory", "manufacture", "hangar"}) t.emplace(v, "industry");
        for (auto v : {"farm", "barn", "farm_auxiliary", "stable", "greenhouse"}) t.emplace(v, "farm");
        for (auto v : {"church", "cathedral", "chapel", "public", "civic", "government", "school", "university",
                       "college", "hospital", "townhall", "kindergarten"})
            t.emplace(v, "government");
        for (auto v : {"train_station", "transportation"}) t.emplace(v, "railway");
        return t;
    }();
    return table;
}

// Building values that make no building of their own.
const std::set<std::string_view>& leftOutBuildings() {
    static const std::set<std::string_view> set{"garage", "garages", "shed",      "roof",    "carport", "hut",
                                                "ruins",  "construction", "container", "toilets", "bunker", "no"};
    return set;
}

std::string lowered(std::string text) {
    // The cast matters for UTF-8 text: tolower is undefined for the negative values such bytes
    // have where char is signed.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// With start position 0, rfind can match only at the beginning and does not scan the rest of the
// text.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The leading year of a start date, saturating where atoi would overflow.
long startDateYear(const std::string& text) {
    // Parsing stops at the first character that is not part of the number, so "1880-05-01" gives
    // 1880.
    const long year = std::strtol(text.c_str(), nullptr, 10);
    return std::clamp(year, long{INT_MIN}, long{INT_MAX});
}

// Uses the same numbers as the architecture words in osmChurchStyle: 0 romanesque, 1 gothic, 2
// baroque, 3 modern. Style 1 appears twice, so 1400 and 1880 both give 1, while 1700 gives 2.
std::int32_t churchStyleByYear(long year) {
    if (year < 1250) return 0;
    if (year < 1550) return 1;
    if (year < 1800) return 2;
    if (year < 1930) return 1;
    return 3;
}

} // namespace

// An empty zone means the value makes no building of its own, and "?" leaves the choice to
// osmSettleBuildingZones. The building value outranks the other tags: a "house" with a shop stays
// residential, while a "yes" with a shop becomes commercial.
std::pair<std::string, std::int32_t> osmBuildingZone(const OsmJson& tags) {
    const std::int32_t levels = osmTruncatedTag(osmFiniteOr(osmJsonNumber(tags, "building:levels", 0), 0));
    const std::string building = osmJsonString(tags, "building");
    if (leftOutBuildings().count(building)) return {std::string(), levels};
    const auto& table = buildingZoneTable();
    if (auto it = table.find(building); it != table.end()) return {it->second, levels};
    if (!osmJsonString(tags, "shop").empty() || osmEateryKind(osmJsonString(tags, "amenity")) != 0)
        return {"commercial", levels};
    if (!osmJsonString(tags, "office").empty()) return {"workplace", levels};
    return {"?", levels};
}

// Returns 0 for no castle, 1 for a palace and 2 for a castle. Explicit tags are asked before the
// name, so a building tagged as a castle and named "Schloss ..." is still 2 unless its castle_type
// says otherwise.
std::int32_t osmCastleKind(const OsmJson& tags) {
    const std::string castleType = osmJsonString(tags, "castle_type");
    const std::int32_t byType = castleType == "manor" || castleType == "palace" || castleType == "stately" ||
                                        castleType == "schloss" || castleType == "palace;stately"
                                    ? 1
                                    : 2;
    const std::string building = osmJsonString(tags, "building");
    if (building == "palace") return 1;
    if (building == "castle" || osmJsonString(tags, "historic") == "castle") return byType;
    // From here on only the name is left to go by, and it counts for buildings alone.
    if (building.empty()) return 0;
    const std::string name = osmJsonString(tags, "name");
    // The trailing space keeps "Schlosserei" from matching, as the one after "Burg" below does for
    // "Burger".
    if (startsWith(name, "Schloss ") || startsWith(name, "Residenzschloss")) return 1;
    if (startsWith(name, "Burg ")) return 2;
    return 0;
}

// Returns -1 for anything that is not a church, else a style from 0 to 3. Evidence is tried from
// strongest to weakest: architecture, start date, kind of building, and last a choice derived from
// the id.
std::int32_t osmChurchStyle(const OsmJson& tags, std::uint64_t osmId) {
    const std::string building = osmJsonString(tags, "building");
    const std::string religion = osmJsonString(tags, "religion");
    // A place of worship counts only if it is also a building and its religion is Christian or not
    // given.
    const bool church = building == "cathedral" || building == "basilica" || building == "church" ||
                        building == "chapel" ||
                        (osmJsonString(tags, "amenity") == "place_of_worship" &&
                         (religion == "christian" || religion.empty()) && !building.empty());
    if (!church) return -1;
    const std::string architecture = lowered(osmJsonString(tags, "building:architecture"));
    const auto has = [&](const char* word) { return architecture.find(word) != std::string::npos; };
    // Words match anywhere in the text and the first hit wins: "neo-gothic" gives 1,
    // "romanesque;gothic" gives 0.
    if (has("romanesque")) return 0;
    if (has("gothic")) return 1;
    if (has("baroque") || has("rococo") || has("renaissance")) return 2;
    if (has("modern") || has("brutal") || has("contemporary") || has("functional") || has("postmodern")) return 3;
    const std::string date = osmJsonString(tags, "start_date");
    // Dates that do not open with a digit, such as "before 1900", are passed over and the later
    // rules decide; so is "0000", whose year is below 1.
    if (date.size() >= 4 && std::isdigit(static_cast<unsigned char>(date[0]))) {
        const long year = startDateYear(date);
        if (year >= 1) return churchStyleByYear(year);
    }
    if (building == "cathedral" || building == "basilica") return 1;
    // The same id always gets the same style. Of the ten values of w, five give style 1, three
    // give 2 and two give 0.
    const std::uint64_t h = osmId * 0x9E3779B97F4A7C15ull;
    const std::uint64_t w = (h >> 40) % 10;
    if (w < 5) return 1;
    if (w < 8) return 2;
    return 0;
}

bool osmIsChainFastFood(const OsmJson& tags) {
    if (osmJsonString(tags, "amenity") != "fast_food") return false;
    const std::string wikidata = osmJsonString(tags, "brand:wikidata");
    if (wikidata == "Q177054" || wikidata == "Q524757" || wikidata == "Q38076") return true;
    // The bar between brand and name prevents a match made of the end of one and the start of the
    // other.
    const std::string brand = lowered(osmJsonString(tags, "brand") + "|" + osmJsonString(tags, "name"));
    for (const char* chain : {"mcdonald", "burger king", "kfc", "kentucky fried"})
        if (brand.find(chain) != std::string::npos) return true;
    return false;
}

// Returns true for any closed castle area without a building tag, even when its ring has fewer
// than three points and nothing is stored. The stored kind is 1 or 2, never 0, because the
// historic tag is already known to be "castle".
bool osmCastleGroundsRule(OsmClassifyContext& c, const OsmElement& e) {
    if (!e.tag("building").empty() || e.tag("historic") != "castle" || !e.closed) return false;
    const std::vector<OsmPoint>& ring = e.rings.empty() ? e.outline : e.rings.front();
    if (ring.size() >= 3) c.data.castleAreas.push_back({ring, osmCastleKind(*e.tags)});
    return true;
}

bool osmBuildingRule(OsmClassifyContext& c, const OsmElement& e) {
    const std::string building = e.tag("building");
    if (building.empty()) return false;
    auto [zone, levels] = osmBuildingZone(*e.tags);
    const std::int32_t castleKind = osmCastleKind(*e.tags);
    if (zone.empty()) {
        // Left-out values such as "shed" count as handled but add no building.
        if (castleKind == 0) return true;
        zone = "government";  // castle ruins and the like become public buildings
    }
    OsmBuilding b;
    b.zone = std::move(zone);
    b.levels = levels;
    b.osmId = e.id;
    b.isWay = e.isWay ? 1 : 0;
    // Only the tag speaks here; osmBuildingRows may set the mark later from the walls themselves.
    b.isTerrace = building == "terrace" ? 1 : 0;
    b.fastFood = osmIsChainFastFood(*e.tags) ? 1 : 0;
    b.castleKind = castleKind;
    // A castle kind rules out a church style, so a palace chapel tagged as both is treated as a
    // palace.
    b.churchStyle = castleKind != 0 ? -1 : osmChurchStyle(*e.tags, b.osmId);
    // Stays -1 until osmBuildingRows gives the building a row.
    b.rowIndex = -1;
    b.outline = e.outline;
    const std::size_t n = b.outline.size();
    // Drops the repeated closing point. Left in, it would weigh the first corner double in
    // footprintCentroid, and osmBuildingRows would count that one corner as two touching ones.
    if (e.isWay && n >= 2 && b.outline[n - 1].x == b.outline[0].x && b.outline[n - 1].z == b.outline[0].z)
        b.outline.pop_back();
    c.data.buildings.push_back(std::move(b));
    return true;
}

void osmFastFoodNodeRule(OsmClassifyContext& c, const OsmJson& tags, const OsmPoint& at) {
    if (osmIsChainFastFood(tags) && c.inside(at)) c.data.fastFoodPoints.push_back(at);
}

} // namespace vesk::engine
