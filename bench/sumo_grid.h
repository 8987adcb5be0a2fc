#pragma once
// SUMO beside the simulation benchmarks: a `netgenerate --grid` net of 30 m blocks with its
// edges, and a timed `sumo` run over it.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::bench {

struct SumoGrid {
    std::string net;                 // the net file
    std::vector<std::string> edges;  // its edges (internal ones left out); empty when SUMO is missing or fails
};

// A grid of `blocks` blocks each way in `dir`, with `options` added to netgenerate's.
inline SumoGrid sumoGridNet(const std::string& dir, int blocks, const std::string& options) {
    SumoGrid grid;
    if (std::system("command -v netgenerate >/dev/null 2>&1 && command -v sumo >/dev/null 2>&1") != 0) return grid;
    std::system(("mkdir -p " + dir).c_str());
    grid.net = dir + "/net.xml";
    const std::string gen = "netgenerate --grid --grid.number=" + std::to_string(blocks + 1) + " --grid.length=30 " + options + " -o " +
                            grid.net + " >/dev/null 2>&1";
    if (std::system(gen.c_str()) != 0) return grid;
    std::ifstream in(grid.net);
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    const std::regex edge("<edge id=\"([^\":]+)\"");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), edge); it != std::sregex_iterator(); ++it) grid.edges.push_back((*it)[1]);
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

// SUMO on a grid of the same blocks with single-lane two-way streets of 30 m, the same number of
// vehicles all departing at 0 s on free places of random edges (SUMO reads trips in departure
// order and drops any that depart before the time it has reached), 0.2 s steps over 60 simulated
// seconds. Rate is simulated seconds per wall second, -1 when SUMO is not installed or fails;
// `inserted` is the number of vehicles SUMO put on the streets. `sumoOptions` are added to sumo's.
struct SumoRun {
    double rate = -1;
    long inserted = 0;
};

inline SumoRun sumoRun(int blocks, int vehicles, const std::string& sumoOptions = "") {
    SumoRun result;
    const std::string dir = "/tmp/vesk_bench_sumo";
    const SumoGrid grid = sumoGridNet(dir, blocks, "--default.lanenumber=1 --no-turnarounds");
    if (grid.edges.size() < 2) return result;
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
    if (wall <= 0) return result;
    result.rate = 60.0 / wall;
    result.inserted = sumoSummaryCount(log, "Inserted:");
    return result;
}

} // namespace vesk::bench
