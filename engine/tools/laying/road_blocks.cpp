// Road block laying: one block of a road, alley, bridge or tunnel, joined to the pieces around it.
#include "engine/map/grid.h"
#include "engine/map/item_connections.h"
#include "engine/map/neighbours.h"
#include "engine/tools/laying/lay_context.h"
#include "engine/tools/modes.h"

#include <algorithm>

namespace vesk::engine {

namespace {

// The state of one layRoadBlock call, shared with the neighbour joins.
struct RoadBlockCall {
    explicit RoadBlockCall(LayContext& c) : ctx(c) {}
    LayContext& ctx;
    int x = 0, z = 0, type = 2, step = 4, byteIndex = 0;
    // `edges` uses the direction bits 1 (z = 0), 4 (greatest x), 16 (greatest z) and 64 (x = 0).
    // `wanted` grows with each merge and join; `callerMask` keeps the mask as passed in, to fall
    // back on.
    std::uint32_t edges = 0, keyFlags = 0, wanted = 0, callerMask = 0;
    // `own` is only meaningful while this is true.
    bool hasOwn = false;
    PiecePlacement own;
    std::int32_t replaced = -1;
    bool start = false, end = false;
    int quadrant = -1, height = kAutoHeight;

    PiecePlacement ownPiece(int h, std::uint32_t connections) const {
        PiecePlacement p = findPiece(ctx, x, h, z, connections, edges, type, ctx.toolType, keyFlags);
        p.itemByte = ctx.toolSize > 0 ? ctx.toolSize : 0;
        return p;
    }
};

// The byte a piece type connects in (5, 6, 7: 1, 2, 3; else 0).
int roadTypeByte(int type) { return type >= 5 && type <= 7 ? type - 4 : 0; }

// Folds the four bytes together and repeats the result in each: 0x4400 becomes 0x44444444.
std::uint32_t allBytes(std::uint32_t mask) {
    const std::uint32_t b = (mask | mask >> 8 | mask >> 16 | mask >> 24) & 0xFFu;
    return b * 0x01010101u;
}

void joinNeighbour(RoadBlockCall& call, const PiecePlacement& q, std::uint32_t d, bool anyByte) {
    if (d == 0) return;
    // d is the direction in q that points at this block, e the opposite one in this block. For a
    // neighbour on the smaller x side d is 4 and e is 64.
    const std::uint32_t e = rotateConnections(d, 4);
    const std::uint32_t l = q.connections;
    std::uint32_t a = rotateConnections(d, 1) | rotateConnections(d, 7);
    const std::uint32_t c = allBytes(rotateConnections(e, 1) | rotateConnections(e, 7));
    if (anyByte) a = allBytes(a);
    // Nothing to do when either side already has the connection. A connection 45 degrees beside
    // the new one, on either side, also refuses the join.
    if ((l & d) == d || (call.wanted & e) == e || (l & a) != 0 || (call.wanted & c) != 0) return;
    int bx = 0, bz = 0;
    pieceBlockCorner(q, q.shape->type == 1 ? 1 : 4, bx, bz);
    std::uint32_t f = q.allFlags();
    // Off bridges and tunnels the slope bits (within 0xF0) are dropped, so the replacement is
    // looked up as a level piece.
    if (!(f & (piece_flags::kBridge | piece_flags::kTunnel))) f &= ~0xC0F0u;
    PiecePlacement repl = findPiece(call.ctx, bx, q.y, bz, d | l, q.connections2, q.shape->type, q.shape->variation, f);
    repl.itemByte = q.itemByte;
    repl.name = q.name;
    const int h = call.hasOwn ? call.own.y : call.height;
    // Cleared before the trial: if either piece is missing it stays false, and layRoadBlock looks
    // up the block's own piece afresh at its end.
    call.hasOwn = false;
    PiecePlacement own = call.ownPiece(h, call.wanted | e);
    if (repl.isNoPiece() || own.isNoPiece()) {
        if (call.replaced != -1) {
            call.ctx.state->replacedItems.erase(static_cast<std::uint32_t>(call.replaced));
            call.replaced = -1;
            call.wanted = call.callerMask;
        }
        return;
    }
    call.own = std::move(own);
    call.hasOwn = true;
    repl.flags |= piece_flags::kReplaces;
    call.ctx.placements.push_back(std::move(repl));
    // Listing the old item here keeps checkLayConflicts from reporting it against its own
    // replacement.
    call.ctx.state->replacedItems.insert(static_cast<std::uint32_t>(q.item));
    call.wanted |= e;
}

// Whether a listed piece takes part in the joins of this block.
bool joinsBlock(const RoadBlockCall& call, const PiecePlacement& q) {
    const int w = q.shape->type;
    const std::uint32_t f = q.allFlags();
    if (f & 0x2000u) return false;
    // Bit 0x4000 shuts a piece out unless bit 4 is set with it.
    if (call.type == 1) return w == 1 && (f & 0x4004u) != 0x4000u;
    if (w < 2 || w > 7) return false;
    if (call.type == 4 && call.height != kAutoHeight && q.y != call.height) return false;
    return w == 4 || (f & 0x4004u) != 0x4000u;
}

// Beside a large straight piece (bx, bz) running north-south or east-west: the diagonal join the
// quadrant asks for. Quadrant -1 tries both halves, the later hit winning.
void joinSideways(RoadBlockCall& call, const PiecePlacement& q, int bx, int bz, int byte) {
    const int x = call.x, z = call.z;
    // Only the diagonals of the lowest byte are ignored, and only for the byte-3 masks; 0x1100 and
    // 0x4400 must match exactly.
    const std::uint32_t c = q.connections, plain = c & ~0xAAu;
    const bool northSouth = c == 0x1100u || plain == 0x11000000u;
    const bool eastWest = c == 0x4400u || plain == 0x44000000u;
    if (!northSouth && !eastWest) return;
    const std::uint32_t w = call.wanted;
    std::uint32_t s = 0;
    auto test = [&s](bool hit, std::uint32_t side) {
        if (hit) s = side;
    };
    // Each test below also requires that the block has no diagonal crossing the new one. A
    // north-south piece at (8, 8) and a block at (16, 12) with quadrant 2 give side 8, unless
    // `wanted` holds 2 or 32.
    const bool firstHalf = (call.quadrant & (northSouth ? 2 : 1)) != 0;  // -1 has every bit
    if (firstHalf) {
        if (northSouth) {
            test(bx + 8 == x && bz + 4 == z && !(w & 0x22u), 8);
            test(bx == x + 8 && bz + 4 == z && !(w & 0x88u), 32);
        } else {
            test(bx + 4 == x && bz + 8 == z && !(w & 0x22u), 8);
            test(bx + 4 == x && bz == z + 8 && !(w & 0x88u), 2);
        }
    }
    if (!firstHalf || call.quadrant == -1) {
        if (northSouth) {
            test(bx + 8 == x && bz == z + 4 && !(w & 0x88u), 2);
            test(bx == x + 8 && bz == z + 4 && !(w & 0x22u), 128);
        } else {
            test(bx == x + 4 && bz + 8 == z && !(w & 0x88u), 32);
            test(bx == x + 4 && bz == z + 8 && !(w & 0x22u), 128);
        }
    }
    // Without a hit s is 0 and joinNeighbour returns at once.
    joinNeighbour(call, q, s << (8 * byte), false);
}

}  // namespace

// First merges with a piece already standing in the block, then, for start and end blocks, joins
// straight neighbours and after them diagonal ones. The block's own piece is settled last, because
// each join changes the mask it is looked up with.
void layRoadBlock(LayContext& ctx, int x, int z, std::uint32_t connections, bool start, bool end, int quadrant,
                  int height) {
    RoadBlockCall call(ctx);
    call.x = x;
    call.z = z;
    // Tool modes 0 to 5 give types 2 to 7; any other mode falls back to type 2.
    call.type = ctx.editMode == 18 ? 1 : (ctx.toolMode >= 0 && ctx.toolMode <= 5 ? ctx.toolMode + 2 : 2);
    call.step = call.type == 1 ? 1 : 4;
    call.byteIndex = ctx.toolMode > 2 && call.type != 1 ? roadTypeByte(call.type) : 0;
    if (call.type != 1) {
        // On a map 64 cells wide, the block at x = 60 gets edge bit 4.
        if (z == 0) call.edges |= 1;
        if (x == 0) call.edges |= 64;
        if (x + 4 == ctx.map->width) call.edges |= 4;
        if (z + 4 == ctx.map->height) call.edges |= 16;
        if (call.edges) call.keyFlags |= piece_flags::kMapEdge;
        if (call.type == 4) call.keyFlags |= piece_flags::kBridge;
    }
    call.wanted = call.callerMask = connections;
    call.start = start;
    call.end = end;
    call.quadrant = quadrant;
    call.height = height;

    // Bridge and tunnel drags: spans are laid as they are, ends like road blocks.
    if ((ctx.editMode == 11 || ctx.editMode == 12) && !(start && end)) {
        const std::uint32_t kind = ctx.editMode == 11 ? piece_flags::kBridge : piece_flags::kTunnel;
        call.edges = (connections >> (8 * roadTypeByte(call.type))) & 0xFFu;
        // Middle spans return here, without merging or joining anything.
        if (!start && !end) {
            ctx.placements.push_back(findPiece(ctx, x, height, z, connections, call.edges, call.type, ctx.toolType, kind));
            return;
        }
        call.keyFlags = kind | (call.type < 5 ? 0x80u : 0x40u);
    }

    // Remembered before any join is appended, so that the block's piece can be put in front of its
    // joins.
    const std::size_t earlier = ctx.placements.size();
    // Taken once, before the joins, so replacements planned below are not visited. The larger
    // rectangle covers x - 5 to x + 8, enough to reach neighbours whose corner lies 8 cells back.
    const std::vector<PiecePlacement> around =
        call.type == 1 ? piecesInRect(ctx, x - 2, z - 2, 5, 5) : piecesInRect(ctx, x - 5, z - 5, 14, 14);
    auto blockOf = [](const PiecePlacement& q, int& bx, int& bz) { pieceBlockCorner(q, q.shape->type == 1 ? 1 : 4, bx, bz); };
    // The smaller byte index wins: a type-7 neighbour of a type-5 block is joined in byte 1.
    auto byteOf = [&](const PiecePlacement& q) { return std::min(roadTypeByte(q.shape->type), call.byteIndex); };

    for (const PiecePlacement& q : around) {
        if (!joinsBlock(call, q)) continue;
        const int w = q.shape->type;
        const std::uint32_t f = q.allFlags();
        int bx = 0, bz = 0;
        blockOf(q, bx, bz);
        const bool sameKind = (w == call.type && !(f & 0xF0u)) || (call.type <= 4 && w < 5 && !(f & 0xF0u));
        if (bx == x && bz == z && (height == kAutoHeight || height == q.y) && sameKind) {
            // The lookup uses the union of both masks: a block asking for 0x11 on a piece with
            // 0x44 looks for 0x55.
            PiecePlacement r = findPiece(ctx, bx, q.y, bz, q.connections | call.wanted, q.connections2, w, ctx.toolType, f);
            if (r.isNoPiece()) continue;
            r.flags |= piece_flags::kReplaces;
            r.itemByte = q.itemByte;
            r.name = q.name;
            call.keyFlags |= piece_flags::kReplaces;
            ctx.state->replacedItems.insert(static_cast<std::uint32_t>(q.item));
            // Only one merged item is kept as replaced; a later match takes the place of an
            // earlier one.
            if (call.replaced != -1) ctx.state->replacedItems.erase(static_cast<std::uint32_t>(call.replaced));
            call.replaced = q.item;
            call.wanted = r.connections;
            call.own = std::move(r);
            call.hasOwn = true;
            continue;
        }
        // Middle blocks of a run merge but do not join, so a road passing beside others stays
        // separate from them.
        if (!start && !end) continue;
        // The corner distance at which a neighbour touches: for tool modes 0 to 2, a block at x =
        // 16 joins a type-3 piece at 12 but a type-5 piece at 8.
        const int m = call.type == 1 ? 1 : (ctx.toolMode > 2 ? 8 : (w >= 5 ? 8 : 4));
        std::uint32_t side = 0;
        if (bx + m == x && bz == z) side = 4;
        else if (bx == x + m && bz == z) side = 64;
        else if (bx == x && bz + m == z) side = 16;
        else if (bx == x && bz == z + m) side = 1;
        joinNeighbour(call, q, side << (8 * byteOf(q)), true);
    }
    // Diagonals come after all straight joins, since joinNeighbour refuses a connection next to an
    // existing one: a straight join wins over a diagonal beside it.
    if (start || end) {
        const int o = call.step;
        for (const PiecePlacement& q : around) {
            if (!joinsBlock(call, q)) continue;
            int bx = 0, bz = 0;
            blockOf(q, bx, bz);
            std::uint32_t side = 0;
            if (bx + o == x && bz + o == z) side = 8;
            else if (bx + o == x && bz == z + o) side = 2;
            else if (bx == x + o && bz + o == z) side = 32;
            else if (bx == x + o && bz == z + o) side = 128;
            if (side) joinNeighbour(call, q, side, true);
            else if (call.type != 1 && ctx.toolMode <= 2) joinSideways(call, q, bx, bz, byteOf(q));
        }
    }
    std::size_t insertAt = earlier;
    // A single block is both start and end, so its piece goes into the middle of its joins: with 2
    // earlier placements and 4 joins it lands at index 4.
    if (start && end) insertAt = (earlier + ctx.placements.size()) / 2;

    bool fresh = false;
    if ((call.wanted == 0x44u || call.wanted == 0x11u) && !(call.keyFlags & (piece_flags::kBridge | piece_flags::kTunnel))) {
        // A straight road across a track at right angles becomes a level crossing when the kit has one.
        for (const PiecePlacement& t : piecesInRect(ctx, x, z, 4, 4)) {
            if (t.shape->type != 9) continue;
            int bx = 0, bz = 0;
            pieceBlockCorner(t, 4, bx, bz);
            // Tracks connect in byte 3, hence the shift. A road of 0x44 needs a track of
            // 0x11000000, and the crossing is then looked up under 0x11000044.
            if (bx != x || bz != z || rotateConnections(t.connections, 2) != call.wanted << 24) continue;
            const PieceKey key{static_cast<std::uint32_t>(call.type), static_cast<std::uint32_t>(ctx.toolType),
                               call.wanted | t.connections, t.connections2, 0x1000u};
            auto it = ctx.cache->index.find(key);
            if (it == ctx.cache->index.end() || !it->second.shape) continue;
            // The crossing takes the track's height, not the requested one, and overrides a piece
            // found by merging.
            call.own = makePlacement(ctx, it->second.shape, x, t.y, z, it->second.rotation, piece_flags::kReplaces);
            call.hasOwn = true;
            fresh = true;
            ctx.state->replacedItems.insert(static_cast<std::uint32_t>(t.item));
            break;
        }
    }
    // Reached when nothing was merged or joined, or when the last attempted join failed.
    if (!call.hasOwn) {
        call.own = findPiece(ctx, x, height, z, call.wanted, call.edges, call.type, ctx.toolType, call.keyFlags);
        call.hasOwn = true;
        fresh = true;
    }
    // Merged pieces keep the item byte of the piece they replace; ownPiece has already set it for
    // joined ones.
    if (fresh) call.own.itemByte = ctx.toolSize > 0 ? ctx.toolSize : 0;
    // An end block's piece precedes its joins, any other follows them; fitSlopes reads this order
    // as the course of the run.
    if (end) ctx.placements.insert(ctx.placements.begin() + static_cast<std::ptrdiff_t>(std::min(insertAt, ctx.placements.size())),
                                   std::move(call.own));
    else ctx.placements.push_back(std::move(call.own));
}

} // namespace vesk::engine
