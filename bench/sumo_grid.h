#pragma once
// SUMO beside the simulation benchmarks: a `netgenerate --grid` net of 30 m blocks with its
// edges, and a timed `sumo` run over it.
#include <chrono>
#include <cstdlib>
#include <fstream>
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
inline double runSumo(const std::string& net, const std::string& routes, double seconds, const std::string& log) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string run = "sumo -n " + net + " -r " + routes + " --step-length 0.2 --end " + std::to_string(seconds) +
                            " --no-step-log --no-warnings --ignore-route-errors --duration-log.statistics >" + log + " 2>&1";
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

} // namespace vesk::bench
