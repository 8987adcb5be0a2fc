// Track and tram-track blocks: one block at a time, merged with the piece already in it and joined
// to the dead ends around it; level crossings over roads and alleys; the debug listing of a plan.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/item_connections.h"
#include "engine/map/neighbours.h"
#include "engine/tools/laying/lay_context.h"
#include "engine/tools/modes.h"

#include <algorithm>
#include <cstring>

namespace vesk::engine {

namespace {

// A piece with any of these bits is never merged with in its own block, and a join takes them off
// the neighbour unless it also has a 0xC000 bit.
constexpr std::uint32_t kSlopeBits = 0xF0;
constexpr std::uint32_t kCrossable = 0x1000;  // a road tracks may cross; a crossing piece
constexpr std::uint32_t kCompanion = 0x2000;   // pieces that never take part in joins

// Types 13 and 15 count as one kind and join each other; every other type, 14 included, matches
// only itself. The piece must have a shape.
bool isTrackPiece(const PiecePlacement& p, int type) {
    const int t = p.shape->type;
    return t == type || ((t == 13 || t == 15) && (type == 13 || type == 15));
}

// Both quarter turns of a direction mask.
std::uint32_t quarterTurns(std::uint32_t d) { return rotateConnections(d, 2) | rotateConnections(d, 6); }
// The two directions 45 degrees either side of d: for 4 (toward +x) these are 2 and 8.
std::uint32_t eighthTurns(std::uint32_t d) { return rotateConnections(d, 1) | rotateConnections(d, 7); }

// The direction from a block at (bx, bz) `dist` cells off along one axis toward (x, z); 0 when it
// is not such a neighbour. Direction bits of byte 0.
std::uint32_t straightToward(int bx, int bz, int x, int z, int dist) {
    // The bits run round the block in eighths: 1 is -z, 4 is +x, 16 is +z and 64 is -x, with the
    // diagonals between them. Opposite directions are therefore four steps apart, which is why
    // callers use rotateConnections(u, 4) for the way back.
    if (bx + dist == x && bz == z) return 4;
    if (bx == x + dist && bz == z) return 64;
    if (bx == x && bz + dist == z) return 16;
    if (bx == x && bz == z + dist) return 1;
    return 0;
}
std::uint32_t diagonalToward(int bx, int bz, int x, int z, int dist) {
    if (bx + dist == x && bz + dist == z) return 8;
    if (bx + dist == x && bz == z + dist) return 2;
    if (bx == x + dist && bz + dist == z) return 32;
    if (bx == x + dist && bz == z + dist) return 128;
    return 0;
}

// Tram blocks on the larger roads lie 8 cells apart. A diagonal join there runs 8 cells across one
// axis and half of that, 4, along the other: the half-block key flag of the new block says which.
constexpr std::uint32_t kHalfBlockX = 0x40000;  // 4 cells off along x, 8 along z
constexpr std::uint32_t kHalfBlockZ = 0x80000;  // 4 cells off along z, 8 along x

// The diagonal from a block at (bx, bz) toward (x, z) when it lies 8 cells off on one axis and 4
// on the other, with its half-block flag in `half`; 0 when it is not such a neighbour.
std::uint32_t halfBlockDiagonalToward(int bx, int bz, int x, int z, std::uint32_t& half) {
    // From (0, 0) toward (4, 8) dx is 4 and dz is 8, so half becomes kHalfBlockX and the result is
    // 8. half is left alone when 0 is returned, so the caller must clear it first.
    const int dx = x - bx, dz = z - bz;
    const int ax = dx < 0 ? -dx : dx, az = dz < 0 ? -dz : dz;
    if (ax == 4 && az == 8) half = kHalfBlockX;
    else if (ax == 8 && az == 4) half = kHalfBlockZ;
    else return 0;
    if (dx > 0) return dz > 0 ? 8 : 2;
    return dz > 0 ? 32 : 128;
}

// The plan of one track or tram block while its neighbours are looked at.
struct BlockPlan {
    // given keeps the caller's mask, while wanted starts equal to it and grows with each merge and
    // join. own is held here until place() puts it in the list, and joined neighbours are appended
    // at once.
    BlockPlan(LayContext& c, std::uint32_t mask) : ctx(c), given(mask), wanted(mask) {}
    LayContext& ctx;
    std::uint32_t given = 0, wanted = 0;
    bool hasOwn = false;
    PiecePlacement own;
    std::int32_t merged = -1;  // the item a same-block merge replaces

    // q is the piece already in the block and r its replacement holding both sets of connections.
    // Taking wanted from r makes later joins build on the merged piece rather than on the bare
    // mask.
    void merge(const PiecePlacement& q, PiecePlacement r) {
        r.flags |= piece_flags::kReplaces;
        r.itemByte = q.itemByte;
        r.name = q.name;
        ctx.state->replacedItems.insert(static_cast<std::uint32_t>(q.item));
        // At most one same-block item is replaced by a merge: a later merge with a different item
        // takes the earlier one out of the set again.
        if (merged != -1 && merged != q.item) ctx.state->replacedItems.erase(static_cast<std::uint32_t>(merged));
        merged = q.item;
        wanted = r.connections;
        own = std::move(r);
        hasOwn = true;
    }
    // A join whose placements are not both pieces: the merge made before is given up too.
    void dropJoin() {
        if (merged != -1) ctx.state->replacedItems.erase(static_cast<std::uint32_t>(merged));
        merged = -1;
        wanted = given;
        hasOwn = false;
    }
    // joined replaces the neighbour q, and newOwn is this block's piece already planned with back,
    // the direction toward q. Both must have been found before the call, since nothing here is
    // undone on failure.
    void join(const PiecePlacement& q, PiecePlacement joined, PiecePlacement newOwn, std::uint32_t back) {
        joined.flags |= piece_flags::kReplaces;
        joined.itemByte = q.itemByte;
        joined.name = q.name;
        ctx.placements.push_back(std::move(joined));
        ctx.state->replacedItems.insert(static_cast<std::uint32_t>(q.item));
        wanted |= back;
        own = std::move(newOwn);
        hasOwn = true;
    }
    // The block's own placement goes before what the call appended when it ends a run; returns
    // its index.
    std::size_t place(std::size_t earlier, bool start, bool end) {
        // A block that does not end a run goes after the neighbours it joined, so the list follows
        // the run.
        if (!end) {
            ctx.placements.push_back(std::move(own));
            return ctx.placements.size() - 1;
        }
        // With earlier 3 and two neighbours appended the size is 5. A block that only ends a run
        // goes in at 3, ahead of both; a single block, start and end at once, goes in at (3 + 5) /
        // 2 = 4, between them.
        const std::size_t at = std::min(start ? (earlier + ctx.placements.size()) / 2 : earlier, ctx.placements.size());
        ctx.placements.insert(ctx.placements.begin() + static_cast<std::ptrdiff_t>(at), std::move(own));
        return at;
    }
};

// Null when the key is unknown or its entry has no shape, so a caller may use the shape of a
// non-null result without a further test.
const PieceEntry* indexEntry(const LayContext& ctx, const PieceKey& key) {
    auto it = ctx.cache->index.find(key);
    return it != ctx.cache->index.end() && it->second.shape ? &it->second : nullptr;
}

// The flags come from the caller, not from p, because lookups usually want a variant with other
// flags. p.shape must not be null.
PieceKey keyOf(const PiecePlacement& p, std::uint32_t connections, std::uint32_t keyFlags) {
    return {static_cast<std::uint32_t>(p.shape->type), static_cast<std::uint32_t>(p.shape->variation), connections,
            p.connections2, keyFlags};
}

// A type-9 block straight along x or z over a road or alley: the crossing becomes the block's
// placement. True when one was planned.
bool planTrackCrossing(BlockPlan& plan, int x, int z, int height, bool& tramAfter, PiecePlacement& tram) {
    // Tries type-2 roads, then type-5 roads, then type-1 alleys, and stops at the first that
    // works. Items are added to replacedItems only once a piece has been found, so a false result
    // leaves both the set and the plan as they were.
    LayContext& ctx = plan.ctx;
    const std::uint32_t track = plan.wanted;
    const bool alongX = track == 0x44000000u;
    const std::vector<PiecePlacement> under = piecesInRect(ctx, x, z, 4, 4);
    for (const PiecePlacement& road : under) {
        if (road.shape->type != 2 || (road.allFlags() & 0xC000u)) continue;
        int bx = 0, bz = 0;
        pieceBlockCorner(road, 4, bx, bz);
        // The road must fill exactly this block and run at right angles to the track. A road with
        // 0x44 turned a quarter gives 0x11, which fits a track of 0x11000000; a junction has more
        // bits and fails the comparison.
        if (bx != x || bz != z || rotateConnections(road.connections, 2) != track >> 24) continue;
        // The crossing is one piece holding both ways, for instance 0x11000044, with the road in
        // byte 0 and the track in byte 3.
        const PieceEntry* e = indexEntry(ctx, keyOf(road, road.connections | track, (road.allFlags() & 0xCE0F0u) | kCrossable));
        if (!e) continue;
        PiecePlacement crossing = makePlacement(ctx, e->shape, road.x, road.y, road.z, e->rotation, piece_flags::kReplaces);
        crossing.itemByte = road.itemByte;
        crossing.name = road.name;
        ctx.state->replacedItems.insert(static_cast<std::uint32_t>(road.item));
        // The road's item is being replaced, so the tram lying on it must be planned again as
        // well. It takes the crossing's height and the crossable variant of its shape, or its
        // present shape and rotation when the index has none.
        for (const PiecePlacement& t : under) {
            if (t.shape->type < 10 || t.shape->type > 12 || (t.allFlags() & kCompanion) || t.parentItem != road.item) continue;
            ctx.state->replacedItems.insert(static_cast<std::uint32_t>(t.item));
            const PieceEntry* te = indexEntry(ctx, keyOf(t, t.connections, (t.allFlags() & 0xCE0F0u) | kCrossable));
            tram = te ? makePlacement(ctx, te->shape, t.x, crossing.y, t.z, te->rotation, piece_flags::kReplaces)
                      : makePlacement(ctx, t.shape, t.x, crossing.y, t.z, t.rotation, piece_flags::kReplaces);
            tram.itemByte = t.itemByte;
            tram.name = t.name;
            // The tram is handed back instead of being placed here, because its parent's index is
            // not known until the crossing itself is in the list.
            tramAfter = true;
            break;
        }
        plan.own = std::move(crossing);
        plan.hasOwn = true;
        return true;
    }
    for (const PiecePlacement& road : under) {
        if (road.shape->type != 5 || (road.allFlags() & 0xC0F0u)) continue;
        int bx = 0, bz = 0;
        pieceBlockCorner(road, 4, bx, bz);
        // Type-5 roads keep their connections in byte 1, hence the shift by 16: 0x4400 turned a
        // quarter is 0x1100, which is 0x11000000 >> 16.
        if (bx != x || bz != z || rotateConnections(road.connections, 2) != track >> 16) continue;
        PiecePlacement p = findPiece(ctx, x, road.y, z, road.connections | track, road.connections2, 5, road.shape->variation,
                                     (road.allFlags() & ~0x10F0u) | kCrossable);
        if (p.isNoPiece()) continue;
        p.flags |= piece_flags::kReplaces;
        p.itemByte = road.itemByte;
        p.name = road.name;
        ctx.state->replacedItems.insert(static_cast<std::uint32_t>(road.item));
        plan.own = std::move(p);
        plan.hasOwn = true;
        return true;
    }
    // Alleys crossing at right angles, 1 or 2 cells into the block across the track, all at one
    // distance along it.
    std::vector<std::uint32_t> alleys;
    // The distance along the track of the alleys found so far, -1 before the first. Two alleys at
    // different distances cannot share one crossing piece, so the search then gives up.
    int along = -1;
    for (const PiecePlacement& a : under) {
        if (a.shape->type != 1 || (a.allFlags() & 0xC0F0u) || rotateConnections(a.connections, 2) != track >> 24) continue;
        // For a track along x, across is measured on z and at on x; for a track along z it is the
        // other way round.
        const int across = alongX ? a.z - z : a.x - x;
        const int at = alongX ? a.x - x : a.z - z;
        if (across < 1 || across > 2 || at < 0 || at > 3) continue;
        if (along != -1 && at != along) return false;
        along = at;
        alleys.push_back(static_cast<std::uint32_t>(a.item));
    }
    if (alleys.empty()) return false;
    // Adds the alley's direction in byte 0, at right angles to the track: a track of 0x44000000
    // gives 0x44000011.
    const std::uint32_t mask = track | (alongX ? 17u : 68u);
    const PieceEntry* e = indexEntry(ctx, PieceKey{9, 0, mask, 0, kCrossable});
    if (!e) return false;
    // The variation tells how far along the block the alley crosses, counted from the other end
    // for rotations 0 and 1: with along 1, those use variation 2 and rotations 2 and 3 use
    // variation 1. The lookup of variation 0 above serves only to learn the rotation.
    PiecePlacement p = findPiece(ctx, x, height, z, mask, 0, 9, e->rotation < 2 ? 3 - along : along, kCrossable);
    if (p.isNoPiece()) return false;
    for (std::uint32_t a : alleys) ctx.state->replacedItems.insert(a);
    plan.own = std::move(p);
    plan.hasOwn = true;
    return true;
}

}  // namespace

// Plans one 4-cell block in a fixed order: merge and straight joins, diagonal joins, crossing,
// then placing. Returns the turned mask when a run starts on a bend and turns onto its free arm,
// otherwise 0.
std::uint32_t layTrackCell(LayContext& ctx, int x, int z, std::uint32_t mask, bool start, bool end, int type, int height) {
    if (type == 0) type = ctx.toolMode == 7 ? 13 : ctx.toolMode == 8 ? 14 : ctx.toolMode == 9 ? 15 : 9;
    std::uint32_t flags = type == 14 ? piece_flags::kTunnel : type == 15 ? piece_flags::kBridge : 0u;
    std::uint32_t connections2 = 0;
    const bool spanMode = ctx.editMode == 11 || ctx.editMode == 12;
    // Inside a bridge or tunnel span the middle blocks are planned as they are, without merging,
    // joining or crossing. The two end blocks go on below with their own flags, and a span of a
    // single block is treated as ordinary track.
    if (spanMode && !(start && end)) {
        const std::uint32_t kind = ctx.editMode == 11 ? piece_flags::kBridge : piece_flags::kTunnel;
        if (!start && !end) {
            ctx.placements.push_back(findPiece(ctx, x, height, z, mask, mask >> 24, type, ctx.toolType, kind));
            return 0;
        }
        connections2 = mask >> 24;
        flags = kind | 0x80u;
    } else {
        // A block on the border gets the directions that lead off the map: at x 0 and z 0 that is
        // 64 | 1 = 65. Blocks are 4 cells wide, so the last one starts at width - 4.
        if (x == 0) connections2 |= 64;
        if (z == 0) connections2 |= 1;
        if (x == ctx.map->width - 4) connections2 |= 4;
        if (z == ctx.map->height - 4) connections2 |= 16;
        if (connections2) flags |= piece_flags::kMapEdge;
    }

    BlockPlan plan(ctx, mask);
    std::uint32_t result = 0;
    const std::size_t earlier = ctx.placements.size();
    // Once a merge or join has set the block's height, later attempts keep it instead of starting
    // again from the height passed in.
    auto newOwn = [&](std::uint32_t connections) {
        return findPiece(ctx, x, plan.hasOwn ? plan.own.y : height, z, connections, connections2, type, ctx.toolType, flags);
    };
    if (start || end) {
        // Covers x - 5 to x + 8 and the same on z, enough for the blocks that touch this one on
        // all sides and corners.
        std::vector<PiecePlacement> around = piecesInRect(ctx, x - 5, z - 5, 14, 14);
        std::erase_if(around, [&](const PiecePlacement& q) {
            const std::uint32_t f = q.allFlags();
            if (!isTrackPiece(q, type) || (f & kCompanion)) return true;
            // Types 14 and 15 join only pieces at exactly this height; other types may take a
            // neighbour at another height. Pieces with 0x4000 but not bit 4 are left to type 15,
            // and those with 0x8000 but not bit 4 to type 14.
            if ((type == 14 || type == 15) && q.y != height) return true;
            if ((f & 0x4004u) == 0x4000u && type != 15) return true;
            return (f & 0x8004u) == 0x8000u && type != 14;
        });
        std::uint32_t taken = 0;
        // u points from the neighbour to this block and b back again. Both pieces are looked up
        // with the extra arm before anything changes, so a join is never made on one side only.
        auto tryJoin = [&](const PiecePlacement& q, int bx, int bz, std::uint32_t u, std::uint32_t clear) {
            const std::uint32_t b = rotateConnections(u, 4);
            const std::uint32_t f = q.allFlags();
            PiecePlacement joined = findPiece(ctx, bx, q.y, bz, q.connections | u, q.connections2, q.shape->type,
                                              q.shape->variation, (f & 0xC000u) ? f : f & ~clear);
            PiecePlacement own = newOwn(plan.wanted | b);
            if (joined.isNoPiece() || own.isNoPiece()) {
                plan.dropJoin();
                return;
            }
            plan.join(q, std::move(joined), std::move(own), b);
            // A neighbour bending off to one side leaves no room for a diagonal join on that side.
            if (q.connections & rotateConnections(u, 1)) taken |= rotateConnections(u, 1) | rotateConnections(u, 3);
            if (q.connections & rotateConnections(u, 7)) taken |= rotateConnections(u, 7) | rotateConnections(u, 5);
        };
        for (const PiecePlacement& q : around) {
            int bx = 0, bz = 0;
            pieceBlockCorner(q, 4, bx, bz);
            if (bx == x && bz == z && (height == kAutoHeight || height == q.y) && !(q.allFlags() & kSlopeBits)) {
                // Only while no merge or join has changed the mask; after that the wanted
                // connections no longer stand for the run's own direction.
                if (start && !end && plan.wanted == plan.given) {
                    // A run starting on a bend turns onto the bend's free arm.
                    const std::uint32_t c = q.connections;
                    if (rotateConnections(c, 2) == plan.wanted || rotateConnections(c, 1) == plan.wanted)
                        plan.wanted = result = rotateConnections(c, 3);
                    else if (rotateConnections(c, 6) == plan.wanted || rotateConnections(c, 7) == plan.wanted)
                        plan.wanted = result = rotateConnections(c, 5);
                }
                // Looks for one piece with the connections of both. If there is none the block
                // stays unmerged and the loop goes on.
                PiecePlacement r = findPiece(ctx, x, q.y, z, q.connections | plan.wanted, q.connections2, q.shape->type,
                                             q.shape->variation, q.allFlags());
                if (!r.isNoPiece()) plan.merge(q, std::move(r));
                continue;
            }
            const std::uint32_t u = straightToward(bx, bz, x, z, 4) << 24;
            if (!u) continue;
            const std::uint32_t b = rotateConnections(u, 4), l = q.connections, w = plan.wanted;
            const std::uint32_t uOff1 = eighthTurns(u), uOff3 = rotateConnections(u, 3) | rotateConnections(u, 5);
            const std::uint32_t bOff1 = eighthTurns(b), bOff3 = rotateConnections(b, 3) | rotateConnections(b, 5);
            // Skips a neighbour that is already connected this way, and one that runs past: with u
            // 4, a neighbour holding 1 or 16 goes by at right angles. The same is asked of this
            // block's own mask.
            if ((l & u) || (w & b) || (l & quarterTurns(u)) || (w & quarterTurns(b))) continue;
            // An arm 45 degrees off the join is allowed only if the piece also has an arm leading
            // away. With u 4, a neighbour holding just 8 would be bent back sharply and is
            // skipped, while 8 with 64 can become a switch.
            if ((l & uOff1) && !(l & (uOff3 | b))) continue;
            if ((w & bOff1) && !(w & (bOff3 | b))) continue;
            tryJoin(q, bx, bz, u, 0xE0F0u);
        }
        // Diagonals come in a second pass because taken must first hold the sides used up by every
        // straight join, whatever order the neighbours were listed in.
        for (const PiecePlacement& q : around) {
            int bx = 0, bz = 0;
            pieceBlockCorner(q, 4, bx, bz);
            const std::uint32_t u = diagonalToward(bx, bz, x, z, 4) << 24;
            if (!u) continue;
            const std::uint32_t b = rotateConnections(u, 4);
            if ((q.connections & u) || (plan.wanted & b) || (taken & b)) continue;
            tryJoin(q, bx, bz, u, 0xC0F0u);
        }
    }

    bool tramAfter = false;
    PiecePlacement tram;
    // Tested after the joins, since they can complete the straight: a mask of 0x04000000 joined on
    // its -x side becomes 0x44000000 and may then cross a road.
    if (type == 9 && (plan.wanted == 0x44000000u || plan.wanted == 0x11000000u) && !(flags & 0xC000u))
        planTrackCrossing(plan, x, z, height, tramAfter, tram);
    if (!plan.hasOwn) plan.own = newOwn(plan.wanted);
    const std::size_t at = plan.place(earlier, start, end);
    if (tramAfter) {
        // The tram of a crossed road is planned again on the crossing, right after it.
        tram.parentPlacement = static_cast<std::int32_t>(at);
        ctx.placements.insert(ctx.placements.begin() + static_cast<std::ptrdiff_t>(at + 1), std::move(tram));
    }
    return result;
}

// roadItem is the road under the tram, or a negative number for none. Type-5 roads carry type 11,
// type-6 roads type 12, and anything else, no road included, type 10.
void layTramCell(LayContext& ctx, int x, int z, std::uint32_t mask, bool start, bool end, int roadItem) {
    const PiecePlacement road = roadItem >= 0 ? placementOfItem(ctx, roadItem) : PiecePlacement{};
    const int roadType = road.shape ? road.shape->type : 0;
    const int type = roadType == 5 ? 11 : roadType == 6 ? 12 : 10;
    const int ownByte = type - 10;
    // Callers give the mask in byte 0; the larger roads carry their tram in their own byte.
    if (ownByte > 0 && mask <= 0xFFu) mask <<= 8 * ownByte;
    BlockPlan plan(ctx, mask);
    const std::size_t earlier = ctx.placements.size();
    const bool roadTurns = road.shape && (road.allFlags() & 0xC0F0u);
    bool joinedAny = false;
    std::uint32_t ownFlags = 0;  // the half-block flag of a diagonal join on a larger road

    if (start || end) {
        // Wider than the search for tracks, x - 7 to x + 10, because a tram on a larger road may
        // lie 8 cells away.
        const std::vector<PiecePlacement> around = piecesInRect(ctx, x - 7, z - 7, 18, 18);
        for (const PiecePlacement& q : around) {
            const int qt = q.shape->type;
            if (qt < 10 || qt > 12) continue;
            const PiecePlacement qRoad = q.parentItem >= 0 ? placementOfItem(ctx, q.parentItem) : PiecePlacement{};
            const std::uint32_t rf = qRoad.shape ? qRoad.allFlags() : 0u;
            if ((rf & 0x4004u) == 0x4000u || (rf & 0x8004u) == 0x8000u) continue;
            int bx = 0, bz = 0;
            pieceBlockCorner(q, 4, bx, bz);
            if (bx == x && bz == z) {
                if (qt != type || (q.allFlags() & kSlopeBits)) continue;
                PiecePlacement r = findPiece(ctx, x, q.y, z, q.connections | plan.wanted, q.connections2, qt, q.shape->variation,
                                             q.allFlags());
                if (!r.isNoPiece()) plan.merge(q, std::move(r));
                continue;
            }
            // Types 11 and 12 look 8 cells away. Type 10 looks as far as the neighbour's road
            // asks: 4 cells for type 2 or no road, 8 for other roads.
            int dist = type == 10 ? 4 : 8;
            if (type == 10 && qRoad.shape) dist = qRoad.shape->type == 2 ? 4 : 8;
            std::uint32_t u = straightToward(bx, bz, x, z, dist);
            std::uint32_t half = 0;
            const bool diagonal = !u;
            if (diagonal) u = dist == 4 ? diagonalToward(bx, bz, x, z, 4) : halfBlockDiagonalToward(bx, bz, x, z, half);
            if (!u) continue;
            const bool alongX = u == 4 || u == 64;
            // A road with any 0xC0F0 bit takes a tram only along its own axis, x for rotations 0
            // and 2 and z for 1 and 3. Other roads and a missing road set no limit. Diagonal joins
            // are refused altogether when either road has such a bit.
            auto keeps = [&](const PiecePlacement& r) {
                return !r.shape || !(r.allFlags() & 0xC0F0u) || (alongX == ((r.rotation & 1) == 0));
            };
            if (!diagonal && ((roadTurns && !keeps(road)) || !keeps(qRoad))) continue;
            if (diagonal && (roadTurns || (rf & 0xC0F0u))) continue;
            const int qRoadType = qRoad.shape ? qRoad.shape->type : 0;
            // The join goes in the byte of the smaller of the two road types. A tram on a type-6
            // road beside a type-5 road uses byte 1, so a direction of 4 becomes 0x400, and wanted
            // can hold arms in more than one byte.
            int byte = 0;
            if (roadType == 5 && qRoadType > 4) byte = 1;
            if (roadType == 6) byte = qRoadType > 5 ? 2 : qRoadType == 5 ? 1 : 0;
            u <<= 8 * byte;
            const std::uint32_t b = rotateConnections(u, 4);
            if ((q.connections & u) || (plan.wanted & b)) continue;
            const std::uint32_t f = q.allFlags();
            // The neighbour loses its half-block flags before the new lookup, and its slope bits
            // too unless it has a 0xC000 bit.
            const std::uint32_t qFlags = f & ((f & 0xC000u) ? 0xF3FFFFu : 0xF3FF0Fu);
            const bool offJoin = (q.connections & eighthTurns(u)) || (plan.wanted & eighthTurns(b));
            // Next to an arm 45 degrees off, the join is tried only if the index holds exactly the
            // piece the neighbour would become.
            if (offJoin && !indexEntry(ctx, keyOf(q, q.connections | u, qFlags & piece_flags::kKeyMask))) continue;
            PiecePlacement joined =
                findPiece(ctx, bx, q.y, bz, q.connections | u, q.connections2, qt, q.shape->variation, qFlags);
            PiecePlacement own = findPiece(ctx, x, plan.hasOwn ? plan.own.y : kAutoHeight, z, plan.wanted | b, 0, type,
                                           ctx.toolType, ownFlags | half);
            // Unlike the track version, a failed attempt here leaves the earlier merge and joins
            // in place.
            if (joined.isNoPiece() || own.isNoPiece() || (f & kCompanion)) continue;
            // The new piece must stay on the neighbour's road, so its parent is carried over by
            // hand.
            joined.parentItem = q.parentItem;
            plan.join(q, std::move(joined), std::move(own), b);
            joinedAny = true;
            // Kept for later attempts and for the final lookup, which would otherwise ask for the
            // block without its half-block join.
            ownFlags |= half;
        }
    }

    // A merge alone keeps the merged piece; otherwise the block's piece is planned for the wanted
    // connections on the road under it.
    if (plan.merged == -1 || joinedAny || !plan.hasOwn) {
        // wanted already includes every merge and join, so this plans the complete piece again;
        // the ones made in the loop showed that such a piece exists.
        PiecePlacement own = findPiece(ctx, x, kAutoHeight, z, plan.wanted, 0, type, ctx.toolType, ownFlags);
        if (road.shape && !own.isNoPiece()) {
            const std::uint32_t rf = road.allFlags();
            if (rf & kCrossable) {
                if (const PieceEntry* e = indexEntry(ctx, keyOf(own, own.connections, (own.allFlags() & 0xCE0F0u) | kCrossable))) {
                    own = makePlacement(ctx, e->shape, own.x, own.y, own.z, e->rotation, own.flags);
                    own.flags &= ~piece_flags::kPlanned;
                }
            } else if ((rf & kSlopeBits) && !(own.allFlags() & 0xC000u) && own.shape->flags <= 0x3FFFu) {
                // On a sloping road the tram needs the shape with the same slope bits, and takes
                // the road's height and rotation so that both tilt the same way. Without such a
                // shape the placement is marked as having no piece.
                const PieceEntry* e = indexEntry(ctx, keyOf(own, own.connections, (own.flags | rf) & 0xF0F0u));
                if (e) own = makePlacement(ctx, e->shape, own.x, road.y, own.z, road.rotation, own.flags);
                else own.flags |= piece_flags::kNoPiece;
            } else {
                own.y = road.y;
            }
        }
        plan.own = std::move(own);
        plan.hasOwn = true;
    }
    plan.own.parentItem = roadItem;
    if (plan.own.name.empty() && road.shape) plan.own.name = road.name;
    plan.place(earlier, start, end);
}

// Works on the finished list: new type-9 tracks that overlap a crossable type-5 road are taken
// out, and a track sticking out of the road by 2 cells leaves a short crossing piece there.
void placeLevelCrossings(LayContext& ctx) {
    std::vector<PiecePlacement>& pl = ctx.placements;
    std::vector<bool> marked(pl.size(), false);
    // Collected apart, since adding to the list here would invalidate the references and iterators
    // of the two loops.
    std::vector<PiecePlacement> crossings;
    bool any = false;
    for (const PiecePlacement& road : pl) {
        if (!road.shape || road.shape->type != 5 || !(road.allFlags() & kCrossable)) continue;
        for (std::size_t i = 0; i < pl.size(); ++i) {
            const PiecePlacement& t = pl[i];
            // item is -1 for new placements only, so replacements of existing track are kept. A
            // marked track is not looked at again for another road.
            if (marked[i] || t.item != -1 || !t.shape || t.shape->type != 9) continue;
            if (t.x >= road.x + road.sizeX || road.x >= t.x + t.sizeX || t.z >= road.z + road.sizeZ || road.z >= t.z + t.sizeZ)
                continue;
            marked[i] = any = true;
            const bool alongZ = t.sizeX < t.sizeZ;
            const int m = alongZ ? t.z : t.x, u = m + (alongZ ? t.sizeZ : t.sizeX);
            const int o = alongZ ? road.z : road.x, e = o + (alongZ ? road.sizeZ : road.sizeX);
            // v to w is the part of the track outside the road. A track from 10 to 14 with a road
            // from 12 to 20 gives 10 to 12; a road from 4 to 12 gives 12 to 14; a road from 8 to
            // 16 covers it and gives a negative length.
            const int v = (m < o || e < m) ? m : e;
            const int w = (m < o && o < u) ? o : u;
            if (w - v != 2) continue;
            const PieceEntry* entry = indexEntry(ctx, PieceKey{9, 0, alongZ ? 0x11000000u : 0x44000000u, 0, kCrossable});
            if (!entry) continue;
            crossings.push_back(makePlacement(ctx, entry->shape, alongZ ? t.x : v, t.y, alongZ ? v : t.z, entry->rotation,
                                              piece_flags::kReplaces));
        }
    }
    if (!any) return;
    // parentPlacement is an index into the list, so removals shift it. With entry 1 of four
    // removed the table is 0, -1, 1, 2: a parent of 3 becomes 2, and a child of the removed entry
    // has no parent. The crossings go at the end and shift nothing.
    std::vector<std::int32_t> renumbered(pl.size(), -1);
    std::vector<PiecePlacement> kept;
    for (std::size_t i = 0; i < pl.size(); ++i) {
        if (marked[i]) continue;
        renumbered[i] = static_cast<std::int32_t>(kept.size());
        kept.push_back(std::move(pl[i]));
    }
    for (PiecePlacement& c : crossings) kept.push_back(std::move(c));
    for (PiecePlacement& p : kept)
        if (p.parentPlacement >= 0)
            p.parentPlacement = static_cast<std::size_t>(p.parentPlacement) < renumbered.size()
                                    ? renumbered[static_cast<std::size_t>(p.parentPlacement)]
                                    : -1;
    pl = std::move(kept);
}

void logPieces(LayContext& ctx) {
    // Read once, on the first call; changing the variable later has no effect, and only the exact
    // value "2" turns the listing on.
    static const bool listing = [] {
        const char* v = envVar("VESK_DEBUG_TOOLS");
        return v && std::strcmp(v, "2") == 0;
    }();
    if (!listing) return;
    for (const PiecePlacement& p : ctx.placements) {
        // Only a parent that is already an item is listed; a parent within the plan, held in
        // parentPlacement, is not shown.
        const PiecePlacement parent = p.parentItem >= 0 ? placementOfItem(ctx, p.parentItem) : PiecePlacement{};
        const bool hasParent = p.parentItem >= 0;
        logWrite(LogLevel::Info,
                 formatString("  %s x %d y %d z %d o %d conn %08x flags %08x parent %d (%s y %d x %d z %d o %d)",
                              p.shape ? p.shape->name.c_str() : "-", p.x, p.y, p.z, p.rotation, p.connections, p.allFlags(),
                              p.parentItem, hasParent ? parent.name.c_str() : "", hasParent ? parent.y : 0,
                              hasParent ? parent.x : 0, hasParent ? parent.z : 0, hasParent ? parent.rotation : 0));
    }
}

} // namespace vesk::engine
