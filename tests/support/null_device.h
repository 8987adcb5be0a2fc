/*
 * Answers the renderer's device interface without touching a GPU. Calls that must return something
 * give a fixed value or the next number of one counter, while uploads, state changes and draws
 * have empty bodies. Apart from the settable uniform location, the only state is that counter and
 * the program last put in use. Nothing checks arguments or call order, so a handle may be used
 * after its destruction without effect.
 */
#pragma once
// A GPU device that does nothing: objects get fresh handles, uniforms get the location
// `everyLocation` (-1 by default, as if no program declared anything), draws and state changes
// vanish. For timing the renderer's own work and for tests that need a device but no record.
#include "render/gpu/device.h"

namespace vesk::test {

class NullDevice : public render::gpu::Device {
public:
    // Tests may change this at any time, since uniformLocation reads it on each call. It applies
    // to all programs and names alike, so two different uniforms cannot be told apart by location.
    int everyLocation = -1;

    const char* backendName() override { return "Null"; }
    std::string capsText() override { return {}; }
    float maxAnisotropy() override { return 1; }
    // Counts up before returning, so the first handle is 1 and 0 stays free to mean no object.
    unsigned createTexture(bool, int) override { return ++next_; }
    void textureImage(unsigned, int, int, render::gpu::Format, int, int, render::gpu::PixelLayout, const void*,
                      size_t) override {}
    void textureSubImage(unsigned, int, int, int, int, int, render::gpu::PixelLayout, const void*) override {}
    void textureSampling(unsigned, const render::gpu::SamplingState*) override {}
    void textureAnisotropy(unsigned, float) override {}
    // Leaves the caller's floats untouched, as readPixels does with its buffer, so a caller that
    // looks at the result must fill the memory beforehand.
    void readTexture(unsigned, int, int, float*) override {}
    void beginTextureRead(unsigned, int, int) override {}
    // A read that was begun never completes here: the vector is left as it was, and a loop waiting
    // for true would not end.
    bool finishTextureRead(unsigned, std::vector<float>*) override { return false; }
    void destroyTexture(unsigned) override {}
    unsigned createRenderbuffer(render::gpu::Format, int, int, int) override {
        // Renderbuffers draw from the same counter but carry an extra bit. After one texture with
        // handle 1, the next renderbuffer is 2 with that bit set.
        return ++next_ | render::gpu::kRenderbufferBit;
    }
    void destroyRenderbuffer(unsigned) override {}
    unsigned createFramebuffer(unsigned, unsigned) override { return ++next_; }
    void destroyFramebuffer(unsigned) override {}
    void bindFramebuffer(unsigned) override {}
    void blitFramebuffer(unsigned, unsigned, int, int, int, int, int, int, int, int, bool, bool) override {}
    void readPixels(unsigned, int, int, int, int, void*) override {}
    unsigned createBuffer() override { return ++next_; }
    void bufferData(unsigned, size_t, const void*, bool) override {}
    void bufferSubData(unsigned, size_t, size_t, const void*) override {}
    void destroyBuffer(unsigned) override {}
    unsigned createVertexLayout(const render::gpu::VertexAttribute*, int, unsigned) override { return ++next_; }
    void destroyVertexLayout(unsigned) override {}
    void bindVertexLayout(unsigned) override {}
    unsigned buildProgram(const std::string&, const std::string&, const render::gpu::AttributeBindings&,
                          std::string*) override {
        // Any sources count as built: the texts are not looked at and the error string is not
        // written.
        return ++next_;
    }
    // Kept so that code which saves the current program and restores it later reads back what it
    // set. The handle need not come from buildProgram.
    void useProgram(unsigned program) override { program_ = program; }
    unsigned currentProgram() override { return program_; }
    int uniformLocation(unsigned, const char*) override { return everyLocation; }
    void uniform1i(int, int) override {}
    void uniform1f(int, float) override {}
    void uniform3f(int, float, float, float) override {}
    void uniform4f(int, float, float, float, float) override {}
    void uniform3fv(int, int, const float*) override {}
    void uniform4fv(int, int, const float*) override {}
    void uniformMatrix3fv(int, int, const float*) override {}
    void uniformMatrix4fv(int, int, const float*) override {}
    void viewport(int, int, int, int) override {}
    void setScissorTest(bool) override {}
    void scissor(int, int, int, int) override {}
    void clear(bool, bool, float, float, float, float, float) override {}
    void setBlend(bool) override {}
    void blendFunc(int, int) override {}
    void setDepthTest(bool) override {}
    void depthMask(bool) override {}
    void depthFunc(bool) override {}
    void setCulling(bool) override {}
    void cullFace(int) override {}
    void polygonOffset(bool, float, float) override {}
    void bindTexture(int, unsigned, bool) override {}
    void drawArrays(int, int, int) override {}
    void drawElements(int, int, int) override {}
    void beginFrame(int, int) override {}
    void endFrame() override {}
    void setVsync(bool) override {}

private:
    unsigned next_ = 0;
    unsigned program_ = 0;
};

} // namespace vesk::test
