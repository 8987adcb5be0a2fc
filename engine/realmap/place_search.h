#pragma once
// The place search: names looked up by a geocoding service on a detached thread per search,
// typed coordinates parsed at once, and the percent-encoding of request texts.
#include "engine/realmap/json.h"
#include "engine/realmap/state.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

// Keeps ASCII letters, digits and "-._~"; every other byte becomes "%XX" (upper-case hex).
std::string osmPercentEncode(const std::string& text);

// "lat, lon", "lat;lon" or "lat lon" (white space around, nothing else), |lat| <= 85 and
// |lon| <= 180; nothing otherwise.
std::optional<std::pair<double, double>> osmParseLatLon(const std::string& text);

// The hits of a geocoder answer whose root is an array, in its order, at most the 8 asked for;
// false when the root is not an array.
bool osmReadSearchAnswer(const OsmJson& root, std::vector<OsmSearchResult>& hits);

// Starts a search for `text` in `language` (both UTF-8; the language cut to 2 bytes) unless the
// text is empty: state 1, results cleared, a new generation and its thread. Main thread.
void osmStartSearch(const std::string& text, const std::string& language);

} // namespace vesk::engine
