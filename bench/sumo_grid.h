#pragma once
// SUMO beside the simulation benchmarks: a `netgenerate --grid` net of 30 m blocks with its
// edges, and a timed `sumo` run over it.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vesk::bench {

constexpr double kSumoBlock = 30;  // m between the grid's junctions

// Lane 0 of an edge: where its shape starts and its length.
struct SumoLane {
    double x = 0, y = 0, length = 0;
};

struct SumoGrid {
    std::string net;                 // the net file
    std::vector<std::string> edges;  // its edges (internal ones left out); empty when SUMO is missing or fails
    std::vector<SumoLane> lanes;     // lane 0 of each edge
    // Edge index by the grid points of its ends (from x, from y, to x, to y), a junction at
    // (x, y) standing at (x, y) x kSumoBlock m.
    std::map<std::array<int, 4>, std::size_t> edgeAt;
};

// A folder of this process's own under /tmp, so that benchmarks running side by side do not
// overwrite each other's nets and logs.
inline std::string sumoScratchDir(const std::string& name) {
    return "/tmp/vesk_bench_" + name + "_" + std::to_string(static_cast<long>(getpid()));
}

// The value of `key="..."` in one line of SUMO's XML, empty when the line has none.
inline std::string sumoAttribute(const std::string& line, const std::string& key) {
    const std::string open = " " + key + "=\"";
    const std::size_t at = line.find(open);
    if (at == std::string::npos) return {};
    const std::size_t begin = at + open.size(), end = line.find('"', begin);
    return end == std::string::npos ? std::string() : line.substr(begin, end - begin);
}

// A grid of `blocks` blocks each way in `dir`, with `options` added to netgenerate's.
inline SumoGrid sumoGridNet(const std::string& dir, int blocks, const std::string& options) {
    SumoGrid grid;
    if (std::system("command -v netgenerate >/dev/null 2>&1 && command -v sumo >/dev/null 2>&1") != 0) return grid;
    std::error_code failed;
    if (!std::filesystem::create_directories(dir, failed) && failed) return grid;
    grid.net = dir + "/net.xml";
    const std::string gen = "netgenerate --grid --grid.number=" + std::to_string(blocks + 1) +
                            " --grid.length=" + std::to_string(static_cast<int>(kSumoBlock)) + " " + options + " -o " + grid.net +
                            " >/dev/null 2>&1";
    if (std::system(gen.c_str()) != 0) return grid;
    // netgenerate writes one element per line: each edge is followed by its lanes, the junctions
    // come after all edges. Internal edges and junctions have ids beginning with ':'.
    std::ifstream in(grid.net);
    std::vector<std::array<std::string, 2>> ends;
    std::map<std::string, std::array<int, 2>> junctions;
    bool laneZeroNext = false;
    for (std::string line; std::getline(in, line);) {
        const std::size_t tag = line.find_first_not_of(' ');
        if (tag == std::string::npos) continue;
        if (line.compare(tag, 10, "<edge id=\"") == 0) {
            const std::string id = sumoAttribute(line, "id");
            laneZeroNext = !id.empty() && id[0] != ':';
            if (!laneZeroNext) continue;
            grid.edges.push_back(id);
            grid.lanes.emplace_back();
            ends.push_back({sumoAttribute(line, "from"), sumoAttribute(line, "to")});
        } else if (laneZeroNext && line.compare(tag, 10, "<lane id=\"") == 0) {
            laneZeroNext = false;
            SumoLane& lane = grid.lanes.back();
            lane.length = std::atof(sumoAttribute(line, "length").c_str());
            const std::string shape = sumoAttribute(line, "shape");
            const std::size_t comma = shape.find(',');
            if (comma != std::string::npos) {
                lane.x = std::atof(shape.c_str());
                lane.y = std::atof(shape.c_str() + comma + 1);
            }
        } else if (line.compare(tag, 14, "<junction id=\"") == 0) {
            const std::string id = sumoAttribute(line, "id");
            if (id.empty() || id[0] == ':') continue;
            junctions[id] = {static_cast<int>(std::lround(std::atof(sumoAttribute(line, "x").c_str()) / kSumoBlock)),
                             static_cast<int>(std::lround(std::atof(sumoAttribute(line, "y").c_str()) / kSumoBlock))};
        }
    }
    for (std::size_t e = 0; e < ends.size(); ++e) {
        const auto from = junctions.find(ends[e][0]), to = junctions.find(ends[e][1]);
        if (from != junctions.end() && to != junctions.end())
            grid.edgeAt[{from->second[0], from->second[1], to->second[0], to->second[1]}] = e;
    }
    return grid;
}

// Runs sumo on the net and route file in 0.2 s steps up to `seconds` simulated, its summary
// written to `log`; the wall seconds it took, -1 when it failed.
inline double runSumo(const std::string& net, const std::string& routes, double seconds, const std::string& log,
                      const std::string& options = "") {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string run = "sumo -n " + net + " -r " + routes + " --step-length 0.2 --end " + std::to_string(seconds) +
                            " --no-step-log --no-warnings --ignore-route-errors --duration-log.statistics " + options + " >" + log + " 2>&1";
    if (std::system(run.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The number after `label` in a sumo summary, 0 when it has none.
inline long sumoSummaryCount(const std::string& log, const std::string& label) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string summary = text.str();
    std::smatch hit;
    return std::regex_search(summary, hit, std::regex(label + " *([0-9]+)")) ? std::stol(hit[1]) : 0;
}

// The mean of the "running" counts over the steps of a `--summary-output` file, 0 without steps.
inline double sumoMeanRunning(const std::string& summary) {
    std::ifstream in(summary);
    double sum = 0;
    long steps = 0;
    for (std::string line; std::getline(in, line);) {
        const std::string running = sumoAttribute(line, "running");
        if (line.find("<step ") == std::string::npos || running.empty()) continue;
        sum += std::atof(running.c_str());
        steps += 1;
    }
    return steps > 0 ? sum / static_cast<double>(steps) : 0;
}

// SUMO on a grid of the same blocks with single-lane two-way streets of 30 m, the same number of
// vehicles all departing at 0 s on free places of random edges (SUMO reads trips in departure
// order and drops any that depart before the time it has reached), 0.2 s steps over 60 simulated
// seconds. Rate is simulated seconds per wall second, -1 when SUMO is not installed or fails;
// `inserted` is the number of vehicles SUMO put on the streets. `sumoOptions` are added to sumo's.
struct SumoRun {
    double rate = -1;
    long inserted = 0;
    double meanRunning = 0;  // vehicles on the streets, averaged over the steps (when asked for)
};

inline SumoRun sumoRun(int blocks, int vehicles, const std::string& sumoOptions = "") {
    SumoRun result;
    const std::string dir = sumoScratchDir("sumo");
    const SumoGrid grid = sumoGridNet(dir, blocks, "--default.lanenumber=1 --no-turnarounds");
    std::error_code ignored;
    if (grid.edges.size() < 2) {
        std::filesystem::remove_all(dir, ignored);
        return result;
    }
    const std::string trips = dir + "/trips.xml", log = dir + "/sumo.log";
    std::mt19937 rng(1);
    std::ofstream out(trips);
    out << "<routes>\n";
    for (int v = 0; v < vehicles; ++v) {
        const std::string& a = grid.edges[rng() % grid.edges.size()];
        const std::string& b = grid.edges[rng() % grid.edges.size()];
        out << "<trip id=\"" << v << "\" depart=\"0\" departPos=\"random_free\" from=\"" << a << "\" to=\"" << b << "\"/>\n";
    }
    out << "</routes>\n";
    out.close();
    const double wall = runSumo(grid.net, trips, 60, log, sumoOptions);
    if (wall > 0) {
        result.rate = 60.0 / wall;
        result.inserted = sumoSummaryCount(log, "Inserted:");
    }
    std::filesystem::remove_all(dir, ignored);
    return result;
}

// One vehicle of a route file: the edges it drives (indices into SumoGrid::edges) and where its
// front stands on the first of them at 0 s, in m from the lane's start.
struct SumoVehicle {
    std::vector<std::size_t> route;
    double departPos = 0;
};

// SUMO on `grid` (made in `dir`) with `vehicles` of one type, `length` m long and keeping `minGap`
// m behind the one ahead when standing, all departing standing at 0 s in the order given, 0.2 s
// steps over `seconds` simulated. SUMO inserts each vehicle when the place it departs from is
// free, trying again every step. `inserted` is SUMO's own count from its summary.
inline SumoRun sumoRunVehicles(const SumoGrid& grid, const std::string& dir, const std::vector<SumoVehicle>& vehicles,
                               double length, double minGap, double seconds, const std::string& sumoOptions = "") {
    SumoRun result;
    if (grid.edges.empty()) return result;
    const std::string routes = dir + "/routes.xml", log = dir + "/sumo.log", steps = dir + "/summary.xml";
    std::ofstream out(routes);
    out << "<routes>\n<vType id=\"car\" length=\"" << length << "\" minGap=\"" << minGap << "\"/>\n";
    for (std::size_t v = 0; v < vehicles.size(); ++v) {
        if (vehicles[v].route.empty()) continue;
        out << "<vehicle id=\"" << v << "\" type=\"car\" depart=\"0\" departLane=\"0\" departPos=\"" << vehicles[v].departPos
            << "\" departSpeed=\"0\"><route edges=\"";
        for (std::size_t k = 0; k < vehicles[v].route.size(); ++k) out << (k ? " " : "") << grid.edges[vehicles[v].route[k]];
        out << "\"/></vehicle>\n";
    }
    out << "</routes>\n";
    out.close();
    const double wall = runSumo(grid.net, routes, seconds, log, "--summary-output " + steps + " " + sumoOptions);
    if (wall <= 0) return result;
    result.rate = seconds / wall;
    result.inserted = sumoSummaryCount(log, "Inserted:");
    result.meanRunning = sumoMeanRunning(steps);
    return result;
}

} // namespace vesk::bench
