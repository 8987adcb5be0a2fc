// The place search and the coordinate parser.
#include "engine/realmap/place_search.h"

#include "core/log.h"
#include "engine/realmap/services.h"
#include "platform/http.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vesk::engine {

namespace {

// Looks up place names at a geocoding service and reads typed coordinates directly. A search
// raises the generation number, marks the shared state as searching and starts a detached thread,
// which fetches and parses the answer and builds the hit list in its own variables. Only at the
// end does the thread take the search mutex, and it stores its result only if its generation is
// still the current one.
constexpr std::size_t kSearchNameBytes = 75;
constexpr std::int32_t kSearchZoomMin = 2;
constexpr std::int32_t kSearchZoomMax = 14;
// The hits asked for ("limit=8"); a service that sends more has the rest ignored.
constexpr std::size_t kSearchMaxHits = 8;
// Eight hits take a few kilobytes; the tree of a far larger answer is refused.
constexpr std::size_t kSearchTreeBudget = std::size_t{16} << 20;

// A number, a text read as a number, or 0.
double searchBoxValue(const OsmJson& v) {
    // Type 2 is a number and type 3 a text, since box edges may arrive in quotes. A text that does
    // not start with a number gives 0.
    if (v.type == 2) return v.number;
    if (v.type == 3) return std::strtod(v.text().data(), nullptr);
    return 0;
}

// Cuts before the character that holds byte 75, and marks the cut.
std::string shortSearchName(std::string name) {
    if (name.size() <= kSearchNameBytes) return name;
    std::size_t cut = kSearchNameBytes;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character fills bytes
    // 74 and 75, the cut moves from 75 to 74 and drops it whole. The limit of four steps ends the
    // walk on malformed text.
    for (int back = 0; back < 4 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++back) --cut;
    name.resize(cut);
    return name + "...";
}

// The zoom at which the box fills about 500 view pixels.
std::int32_t searchBoxZoom(const OsmJson& box) {
    // The order is south, north, west, east. The caller has already checked that there are four
    // items.
    const double south = searchBoxValue(box.items()[0]), north = searchBoxValue(box.items()[1]);
    const double west = searchBoxValue(box.items()[2]), east = searchBoxValue(box.items()[3]);
    const double span = std::max(std::fabs(mercatorX(east) - mercatorX(west)), std::fabs(mercatorY(north) - mercatorY(south)));
    // The map is taken as 256 * 2^zoom pixels wide. A span of 0.01 gives log2(195.3) = 7.6, so
    // zoom 7, where the box fills about 328 pixels; rounding down keeps it within 500. The lower
    // bound on the span avoids dividing by zero for a box that is a single point, which then ends
    // at the highest zoom.
    const double zoom = std::floor(std::log2(500.0 / (std::max(span, 1e-9) * 256.0)));
    // Clamping would let a NaN through, and converting it to an integer is undefined.
    if (std::isnan(zoom)) return kSearchZoomMax;
    return static_cast<std::int32_t>(std::clamp(zoom, double{kSearchZoomMin}, double{kSearchZoomMax}));
}

// Runs on its own copies of the texts. The shared state is touched only under the lock at the end.
void searchThreadMain(std::string text, std::string language, std::int32_t generation) {
    const std::string url = osmServices().geocoder + "/search?format=jsonv2&limit=" + std::to_string(kSearchMaxHits) +
                            "&accept-language=" +
                            osmPercentEncode(language) + "&q=" + osmPercentEncode(text);
    std::vector<std::uint8_t> body;
    std::string error;
    const int status = platformHttpRequest(url, nullptr, body, &error);
    std::vector<OsmSearchResult> hits;
    OsmSearchState outcome = OsmSearchState::Done;
    OsmJson root;
    // A failed answer of status 200 names what is wrong with it where the transport error goes.
    if (status == 200) {
        std::size_t stoppedAt = 0;
        OsmJsonFault fault = OsmJsonFault::None;
        const char* text = reinterpret_cast<const char*>(body.data());
        const OsmJsonDocument read = osmJsonParseDocument(root, text, body.size(), kSearchTreeBudget, &stoppedAt, &fault);
        if (read == OsmJsonDocument::Whole) {
            if (!osmReadSearchAnswer(root, hits)) error = "(the answer is not a list)";
        } else if (read == OsmJsonDocument::TooLarge) {
            error = "(the answer is too large)";
        } else {
            error = "(the answer is " + osmJsonDocumentProblem(read, text, body.size(), stoppedAt, fault, "") + ")";
        }
    }
    // Status 200 with an unreadable answer fails too. A readable but empty list is a success with
    // no hits.
    if (status != 200 || !error.empty()) {
        logWrite(LogLevel::Warn, "osm: search failed: status " + std::to_string(status) + " " + error);
        hits.clear();
        outcome = OsmSearchState::Failed;
    }
    OsmState& s = osmState();
    // Held across the check and both writes, so no new search can start between them.
    std::lock_guard<std::mutex> hold(s.searchMutex);
    // If search 2 starts while search 1 still waits, the generation is 2 when thread 1 arrives,
    // and its late hits are dropped.
    if (generation != s.searchGeneration) return;  // a newer search owns the state
    s.searchResults = std::move(hits);
    s.searchState = outcome;
}

} // namespace

std::string osmPercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Without the cast, bytes above 127 could be negative and index outside the hex table. The
        // UTF-8 bytes C3 BC become "%C3%BC", a space "%20".
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::optional<std::pair<double, double>> osmParseLatLon(const std::string& text) {
    // A "nan" that sscanf accepts fails both comparisons and is refused.
    auto inRange = [](double lat, double lon) { return std::fabs(lat) <= 85.0 && std::fabs(lon) <= 180.0; };
    double lat = 0, lon = 0;
    char separator = 0, trailing = 0;
    // The last %c must find nothing: "52.5, 13.4 x" yields four values and is refused, while
    // trailing white space is skipped.
    if (std::sscanf(text.c_str(), " %lf %c %lf %c", &lat, &separator, &lon, &trailing) == 3 &&
        (separator == ';' || separator == ',') && inRange(lat, lon))
        return std::make_pair(lat, lon);
    // For "52.5 13.4" the first pattern takes the "1" as separator and reads 3.4, which the
    // separator test rejects. This second pattern then reads both numbers afresh.
    if (std::sscanf(text.c_str(), " %lf %lf %c", &lat, &lon, &trailing) == 2 && inRange(lat, lon))
        return std::make_pair(lat, lon);
    return std::nullopt;
}

bool osmReadSearchAnswer(const OsmJson& root, std::vector<OsmSearchResult>& hits) {
    if (root.type != 4) return false;
    for (const OsmJson& element : root.items()) {
        // Counts hits already in the list as well, so the caller should pass an empty one.
        if (hits.size() >= kSearchMaxHits) break;
        OsmSearchResult hit;
        hit.name = shortSearchName(osmJsonString(element, "display_name"));
        if (element.type == 5 && !element.members().empty()) {
            hit.lat = osmJsonNumber(element, "lat", 0);
            hit.lon = osmJsonNumber(element, "lon", 0);
        }
        // Used when the box is missing or does not have exactly four items.
        hit.zoom = kSearchZoomMax;
        if (const OsmJson* box = osmJsonMember(element, "boundingbox"); box && box->type == 4 && box->items().size() == 4)
            hit.zoom = searchBoxZoom(*box);
        hits.push_back(std::move(hit));
    }
    return true;
}

void osmStartSearch(const std::string& text, const std::string& language) {
    if (text.empty()) return;
    OsmState& s = osmState();
    std::int32_t generation = 0;
    {
        std::lock_guard<std::mutex> hold(s.searchMutex);
        // Any search still running now holds an older number and can no longer store its result.
        generation = ++s.searchGeneration;
        s.searchState = OsmSearchState::Searching;
        s.searchResults.clear();
    }
    // The thread gets copies of the strings, so the caller's may go away. A language shorter than
    // 2 bytes is passed as it is.
    std::thread(searchThreadMain, text, language.substr(0, 2), generation).detach();
}

} // namespace vesk::engine
