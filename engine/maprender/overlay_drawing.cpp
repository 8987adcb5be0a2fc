// The imported ground picture draped over the terrain: one self-lit, semi-transparent mesh for the
// whole map, with holes where items or curved roads cover a cell. Its state is process-wide, like
// the picture it shows.
#include "engine/display.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/maprender/unculled_upload.h"
#include "engine/realmap/ground_overlay.h"
#include "render/renderer_3d.h"

namespace vesk::engine {

namespace {

// Holds the uploaded texture and mesh together with the revision, generations and hash they were
// built from. Comparing these with the current values decides whether the mesh can be reused.
// There is one record, so drawing another map replaces the mesh.
struct OverlayState {
    unsigned texture = 0;
    std::vector<render::GpuMaterial> materials;
    render::GpuMesh mesh;
    bool built = false;
    std::uint64_t revision = 0;
    std::uint64_t mapGeneration = 0;
    std::uint64_t itemGeneration = 0;
    std::uint64_t curveGeneration = 0;
    std::uint64_t heightsHash = 0;
    int counter = 0;  // calls since the last heights hash
};

OverlayState& overlayState() {
    static OverlayState state;
    return state;
}

render::GpuMaterial overlayMaterial(unsigned texture) {
    render::GpuMaterial m;
    m.flags = render::kMatAlphaBlend | render::kMatDiffuseMap | render::kMatNoShadow;
    m.textures = {texture};
    // With these three colours black, lights contribute nothing and the emission below supplies
    // all the brightness.
    for (float* c : {m.ambient, m.diffuse, m.specular}) c[0] = c[1] = c[2] = 0.0f, c[3] = 1.0f;
    // Full brightness whatever the lighting.
    m.emission[0] = m.emission[1] = m.emission[2] = m.emission[3] = 1.0f;
    m.shininess = 1.0f;
    m.depthOffset = -0.3f;
    m.surfaceClass = 8;
    return m;
}

// Builds one vertex per cell corner, covered or not, so that corner numbers follow directly from
// the cell position. A 2 x 2 map has 9 vertices and at most 24 indices.
render::MeshData overlayMesh(const GridData& map) {
    const int W = map.width, H = map.height;
    const float cs = map.cellSize;
    render::MeshData mesh;
    const std::size_t vertices = static_cast<std::size_t>(W + 1) * static_cast<std::size_t>(H + 1);
    mesh.positions.reserve(vertices * 3);
    mesh.normals.reserve(vertices * 3);
    mesh.uv0.reserve(vertices * 2);
    for (int j = 0; j <= H; ++j)
        for (int i = 0; i <= W; ++i) {
            // Heights are stored per cell, while there is one more corner than cells along each
            // side. The last row and column of corners therefore reuse the last cell: with W = 4,
            // corner 4 reads cell 3.
            const int x = std::min(i, W - 1), z = std::min(j, H - 1);
            const float h = map.heights[static_cast<std::size_t>(z) * W + x];
            // Centres the mesh on the origin: with W = 4 and a cell size of 2, x runs from -4 to
            // 4. A stored height of 256 equals one cell size, and the extra 0.03 raises the
            // picture above that surface.
            mesh.positions.insert(mesh.positions.end(), {(static_cast<float>(i) - static_cast<float>(W) * 0.5f) * cs,
                                                         h * cs / 256.0f + 0.03f,
                                                         (static_cast<float>(j) - static_cast<float>(H) * 0.5f) * cs});
            mesh.normals.insert(mesh.normals.end(), {0.0f, 1.0f, 0.0f});
            mesh.uv0.insert(mesh.uv0.end(), {static_cast<float>(i) / W, static_cast<float>(j) / H});
        }
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            const std::size_t cell = static_cast<std::size_t>(j) * W + i;
            // Skipping a covered cell leaves the hole. A cell beyond the end of either array
            // counts as uncovered and is drawn.
            if (cell < map.cellFlags.size() && (map.cellFlags[cell] & kCellItemCover) != 0) continue;
            if (cell < map.curveCover.size() && map.curveCover[cell] != 0) continue;
            // Here a is the cell's first corner and b the one a row further on. With W = 2, cell
            // (1, 0) has a = 1 and b = 4, giving triangles 1, 4, 2 and 2, 4, 5.
            const std::uint32_t a = static_cast<std::uint32_t>(j * (W + 1) + i);
            const std::uint32_t b = a + static_cast<std::uint32_t>(W) + 1;
            mesh.indices.insert(mesh.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    render::MeshPart part;
    part.vertexCount = static_cast<std::uint32_t>(vertices);
    part.indexCount = static_cast<std::uint32_t>(mesh.indices.size());
    part.material = 0;
    mesh.parts.push_back(part);
    return mesh;
}

// FNV-1a style over the heights as unsigned 16-bit values in storage order.
std::uint64_t heightsHash(const std::vector<std::int16_t>& heights) {
    // The cast to 16 bits stops sign extension, so -1 enters as 0xFFFF instead of flipping all 64
    // bits. The product wraps by design of unsigned arithmetic, and the result depends on the
    // order of the heights.
    std::uint64_t h = 0x14650FB0739D0383ull;
    for (std::int16_t v : heights) h = (h ^ static_cast<std::uint16_t>(v)) * 0x100000001B3ull;
    return h;
}

} // namespace

// Clears the texture number and the built flag, so the next collectGroundOverlay that passes its
// checks creates both texture and mesh again.
void forgetGroundOverlay() { overlayState() = OverlayState{}; }

// Appends at most one draw item, and none unless the picture is shown and belongs to this grid's
// current map.
void collectGroundOverlay(Display& display, GridObj* grid, std::vector<render::DrawItem>& out) {
    const GroundOverlay& o = groundOverlay();
    if (grid == nullptr || !grid->data || !o.shown || o.pixels.empty()) return;
    // The sign is tested before the cast, since a negative serial would otherwise turn into a huge
    // unsigned number.
    if (o.gridSerial < 0 || static_cast<std::uint64_t>(o.gridSerial) != grid->mapGeneration) return;
    const GridData& map = *grid->data;
    // overlayMesh reads one height per cell without a bounds check, so a shorter array must be
    // turned away here.
    if (map.heights.empty() || map.width <= 0 || map.height <= 0 || map.heights.size() < map.cells()) return;
    // A record whose size does not fit its bytes is drawn as no picture at all.
    if (o.width <= 0 || o.height <= 0 ||
        o.pixels.size() < static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height) * 4)
        return;

    OverlayState& s = overlayState();
    // Any change but the heights is seen at once; the heights are hashed every 30th call.
    bool reuse = s.built && s.revision == o.revision && s.mapGeneration == grid->mapGeneration &&
                 s.itemGeneration == grid->itemStamp && s.curveGeneration == grid->curveGeneration;
    // The counter advances only when everything else matches. After a build it starts at 0, so 29
    // calls pass and the 30th reads 29 and hashes; a change of heights alone can thus appear that
    // many calls late.
    if (reuse && s.counter++ >= 29) {
        s.counter = 0;
        reuse = heightsHash(map.heights) == s.heightsHash;
    }
    if (!reuse) {
        // A change of map, items or roads rebuilds the mesh but keeps the texture. This test must
        // come before the stored revision is overwritten below.
        if (s.revision != o.revision || s.texture == 0) {
            s.texture = display.renderer2d.createTextureMipmapped(o.pixels.data(), o.width, o.height, false, false,
                                                                  s.texture);
            s.materials = {overlayMaterial(s.texture)};
        }
        // The old mesh is released while its handle is still held, as the next line overwrites it.
        if (s.built) display.renderer3d.destroy(s.mesh);
        s.mesh = uploadUnculled(display, overlayMesh(map));
        s.built = true;
        s.revision = o.revision;
        s.mapGeneration = grid->mapGeneration;
        s.heightsHash = heightsHash(map.heights);
        s.itemGeneration = grid->itemStamp;
        s.curveGeneration = grid->curveGeneration;
        s.counter = 0;
    }
    render::DrawItem item;
    // The item points into the process-wide state, so a later rebuild or forgetGroundOverlay
    // changes what an item already collected refers to.
    item.mesh = &s.mesh;
    item.materials = &s.materials;
    item.transform = render::Mat4::identity();
    item.color[0] = item.color[1] = item.color[2] = item.color[3] = 1.0f;
    // Opacity is read on each call and is not part of the reuse test, so changing it needs no
    // rebuild.
    item.alpha = o.opacity;
    item.surfaceClass = 8;
    out.push_back(item);
}

} // namespace vesk::engine
