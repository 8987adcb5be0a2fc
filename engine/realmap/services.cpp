// The map module's service settings.
#include "engine/realmap/services.h"

#include "core/env_var.h"
#include "core/log.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vesk::engine {

namespace {

// Keeps one process-wide set of service addresses and time limits, starting from built-in
// defaults. The first read applies the settings file line by line over those defaults, and an
// explicit replacement marks the settings as loaded so that the file can no longer override it.
// The mutex covers the flag and the values together, and readers get a copy, so none of them holds
// a reference into the shared record.
struct ServiceSettings {
    std::mutex lock;
    bool loaded = false;
    OsmServices services;
};

ServiceSettings& serviceSettings() {
    // Leaked like the module state: tile threads read it until the process ends.
    static ServiceSettings* settings = new ServiceSettings;
    return *settings;
}

// Accepts only a positive whole number that fills the entire text: "10s", "+5", "0" and an
// overflowing value all fail. On failure `out` keeps its old value, so a bad line leaves the
// earlier limit in force.
bool parseMillis(const std::string& text, long& out) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return false;
    out = value;
    return true;
}

} // namespace

// Changes only the fields that `text` names, so the others keep what the caller passed in; when a
// key is repeated, the last usable line wins.
void parseOsmServices(const std::string& text, OsmServices& services) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // getline splits at '\n' alone, so a file with CRLF line ends would otherwise leave a '\r'
        // at the end of each value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const std::size_t keyEnd = line.find_first_of(" \t", start);
        const std::string key = line.substr(start, keyEnd == std::string::npos ? std::string::npos : keyEnd - start);
        std::string value;
        if (keyEnd != std::string::npos) {
            const std::size_t valueStart = line.find_first_not_of(" \t", keyEnd);
            const std::size_t valueEnd = line.find_last_not_of(" \t");
            // The value runs to the last non-blank character, inner blanks included. A '#' after
            // the value is therefore part of it, not a comment.
            if (valueStart != std::string::npos) value = line.substr(valueStart, valueEnd - valueStart + 1);
        }
        while (!value.empty() && value.back() == '/') value.pop_back();
        auto complain = [&](const char* what) {
            logWrite(LogLevel::Warn, "osm: services line " + std::to_string(number) + ": " + what);
        };
        // Catches a key that stands alone and also a value made up only of slashes, which the
        // trimming above has emptied.
        if (value.empty()) {
            complain("no value");
        } else if (key == "street") {
            services.street = value;
        } else if (key == "aerial") {
            services.aerial = value;
        } else if (key == "elevation") {
            services.elevation = value;
        } else if (key == "geocoder") {
            // The length is tested first, so key[8] exists when it is read; "overpass3" sets index
            // 2, while "overpass" and "overpass10" end up as unknown keys.
            services.geocoder = value;
        } else if (key.size() == 9 && key.starts_with("overpass") && key[8] >= '1' && key[8] <= '5') {
            services.overpass[static_cast<std::size_t>(key[8] - '1')] = value;
        } else if (key == "connect-timeout") {
            if (!parseMillis(value, services.connectTimeoutMs)) complain("bad number");
        } else if (key == "total-timeout") {
            if (!parseMillis(value, services.totalTimeoutMs)) complain("bad number");
        } else {
            complain("unknown key");
        }
    }
}

OsmServices osmServices() {
    ServiceSettings& s = serviceSettings();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.loaded) {
        // Set before the file is opened, so an unreadable file is reported once and the defaults
        // then stay, instead of being tried again on each call.
        s.loaded = true;
        if (const char* file = envVar("VESK_OSM_SERVICES"); file && *file) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                logWrite(LogLevel::Warn, std::string("osm: cannot read services file ") + file);
            } else {
                std::ostringstream text;
                text << in.rdbuf();
                parseOsmServices(text.str(), s.services);
            }
        }
    }
    return s.services;
}

void setOsmServices(const OsmServices& services) {
    ServiceSettings& s = serviceSettings();
    std::lock_guard<std::mutex> hold(s.lock);
    // Without this, a first call of osmServices after the replacement would still read the file
    // and overwrite the fields it names.
    s.loaded = true;
    s.services = services;
}

} // namespace vesk::engine
