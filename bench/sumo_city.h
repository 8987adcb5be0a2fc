#pragma once
// SUMO running the benchmark city's own cars. The net is the city's street grid: junctions
// kSumoBlock m apart with 8 m of junction across (so the streets between them are 22 m long,
// as the city's), one lane each way, stub streets of one block at the border where the city has
// its road sources and sinks. Each car departs at 0 s, standing, with its front where the city
// spawned it, and drives the route the city's lane search gave it.
#include "bench/sim_city.h"
#include "bench/sumo_grid.h"
#include "engine/sim/lane_graph.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace vesk::bench {

// The city's cars as SUMO vehicles on `grid`. A street lane maps to the edge between the grid
// points nearest its two ends; junction lanes are left out of the routes (SUMO's junctions make
// the turns). A car none of whose lanes maps gets an empty route.
inline std::vector<SumoVehicle> sumoVehiclesOf(const City& city, const SumoGrid& grid, double carLength) {
    const std::vector<engine::LaneNode>& nodes = city.s.graph.nodes;
    // The city's west and south border (where its border stubs begin) is SUMO's x = 0 and y = 0.
    float originX = std::numeric_limits<float>::max(), originZ = originX;
    for (const engine::LaneNode& n : nodes) {
        if (!(n.flags & engine::kLaneRoad)) continue;
        originX = std::min({originX, n.p0.x, n.p1.x});
        originZ = std::min({originZ, n.p0.z, n.p1.z});
    }
    // The edge of a street lane and the distance of the lane's start along that edge; -1 for a
    // junction lane or one the grid does not have.
    auto edgeOf = [&](int node, double& along) -> long {
        const engine::LaneNode& n = nodes[static_cast<std::size_t>(node)];
        if (n.flags & engine::kLaneJunction) return -1;
        const double dx = n.p1.x - n.p0.x, dz = n.p1.z - n.p0.z;
        const int ix = std::abs(dx) > std::abs(dz) ? (dx > 0 ? 1 : -1) : 0, iz = ix != 0 ? 0 : (dz > 0 ? 1 : -1);
        const double x0 = n.p0.x - originX, z0 = n.p0.z - originZ;
        // The lane's middle lies inside the block it crosses, so half a block back is nearest its start.
        const int fx = static_cast<int>(std::lround((x0 + dx * 0.5) / kSumoBlock - ix * 0.5));
        const int fz = static_cast<int>(std::lround((z0 + dz * 0.5) / kSumoBlock - iz * 0.5));
        const auto edge = grid.edgeAt.find({fx, fz, fx + ix, fz + iz});
        if (edge == grid.edgeAt.end()) return -1;
        const SumoLane& lane = grid.lanes[edge->second];
        along = (x0 - lane.x) * ix + (z0 - lane.y) * iz;
        return static_cast<long>(edge->second);
    };
    std::vector<SumoVehicle> vehicles;
    vehicles.reserve(city.carTracks.size());
    for (const std::vector<std::int32_t>& track : city.carTracks) {
        SumoVehicle& v = vehicles.emplace_back();
        for (std::size_t k = 0; k < track.size(); ++k) {
            double along = 0;
            const long edge = edgeOf(track[k], along);
            if (edge < 0) continue;
            if (v.route.empty()) {
                if (k > 0) break;  // starts on a lane SUMO has no place for
                // The car's rear stands at the start of its first lane.
                v.departPos = std::min(along + carLength, grid.lanes[static_cast<std::size_t>(edge)].length);
            }
            if (v.route.empty() || v.route.back() != static_cast<std::size_t>(edge)) v.route.push_back(static_cast<std::size_t>(edge));
        }
    }
    return vehicles;
}

// SUMO with the city's cars over `seconds` simulated; see sumoRunVehicles. The vehicles keep
// the gap the city's lanes leave between two cars standing on neighbouring lanes.
inline SumoRun sumoRunCity(const City& city, double seconds, const std::string& sumoOptions = "") {
    const std::string dir = sumoScratchDir("sumo_city");
    const SumoGrid grid =
        sumoGridNet(dir, city.blocks, "--default.lanenumber=1 --no-turnarounds --default.junctions.radius=0.8 --grid.attach-length=" +
                                          std::to_string(static_cast<int>(kSumoBlock)));
    SumoRun result;
    const engine::SimState& s = city.s;
    if (!grid.edges.empty() && !s.roadConsists.empty() && !s.roadConsists.front().empty()) {
        // A unit without a model is 6 long.
        const int model = s.roadConsists.front().front().model;
        const double length = model >= 0 ? s.models[static_cast<std::size_t>(model)].frontOffset + s.models[static_cast<std::size_t>(model)].rearOffset : 6.0;
        // A street is split evenly into lanes and a standing queue has one car per lane: the
        // shortest street lanes (those between two junctions) set the gap.
        double laneLength = std::numeric_limits<double>::max();
        for (const engine::LaneNode& n : s.graph.nodes)
            if (n.flags == engine::kLaneRoad) laneLength = std::min(laneLength, static_cast<double>(n.length));
        result = sumoRunVehicles(grid, dir, sumoVehiclesOf(city, grid, length), length, std::max(0.0, laneLength - length), seconds,
                                 sumoOptions);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}

} // namespace vesk::bench
