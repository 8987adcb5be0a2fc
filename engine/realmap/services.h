#pragma once
// The web services of the real-world map: base URLs (scheme and host, no trailing slash) and the
// request limits. The defaults are replaced by the file named in VESK_OSM_SERVICES, read once
// per process: one "key url" pair per line, keys "street", "aerial", "elevation", "geocoder",
// "overpass1" to "overpass5", "connect-timeout" and "total-timeout" (milliseconds); blank lines
// and lines starting with '#' are skipped. Any thread.
#include <array>
#include <string>

namespace vesk::engine {

struct OsmServices {
    std::string street = "https://tile.openstreetmap.org";
    std::string aerial = "https://server.arcgisonline.com";
    std::string elevation = "https://s3.amazonaws.com";
    std::string geocoder = "https://nominatim.openstreetmap.org";
    std::array<std::string, 5> overpass = {
        "https://overpass-api.de/api/interpreter",
        "https://overpass.kumi.systems/api/interpreter",
        "https://overpass.private.coffee/api/interpreter",
        "https://maps.mail.ru/osm/tools/overpass/api/interpreter",
        "https://overpass.openstreetmap.ru/api/interpreter",
    };
    long connectTimeoutMs = 10'000;
    long totalTimeoutMs = 200'000;
};

// A copy of the current settings (the file of VESK_OSM_SERVICES applied on first use).
OsmServices osmServices();
// Replaces the settings for the rest of the process (tests point them at a loopback server).
void setOsmServices(const OsmServices& services);

// Applies the "key url" lines of `text` to `services`; unknown keys and bad numbers are logged
// ("osm: services line %d: ...") and skipped.
void parseOsmServices(const std::string& text, OsmServices& services);

} // namespace vesk::engine
