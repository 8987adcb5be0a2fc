/*
 * Turns the user's locale into a rough latitude and longitude. platformHomeRegion asks SDL's
 * preferred locales for a country, falls back to environment variables, and looks the code up in a
 * constant table. The parsers hand on upper-case ASCII pairs, which the case-sensitive table
 * search relies on. Nothing is cached, so each call reads the locale afresh.
 */
#include "platform/home_region.h"
#include "platform/home_region_internal.h"

#include <SDL.h>

#include <array>
#include <cstdlib>

namespace vesk::platform {
namespace {

// Searched in this order; the first row with the code wins.
constexpr std::array<HomeRegion, 45> kHomeRegions{{
    {"DE", 51.2, 10.4},  {"AT", 47.6, 14.1},  {"CH", 46.8, 8.2},
    {"FR", 46.6, 2.4},   {"GB", 54.0, -2.0},  {"IE", 53.2, -8.2},
    {"NL", 52.2, 5.3},   {"BE", 50.6, 4.6},   {"LU", 49.8, 6.1},
    {"DK", 56.0, 10.0},  {"SE", 62.0, 15.0},  {"NO", 62.0, 10.0},
    {"FI", 64.0, 26.0},  {"IS", 65.0, -18.0}, {"PL", 52.0, 19.0},
    {"CZ", 49.8, 15.5},  {"SK", 48.7, 19.7},  {"HU", 47.2, 19.5},
    {"SI", 46.1, 14.8},  {"HR", 45.1, 15.2},  {"IT", 42.8, 12.8},
    {"ES", 40.4, -3.7},  {"PT", 39.6, -8.0},  {"GR", 39.1, 22.0},
    {"RO", 45.9, 24.9},  {"BG", 42.7, 25.5},  {"RS", 44.0, 20.9},
    {"UA", 49.0, 31.4},  {"RU", 61.5, 105.3}, {"TR", 39.0, 35.2},
    {"EE", 58.6, 25.0},  {"LV", 56.9, 24.6},  {"LT", 55.2, 23.9},
    {"US", 39.8, -98.6}, {"CA", 56.1, -106.3},{"MX", 23.6, -102.6},
    {"BR", -14.2, -51.9},{"AR", -38.4, -63.6},{"AU", -25.3, 133.8},
    {"NZ", -41.5, 172.8},{"JP", 36.2, 138.3}, {"CN", 35.9, 104.2},
    {"KR", 36.5, 127.9}, {"IN", 21.1, 78.0},  {"ZA", -30.6, 22.9},
}};

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Digits and non-ASCII bytes give nothing; 'g' and 'b' give "GB".
std::optional<std::string> upperPair(char a, char b) {
    if (!isAsciiLetter(a) || !isAsciiLetter(b)) return std::nullopt;
    return std::string{upper(a), upper(b)};
}

std::optional<std::string> countryFromPreferredLocales() {
    SDL_Locale* locales = SDL_GetPreferredLocales();
    if (!locales) return std::nullopt;
    std::optional<std::string> found;
    // SDL ends the list with an entry whose language is null. Entries with no country, or with one
    // that is not two letters such as "419", are passed over.
    for (SDL_Locale* l = locales; l->language && !found; ++l) {
        if (l->country) found = twoLetterCountry(l->country);
    }
    // `found` owns its text, so it outlives the list.
    SDL_free(locales);
    return found;
}

std::optional<std::string> countryFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable with text decides, even when it names no country: LC_ALL=C with
        // LANG=de_DE.UTF-8 gives nothing.
        if (value && *value) return countryOfLocaleText(value);
    }
    return std::nullopt;
}

} // namespace

std::span<const HomeRegion> homeRegionTable() { return kHomeRegions; }

// The pointer goes into the constant table, so it stays valid for the whole run and must not be
// freed.
const HomeRegion* findHomeRegion(std::string_view code) {
    for (const HomeRegion& r : kHomeRegions) {
        if (code == r.code) return &r;
    }
    return nullptr;
}

std::optional<std::string> countryOfLocaleText(std::string_view locale) {
    size_t at = locale.find('_');
    // npos is tested first because npos + 3 would wrap to 2 and could pass the size test. In
    // "en_GB.UTF-8" the "_" is at 2 and the letters at 3 and 4; "en_G" has 4 characters, fewer
    // than 5, and gives nothing.
    if (at == std::string_view::npos || locale.size() < at + 3) return std::nullopt;
    return upperPair(locale[at + 1], locale[at + 2]);
}

std::optional<std::string> twoLetterCountry(std::string_view country) {
    if (country.size() != 2) return std::nullopt;
    return upperPair(country[0], country[1]);
}

} // namespace vesk::platform

namespace vesk::engine {

bool platformHomeRegion(double& latitude, double& longitude) {
    std::optional<std::string> code = platform::countryFromPreferredLocales();
    // The environment stands in for a missing country, not for an unlisted one: a code from SDL
    // without a table row ends in false.
    if (!code) code = platform::countryFromEnvironment();
    if (!code) return false;
    const platform::HomeRegion* row = platform::findHomeRegion(*code);
    if (!row) return false;
    latitude = row->latitude;
    longitude = row->longitude;
    return true;
}

} // namespace vesk::engine
