#pragma once
// Seeded transit networks for the route-choice tests and benchmark: stops at cells of a square
// map, lines over them with leg times, the start and target cells of a trip. Pure data: the
// consumer turns it into map items, lines, stops and vehicles.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace vesk::test {

struct TransitNetLine {
    std::vector<int> stops;  // into TransitNet::stops, in riding order
    std::vector<float> legs; // seconds from each stop to the next
    bool circular = false;
};

struct TransitNet {
    int size = 0;  // map cells per side
    std::vector<std::pair<int, int>> stops;  // cell x, y; every stop its own item
    std::vector<TransitNetLine> lines;
    std::pair<int, int> start, target;
};

// `lineCount` lines of `stopsPerLine` stops on a map of `size` cells: each line walks from a
// random cell in steps of up to 12 cells, so neighbouring lines cross and riders can change.
// About one line in four is circular.
inline TransitNet transitNet(std::uint32_t seed, int lineCount, int stopsPerLine, int size) {
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    TransitNet net;
    net.size = size;
    for (int l = 0; l < lineCount; ++l) {
        TransitNetLine line;
        int x = uniform(0, size - 1), y = uniform(0, size - 1);
        for (int s = 0; s < stopsPerLine; ++s) {
            line.stops.push_back(static_cast<int>(net.stops.size()));
            net.stops.emplace_back(x, y);
            line.legs.push_back(static_cast<float>(uniform(5, 60)));
            x = std::clamp(x + uniform(-12, 12), 0, size - 1);
            y = std::clamp(y + uniform(-12, 12), 0, size - 1);
        }
        line.circular = uniform(0, 3) == 0;
        net.lines.push_back(std::move(line));
    }
    net.start = {uniform(0, size - 1), uniform(0, size - 1)};
    net.target = {uniform(0, size - 1), uniform(0, size - 1)};
    return net;
}

} // namespace vesk::test
