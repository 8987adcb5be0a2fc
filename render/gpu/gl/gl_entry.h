#pragma once
// The OpenGL entry points of the OpenGL device. The program links no GL library: every entry
// point is a process-wide pointer filled by `load` through a lookup by name (the window's
// context). Only the OpenGL back end and its tests include this header.
#define GL_GLEXT_PROTOTYPES 1 // declarations only, for the pointer types below; never called
#include <GL/glcorearb.h>
#undef GL_GLEXT_PROTOTYPES

namespace vesk::gl {

// The required entry points in load order, named without their "gl" prefix.
#define VESK_GL_FUNCTIONS(X)                                                                                 \
    X(Clear) X(Finish) X(ClearColor) X(Viewport) X(Scissor) X(Enable) X(Disable) X(BlendFunc)               \
    X(PolygonOffset) X(DrawBuffer) X(ReadBuffer) X(ColorMask) X(ColorMaski) X(DrawBuffers) X(ClearBufferfv) \
    X(GetTexImage) X(BlitFramebuffer) X(RenderbufferStorageMultisample) X(GetString) X(GetError)            \
    X(PixelStorei) X(ReadPixels) X(GenTextures) X(DeleteTextures) X(BindTexture) X(TexParameteri)           \
    X(TexParameterf) X(TexParameterfv) X(TexImage2D) X(TexSubImage2D) X(CompressedTexImage2D)               \
    X(ActiveTexture) X(DrawArrays) X(GenBuffers) X(DeleteBuffers) X(BindBuffer) X(BufferData)               \
    X(BufferSubData) X(GenVertexArrays) X(BindVertexArray) X(EnableVertexAttribArray)                       \
    X(VertexAttribPointer) X(CreateShader) X(ShaderSource) X(CompileShader) X(GetShaderiv)                  \
    X(GetShaderInfoLog) X(DeleteShader) X(CreateProgram) X(AttachShader) X(BindAttribLocation)              \
    X(LinkProgram) X(GetProgramiv) X(GetProgramInfoLog) X(DeleteProgram) X(GetStringi) X(UseProgram)        \
    X(GetUniformLocation) X(Uniform1i) X(Uniform1f) X(Uniform3f) X(Uniform4f) X(UniformMatrix4fv)           \
    X(UniformMatrix3fv) X(Uniform3fv) X(Uniform4fv) X(DrawElements) X(DepthMask) X(DepthFunc) X(CullFace)   \
    X(ClearDepth) X(GetIntegerv) X(GenerateMipmap) X(GenFramebuffers) X(DeleteFramebuffers)                 \
    X(BindFramebuffer) X(FramebufferTexture2D) X(GenRenderbuffers) X(DeleteRenderbuffers)                   \
    X(BindRenderbuffer) X(RenderbufferStorage) X(FramebufferRenderbuffer) X(CheckFramebufferStatus)         \
    X(DeleteVertexArrays) X(GenQueries) X(QueryCounter) X(GetQueryObjectui64v) X(GetBufferSubData)          \
    X(FenceSync) X(ClientWaitSync) X(DeleteSync)

#define VESK_GL_DECLARE(name) extern decltype(&::gl##name) name;
VESK_GL_FUNCTIONS(VESK_GL_DECLARE)
#undef VESK_GL_DECLARE

inline constexpr int kFunctionCount = 91;

// Returns the entry point called `name` ("glClear"), or null when the driver has none.
using Lookup = void* (*)(const char* name, void* context);

// Fills the table in load order. Null on success, else the name of the first function the
// lookup could not find; the entries after it are left as they were.
const char* load(Lookup lookup, void* context);

} // namespace vesk::gl
