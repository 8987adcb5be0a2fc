#pragma once
// The home region table and locale parsing, apart from the environment so they can be tested.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::platform {

struct HomeRegion {
    const char* code; // ISO country code, upper case
    double latitude, longitude; // degrees
};

std::span<const HomeRegion> homeRegionTable();
// The table row of `code` (upper case), or null.
const HomeRegion* findHomeRegion(std::string_view code);
// The country of a locale text such as "en_GB.UTF-8": the two letters after the first "_",
// upper-cased; nothing when the text has no such pair.
std::optional<std::string> countryOfLocaleText(std::string_view locale);
// A locale's country field when it is exactly two letters, upper-cased.
std::optional<std::string> twoLetterCountry(std::string_view country);

} // namespace vesk::platform
