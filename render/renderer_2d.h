#pragma once
// The 2D batcher: GUI quads, lines, text and 2D effects, and the textures they sample. Vertices
// of one texture and one primitive mode collect in CPU memory and reach the GPU in one draw when
// something changes. Every GPU call goes through the installed device; main thread only.
#include "render/image.h"
#include "render/math.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::render {

// The 2D vertex and the layout of the 2D vertex buffer.
struct GuiVertex {
    float x = 0, y = 0;  // projection units, y grows downwards
    float u = 0, v = 0;
    uint32_t color = 0xFFFFFFFF;  // bytes red, green, blue, alpha in memory order
};
static_assert(sizeof(GuiVertex) == 20, "the 2D vertex layout is 20 bytes");

// How `draw` reads its vertices; other values draw nothing.
enum class Prim : uint8_t {
    Triangles = 0,  // every three vertices
    Quads = 1,      // A B C D -> A B C, A C D
    QuadStrip = 2,  // pairs; each next pair closes a quad with the previous one
    Lines = 3,      // every two vertices
    LineStrip = 4,  // each vertex joined to the next
};

class Renderer2D {
public:
    Renderer2D() = default;
    Renderer2D(const Renderer2D&) = delete;
    Renderer2D& operator=(const Renderer2D&) = delete;

    float time = 0;          // seconds, "timer" of effect programs
    float sharpScale = 0;    // UI scale when GUI textures are magnified sharply, else 0
    float lineWidth = 1;     // window pixels
    float anisotropy = 1;    // wanted for mipmapped textures; 1 or less: none
    std::string description; // the device's one-line description
    bool batchLines = false; // mode of the pending batch
    float blurRadius = 0;    // 0.75 or more: non-line draws come out as a soft blur
    unsigned batchTexture = 0;
    std::vector<GuiVertex> batch;  // grows without limit until a flush
    unsigned program = 0, layout = 0, vertexBuffer = 0;
    int locMatrix = -1, locTextured = -1, locTex = -1, locSharp = -1, locDepth = -1;
    bool depthOn = false;
    float depthValue = 0;
    uint64_t bufferCapacity = 0;
    int targetWidth = 0, targetHeight = 0;
    struct Saved {
        int targetWidth = 0, targetHeight = 0;
        float viewport[4] = {};
        float projSize[2] = {};
        int scissor[4] = {-1, -1, -1, -1};
    } saved;  // the window's state while an offscreen target is drawn
    float viewport[4] = {};     // target pixels, top-left origin
    float projSize[2] = {};
    Mat4 matrix;
    int scissor[4] = {-1, -1, -1, -1};  // top-left origin; negative size: no clipping
    std::vector<unsigned> mipmappedTextures;  // follow `anisotropy`
    int anisotropyLimit = 0;                  // read from the device on first need

    // Builds the 2D program, buffer and layout; false with the device's log in `error`.
    bool init(std::string* error);
    // `deviceFrame` begins the device's frame as well; every call clears the window.
    void beginFrame(int width, int height, unsigned clearRgb, bool deviceFrame);
    void setProjection(float x, float y, float width, float height, float projWidth, float projHeight);
    void setScissor(int x, int y, int width, int height);
    void setDepth(bool on, float depth);
    void draw(unsigned texture, Prim prim, const GuiVertex* vertices, size_t count);
    void wideLine(const GuiVertex& a, const GuiVertex& b);
    void flush() { flushWith(true); }
    void flushWith(bool bindTexture);
    void endFrame() { flush(); }
    // Restores the whole 2D pipeline state after other drawing.
    void resume();
    // Offscreen 2D of one level: the caller binds the target before and the previous one after.
    void beginTarget(int width, int height);
    void endTarget();

    // A 2D effect program with the 2D vertex inputs bound by name; 0 on failure.
    unsigned buildProgram(const std::string& vertex, const std::string& fragment, std::string* log);
    void drawWithProgram(unsigned effect, const unsigned* textures, int textureCount, Prim prim,
                         const GuiVertex* vertices, size_t count, const float* custom0);

    // All faces and levels of the image; `reuse` != 0 refills that texture.
    unsigned createTexture(const Image& image, unsigned reuse);
    // A texture with a full box-filtered mip chain from w x h RGBA (or BGRA) bytes.
    unsigned createTextureMipmapped(const uint8_t* pixels, int width, int height, bool swapRedBlue,
                                    bool clampToEdge, unsigned reuse);
    unsigned createTextureBGRA(const uint8_t* bgra, int width, int height);
    void updateTextureBGRA(unsigned texture, const uint8_t* bgra, int width, int height);
    void setAnisotropy(float value);
    void applyAnisotropy(unsigned texture);
    void destroyTexture(unsigned texture);
    int videoMemoryInUseMB();
    // The current target's pixels, RGBA, the top row first.
    std::vector<uint8_t> readPixels();

private:
    // Viewport and projection over the whole target, no clipping.
    void showWholeTarget();
    void applyProjection();
    void applyScissor();
    void append(Prim prim, const GuiVertex* v, size_t n);
};

// The box-filtered mip chain of w x h 4-byte pixels: level 0 is a copy, each next level halves
// the size (at least 1) down to 1 x 1. Source texels past the last column or row repeat it.
std::vector<std::vector<uint8_t>> boxMipChain(const uint8_t* pixels, int width, int height);

} // namespace vesk::render
