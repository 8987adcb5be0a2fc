// The map data step of the import: queries, servers, acceptance, answer cache and the filter of a
// whole-area answer.
#include "engine/realmap/map_data_fetch.h"

#include "core/env_var.h"
#include "core/log.h"
#include "engine/realmap/import_area.h"
#include "engine/realmap/services.h"
#include "engine/realmap/state.h"
#include "engine/realmap/place_search.h"
#include "engine/realmap/tile_service.h"
#include "platform/http.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>

namespace vesk::engine {

namespace {

// A short answer holding this text is an error page, not data.
constexpr std::size_t kOverpassShortAnswerBytes = 4095;
// Recorded in place of 200 when an answer names a runtime error, so that such an answer takes the
// path of a failed request: logged, kept as the last failure, then the next server. If no server
// delivers, it reaches the message as "server 413".
constexpr int kOverpassErrorStatus = 413;
constexpr double kAnswerLifeSeconds = 604800.0;  // 7 days
// The largest answer kept and read back; the HTTP layer refuses larger ones too.
constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{256} << 20;
// Spelled out by hand for failure texts, so it has to change together with kMaxAnswerBytes (256 <<
// 20 = 268435456 bytes).
constexpr const char* kMaxAnswerText = "256 MiB";
// The most tree an answer may make, as the reader counts it (the allocations come to somewhat
// more). A tree takes about 13 times its text, so this holds answers of some 7 MB; a larger
// one is refused by name instead of taking the machine's memory.
constexpr std::size_t kAnswerTreeBudget = std::size_t{96} << 20;
// The same budget in words, put into the "its tree would pass" text; change both together.
constexpr const char* kAnswerTreeText = "96 MiB";

// The selectors that one bit of the import flags switches on.
struct SelectorGroup {
    std::int32_t bit;
    std::vector<OsmSelector> selectors;
};

// Built on the first call and shared from then on. The same table writes the selected query and
// filters a whole-area answer, so both routes follow one set of rules. Groups overlap on purpose
// of coverage: a park way is listed under 0x08 and 0x04, and either bit alone brings it in.
const std::vector<SelectorGroup>& selectorGroups() {
    // The operator is empty for "has this key", "=" for an exact value and "~" for a pattern. A
    // pattern is run by Overpass and by std::regex here, so keep to syntax that means the same in
    // both. Matching is a search: without ^ and $ a pattern also hits inside a longer value, as
    // city_limit|DE:310 does.
    static const std::vector<SelectorGroup> groups = {
        {0x08,
         {{"way", "highway", "~",
           "^(motorway|trunk|primary|secondary|tertiary|unclassified|residential|living_street|motorway_link|"
           "trunk_link|primary_link|secondary_link|tertiary_link|pedestrian)$"},
          {"way", "natural", "=", "tree_row"},
          {"way", "place", "=", "square"},
          {"way", "amenity", "=", "parking"},
          {"way", "area:highway", "", ""},
          {"way", "railway", "~", "^(rail|light_rail)$"},
          {"node", "railway", "~", "^(station|halt)$"},
          {"way", "highway", "=", "service"},
          {"way", "highway", "~", "^(footway|path|cycleway|bridleway|steps)$"},
          {"way", "railway", "=", "tram"},
          {"node", "amenity", "~",
           "^(fountain|bench|waste_basket|bicycle_parking|telephone|post_box|toilets|clock|vending_machine|taxi|"
           "recycling|shelter)$"},
          {"node", "highway", "~", "^(street_lamp|traffic_signals|stop|give_way)$"},
          {"node", "traffic_sign", "~", "city_limit|DE:310"},
          {"node", "advertising", "=", "column"},
          {"node", "barrier", "=", "bollard"},
          {"node", "historic", "~", "^(memorial|monument)$"},
          {"node", "tourism", "=", "artwork"},
          {"node", "shop", "=", "kiosk"},
          {"nwr", "leisure", "~", "^(playground|pitch|picnic_table|outdoor_seating)$"},
          {"nwr", "amenity", "~", "^(marketplace|fountain|restaurant|cafe|bar|pub|ice_cream|fast_food|biergarten)$"},
          {"way", "landuse", "=", "allotments"},
          {"way", "landuse", "~", "^(grass|meadow|village_green|cemetery|recreation_ground)$"},
          {"way", "leisure", "~", "^(park|garden|common)$"},
          {"way", "natural", "=", "grassland"},
          {"way", "barrier", "~", "^(fence|wall|hedge|city_wall)$"},
          {"nwr", "tourism", "~", "^(attraction|museum|gallery|viewpoint|zoo|theme_park|aquarium)$"},
          {"nwr", "historic", "~", "^(castle|ruins|archaeological_site|city_gate|fort|manor|palace)$"}}},
        {0x10,
         {{"way", "building", "", ""},
          {"relation", "building", "", ""},
          {"way", "landuse", "~", "^(residential|commercial|retail|industrial)$"},
          {"way", "historic", "=", "castle"},
          {"relation", "historic", "=", "castle"}}},
        {0x02,
         {{"way", "natural", "~", "^(water|coastline)$"},
          {"relation", "natural", "=", "water"},
          {"way", "landuse", "~", "^(reservoir|basin)$"},
          {"way", "waterway", "~", "^(river|canal|riverbank|dock)$"},
          {"relation", "waterway", "=", "riverbank"},
          {"way", "natural", "=", "beach"},
          {"way", "leisure", "=", "beach_resort"}}},
        {0x04,
         {{"way", "natural", "~", "^(wood|scrub)$"},
          {"relation", "natural", "=", "wood"},
          {"way", "landuse", "~", "^(forest|orchard)$"},
          {"relation", "landuse", "=", "forest"},
          {"way", "leisure", "~", "^(park|garden)$"},
          {"relation", "leisure", "=", "park"},
          {"node", "natural", "=", "tree"}}},
    };
    return groups;
}

// Read once per process; changing the variable later has no effect.
bool keepAnswers() {
    static const bool keep = envVar("VESK_OSM_KEEP_CACHE") != nullptr;
    return keep;
}

bool importCancelled() { return osmState().importCancel.load(); }

// Step and progress change under one lock, so a reader holding importMutex can't see the new step
// with the old progress.
void setMapDataProgress(float progress) {
    OsmState& s = osmState();
    std::lock_guard<std::mutex> hold(s.importMutex);
    s.importStep = 2;
    s.importProgress = progress;
}

// Overpass reports a query that ran out of time or memory as status 200 with the data it had
// so far and a root "remark" naming a runtime error: such an answer is a partial area.
bool answerIsPartial(const OsmJson& root) {
    // A missing remark, or one that is not a string, counts as no complaint.
    const OsmJson* remark = osmJsonMember(root, "remark");
    return remark && remark->type == 3 && remark->text().find("runtime error") != std::string::npos;
}

// Searches by length, so the bytes need no terminating NUL and an empty answer simply holds
// nothing.
bool containsText(const std::vector<std::uint8_t>& bytes, std::string_view text) {
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return all.find(text) != std::string_view::npos;
}

// How an answer reads: usable, a partial area (a query that ran out of time or memory), or
// unusable, with what is wrong with it in `problem` (also said of a partial area). An answer is
// one object holding one "elements" list: any other root, bytes left where the reader stopped,
// or a root without that list (an error object of status 200) or with two of them would be
// taken for a smaller area than the one sent.
enum class AnswerRead { Usable, Partial, Unusable };

// On any result but Usable, `root` is reset, which drops the tree and keeps a caller from reading
// half an answer. The checks run from the outside in: the document, then the remark, then the
// list. The remark comes before the list so that a query that ran out is reported as partial,
// which lets the caller try another server, whatever its list looks like.
AnswerRead readAnswer(const std::vector<std::uint8_t>& bytes, OsmJson& root, std::string& problem) {
    const char* text = reinterpret_cast<const char*>(bytes.data());
    std::size_t stoppedAt = 0;
    OsmJsonFault fault = OsmJsonFault::None;
    OsmJsonDocument read = osmJsonParseDocument(root, text, bytes.size(), kAnswerTreeBudget, &stoppedAt, &fault);
    // Well-formed JSON whose root is no object is reported as malformed at its first byte that is
    // not white space. For two spaces followed by [1], stoppedAt becomes 2 and the text reads
    // "malformed at byte 2".
    if (read == OsmJsonDocument::Whole && root.type != 5) {
        const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        stoppedAt = 0;
        while (stoppedAt < bytes.size() && space(text[stoppedAt])) ++stoppedAt;
        read = OsmJsonDocument::Malformed;
    }
    if (read != OsmJsonDocument::Whole) {
        problem = osmJsonDocumentProblem(read, text, bytes.size(), stoppedAt, fault, kAnswerTreeText);
        root = OsmJson();
        return AnswerRead::Unusable;
    }
    if (answerIsPartial(root)) {
        problem = "a partial area";
        root = OsmJson();
        return AnswerRead::Partial;
    }
    std::size_t lists = 0;
    bool array = false;
    // Walks all members instead of asking osmJsonMember, which gives the first one and would hide
    // a second list.
    for (const OsmJsonMember& m : root.members()) {
        if (m.first != "elements") continue;
        if (lists++ == 0) array = m.second.type == 4;
    }
    if (lists == 1 && array) return AnswerRead::Usable;
    // Two lists give "2 elements lists". A single "elements" that is an object or a string leaves
    // `array` false and gives "no elements list", the same as a missing one.
    problem = lists > 1 ? std::to_string(lists) + " elements lists" : "no elements list";
    root = OsmJson();
    return AnswerRead::Unusable;
}

// A cached answer that reads usable; an unusable file is deleted so that a download replaces it.
bool readUsableCachedAnswer(const std::string& query, OsmJson& root, std::size_t& size) {
    // The query text is the key, so a changed area or selector looks for another file. A missing
    // or expired file returns false without being deleted; a later accepted download of the same
    // query writes to that path.
    const std::filesystem::path path = osmAnswerCachePath(query);
    std::vector<std::uint8_t> bytes;
    if (!osmReadCachedAnswer(path, bytes)) return false;
    std::string problem;
    if (readAnswer(bytes, root, problem) == AnswerRead::Usable) {
        // Set on success only; after false the caller's size is unchanged.
        size = bytes.size();
        return true;
    }
    logWrite(LogLevel::Warn, "osm: cached answer " + path.filename().string() + " is not usable (" + problem +
                                 "); downloading");
    osmRemoveFile(path);
    root = OsmJson();
    return false;
}

// Failed means that no server gave a usable answer, and the caller goes on to its next attempt.
// Unread means that a server answered 200 with something that does not read as map data, and the
// caller gives up.
enum class Download { Accepted, Failed, Cancelled, Unread };

// A transport error as the failure's detail, with the limits this module sets named.
std::string transportFailure(const std::string& error) {
    // The causes are recognised by words in the error text. An error with other wording falls
    // through and is shown as it came, so a changed wording loses the explanation but not the
    // error.
    if (error.find("answer larger than") != std::string::npos)
        return std::string("an answer larger than ") + kMaxAnswerText + " (" + error + ")";
    // libcurl's words for a body that ended before the length its header gave.
    if (error.find("partial file") != std::string::npos) return "cut off: shorter than its length (" + error + ")";
    return error.empty() ? std::string("no answer") : error;
}

// One query on all five servers in order. `lastStatus` gets the status of each failed attempt and
// `lastFailure` what went wrong with it; `problem` what is wrong with an Unread answer.
Download downloadQuery(const std::string& query, const char* label, OsmJson& root, std::size_t& size,
                       int& lastStatus, std::string& lastFailure, std::string& problem) {
    const OsmServices services = osmServices();
    platform::HttpLimits limits;
    limits.connectTimeoutMs = services.connectTimeoutMs;
    limits.totalTimeoutMs = services.totalTimeoutMs;
    limits.maxResponseBytes = kMaxAnswerBytes;
    // Sent as one form field; the encoding keeps the query's own = and quotes from being read as
    // part of the form.
    const std::string body = "data=" + osmPercentEncode(query);
    for (const std::string& url : services.overpass) {
        std::vector<std::uint8_t> answer;
        std::string error;
        int status = platform::httpRequest(url, &body, answer, &error, limits);
        if (status == 200) {
            // Tested before parsing, because a short error page need not be JSON: readAnswer would
            // call it Unusable and end the whole fetch, while this way the next server is asked.
            // Longer answers go to readAnswer, which looks at the remark alone.
            if (answer.size() <= kOverpassShortAnswerBytes && containsText(answer, "runtime error")) {
                status = kOverpassErrorStatus;
            } else {
                switch (readAnswer(answer, root, problem)) {
                case AnswerRead::Partial: status = kOverpassErrorStatus; break;
                case AnswerRead::Unusable:
                    // Not cached: a later import asks again.
                    problem += " (the " + std::string(label) + " answer of " + url + ")";
                    // Leaves the loop at once; the remaining servers are not asked.
                    return Download::Unread;
                case AnswerRead::Usable:
                    // Stored before any look at the cancel flag, so an answer that arrived while
                    // the import was being cancelled still serves the next one. Partial and
                    // unusable answers don't reach this line.
                    osmWriteFile(osmAnswerCachePath(query), answer);
                    size = answer.size();
                    return Download::Accepted;
                }
            }
        }
        // Checked before the failure is logged, so a cancel during the request is not reported as
        // a fault of the server.
        if (importCancelled()) return Download::Cancelled;
        logWrite(LogLevel::Warn, "osm: overpass " + url + " (" + label + "): status " + std::to_string(status) + " " +
                                     error);
        // Overwritten by each failed attempt, across queries and passes, so the final message
        // speaks of the last one. Status 0 stands for no HTTP answer and takes its detail from the
        // transport error.
        lastStatus = status;
        lastFailure = url + " (" + label + "), " +
                      (status == 0 ? transportFailure(error)
                                   : "status " + std::to_string(status) +
                                         (status == kOverpassErrorStatus ? " (an answer naming a runtime error)" : ""));
    }
    return Download::Failed;
}

bool selectorMatches(const OsmSelector& selector, const std::regex& pattern, const std::string& type,
                     const OsmJson& tags) {
    // "nwr" accepts a node, a way or a relation; other selectors need their exact type.
    if (selector.type != "nwr" && selector.type != type) return false;
    const OsmJson* value = osmJsonMember(tags, selector.key);
    if (!value || value->type != 3) return false;
    if (selector.op.empty()) return true;
    if (selector.op == "=") return value->text() == selector.value;
    // Reached for "~" alone among the operators of the table; `pattern` is not consulted for the
    // others.
    const std::string_view text = value->text();
    return std::regex_search(text.begin(), text.end(), pattern);
}

} // namespace

// South, west, north, east is the order Overpass expects. Seven decimals are about a centimetre,
// and since this text is part of the query and so of the cache key, areas equal to that precision
// share one cached answer.
std::string osmBoundingBoxText(double south, double west, double north, double east) {
    char text[160];
    std::snprintf(text, sizeof text, "(%.7f,%.7f,%.7f,%.7f)", south, west, north, east);
    return text;
}

// Groups come in table order, whatever the flags: 0x18 gives the 0x08 group, then the 0x10 group.
// Reordering the table changes the query text and with it the cache file name. Bits without a
// group add nothing.
std::vector<OsmSelector> osmSelectorsFor(std::int32_t flags) {
    std::vector<OsmSelector> out;
    for (const SelectorGroup& group : selectorGroups())
        if (flags & group.bit) out.insert(out.end(), group.selectors.begin(), group.selectors.end());
    return out;
}

std::string osmSelectedQuery(const std::vector<OsmSelector>& selectors, const std::string& bbox) {
    std::string query = "[out:json][timeout:120];(";
    for (const OsmSelector& s : selectors) {
        // A tree row becomes way["natural"="tree_row"] followed by the box, and a selector without
        // operator becomes way["building"] and the box. Key and value go in unescaped, so neither
        // may hold a quote or a backslash.
        query += s.type + "[\"" + s.key + "\"";
        if (!s.op.empty()) query += s.op + "\"" + s.value + "\"";
        query += "]" + bbox + ";";
    }
    return query + ");out geom;";
}

std::string osmWholeAreaQuery(const std::string& bbox) {
    // Takes no selectors, so one cached answer serves any flags for the same box;
    // osmFilterElements later applies them. Untagged nodes are left out because no selector could
    // match them, and "out geom" puts the coordinates into the ways themselves.
    return "[out:json][timeout:180];(node" + bbox + "(if:count_tags()>0);way" + bbox +
           ";relation[\"type\"=\"multipolygon\"]" + bbox + ";relation[\"building\"]" + bbox + ";);out geom;";
}

std::filesystem::path osmAnswerCachePath(const std::string& query) {
    std::uint64_t h = 0x14650fb0739d0383ull;
    for (const char c : query) {
        // The cast matters: where char is signed, a byte above 127 would extend its sign into the
        // upper bits and give another name. Changing the start value, the factor or the order of
        // these two steps orphans the files already cached.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.json", static_cast<unsigned long long>(h));
    return osmCacheRoot() / "overpass" / name;
}

bool osmReadCachedAnswer(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(path, ec);
    // This is also the way out for a file that does not exist.
    if (ec) return false;
    if (!keepAnswers()) {
        const double age = std::chrono::duration<double>(std::filesystem::file_time_type::clock::now() - written).count();
        // A file of exactly seven days still counts, as does one dated in the future, whose age is
        // negative.
        if (age > kAnswerLifeSeconds) return false;
    }
    return osmReadFile(path, bytes, kMaxAnswerBytes);
}

// `patterns` must run parallel to `selectors`, entry i belonging to selector i and present even
// for selectors that use no pattern. An element without tags is dropped, and the first matching
// selector keeps it. The count returned is the one before filtering.
std::size_t osmFilterElements(OsmJson& answer, const std::vector<OsmSelector>& selectors,
                              const std::vector<std::regex>& patterns) {
    return osmJsonKeepItems(answer, "elements", [&](const OsmJson& element) {
        const OsmJson* tags = osmJsonMember(element, "tags");
        if (!tags) return false;
        const std::string type = osmJsonString(element, "type");
        for (std::size_t i = 0; i < selectors.size(); ++i)
            if (selectorMatches(selectors[i], patterns[i], type, *tags)) return true;
        return false;
    });
}

// Tries the cache, then the servers. False with `message` untouched means the import was
// cancelled; otherwise `message` is "data", "connection" or "server" with a status, and `detail`
// holds the explanation.
bool osmFetchMapData(std::int32_t flags, double south, double west, double north, double east, OsmMapData& out,
                     std::string& message, std::string& detail) {
    setMapDataProgress(0);
    const std::string bbox = osmBoundingBoxText(south, west, north, east);
    out.selectors = osmSelectorsFor(flags);
    const std::string selectedQuery = osmSelectedQuery(out.selectors, bbox);
    const std::string wholeQuery = osmWholeAreaQuery(bbox);

    bool have = false;
    // The whole area is looked up first because it suits any flags, while the selected answer fits
    // one set. The second branch doesn't write out.wholeArea, so `out` must come in with it false.
    if (readUsableCachedAnswer(wholeQuery, out.answer, out.answerBytes)) {
        have = out.wholeArea = true;
    } else if (readUsableCachedAnswer(selectedQuery, out.answer, out.answerBytes)) {
        have = true;
    }

    int lastStatus = 0;
    std::string lastFailure;
    // Each pass asks the servers for the whole area and, if none delivers, for the smaller
    // selected query. The second pass does the same after a pause, with the cancel flag checked on
    // both sides of the sleep.
    for (int pass = 0; pass < 2 && !have; ++pass) {
        if (importCancelled()) return false;
        if (pass == 1) {
            std::this_thread::sleep_for(std::chrono::duration<double>(osmImportHooks().retryPauseSeconds));
            if (importCancelled()) return false;
        }
        for (const bool whole : {true, false}) {
            std::string problem;
            const Download d = downloadQuery(whole ? wholeQuery : selectedQuery, whole ? "whole area" : "selected",
                                             out.answer, out.answerBytes, lastStatus, lastFailure, problem);
            if (d == Download::Cancelled) return false;
            // No retry: neither the selected query nor the second pass follows an answer that
            // could not be read.
            if (d == Download::Unread) {
                message = "data";
                detail = problem;
                return false;
            }
            if (d == Download::Accepted) {
                have = true;
                out.wholeArea = whole;
                break;
            }
        }
    }
    if (!have) {
        if (!importCancelled()) {
            message = lastStatus != 0 ? "server " + std::to_string(lastStatus) : std::string("connection");
            detail = "no server gave the map data; the last, " + lastFailure;
        }
        return false;
    }
    if (importCancelled()) return false;
    setMapDataProgress(0.6f);

    // Cleared first, so that entries from an earlier use of `out` can't shift the pairing with the
    // selectors. Compiled once here rather than for each element; selectors without "~" get an
    // empty pattern that holds their place.
    out.patterns.clear();
    for (const OsmSelector& s : out.selectors)
        out.patterns.emplace_back(s.op == "~" ? s.value : std::string(), std::regex::ECMAScript | std::regex::optimize);

    // The first member of that name decides, as everywhere.
    if (const OsmJson* elements = osmJsonMember(out.answer, "elements"); out.wholeArea && elements && elements->type == 4) {
        // A selected answer was already narrowed by the server, so the filter runs on a whole area
        // alone. It changes the tree in place, and `elements`, taken before it, is read again
        // below for the number kept.
        const std::size_t before = osmFilterElements(out.answer, out.selectors, out.patterns);
        logWrite(LogLevel::Info, "osm: the whole area's " + std::to_string(before) + " elements, " +
                                     std::to_string(elements->items().size()) + " of them read");
    }
    logWrite(LogLevel::Info, "osm: " + std::to_string(out.answerBytes) + " bytes of map data" +
                                 (out.wholeArea ? " (the whole area)" : ""));
    return true;
}

} // namespace vesk::engine
