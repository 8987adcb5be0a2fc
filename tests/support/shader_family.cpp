/*
 * Keeps shader scripts and their GLSL components as string constants and assembles them into maps
 * from virtual path to file text. A ".shader" text picks its vertex and fragment components by
 * file name, so a name in a script and a key in the map have to change together. Each call builds
 * a fresh map, so a test can edit its copy without affecting another.
 */
#include "tests/support/shader_family.h"

#include <string>

namespace vesk::test {

namespace {

// The base of the default shader: every mask bit, components as a map keyed 0, 1, 2, and an
// "onProgram" that records the material word in "textures".
const char kBaseShader[] = R"(this.matMask = 0x7FFFFFF;
this.meshMask = 0x100;
this.envMask = 0xFFFFF;
this.attributes = 0x11;
this.textures = 0;
this.parameters = 0;
this.vertexComponent = "default.vertex";
this.fragmentComponent = map[0, "maps.fragment", 1, "color.fragment", 2, "main.fragment"];
event this.onProgram :: ($mat, $mesh, $env) { this.textures = $mat; }
)";

// Runs after its base: "parameters" shows that the base's "onProgram" ran first.
const char kDefaultShader[] = R"(this.setBaseShader("base.shader");
event this.onProgram :: ($mat, $mesh, $env) { this.parameters = this.textures + 1; }
)";

// The skinned branch forces w to 1 and the other keeps the w of gl_Vertex; for a vertex with w = 1
// both give the same position. v_texCoord has to keep the type that kMapsFragment declares for it.
const char kDefaultVertex[] = R"(#$skinned = bool($meshFlags & MESH_SKINNED);
varying vec2 v_texCoord;
void main() {
  v_texCoord = gl_MultiTexCoord0.xy;
  #if ($skinned) {
  gl_Position = gl_ModelViewProjectionMatrix * vec4(gl_Vertex.xyz, 1.0);
  #} else {
  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
  #}
}
)";

// Key 0 of the base shader's component map, as the later parts use its globals and functions.
// diffusemap starts white, so without a diffuse map color_output multiplies by 1 and leaves the
// colour alone. The sampler is declared under the same condition as its only use, and the two
// conditions must stay equal.
const char kMapsFragment[] = R"(#$diffusemap = bool($matFlags & MATERIAL_DIFFUSEMAP);
varying vec2 v_texCoord;
#if ($diffusemap) {
uniform sampler2D texture0;
#}
vec4 diffusemap = vec4(1.0);
void geometry_input() {
}
void maps_input() {
  #if ($diffusemap) {
  diffusemap = texture2D(texture0, v_texCoord.xy);
  #}
  geometry_input();
}
)";

// Reads diffusemap, which kMapsFragment declares, so it has to follow that part. color is a global
// because color_input, color_output and main share it.
const char kColorFragment[] = R"(vec4 color = vec4(0.0);
void color_input() {
  color = gl_Color;
}
void color_output() {
  color = color * diffusemap;
}
)";

// The call order matters: maps_input samples diffusemap and color_input sets color before
// color_output multiplies the two. It comes last because GLSL needs a function declared before it
// is called.
const char kMainFragment[] = R"(void main() {
  maps_input();
  color_input();
  color_output();
  gl_FragColor = color;
}
)";

const char kWaterShader[] = R"(this.matMask = 0;
this.vertexComponent = "water.vertex";
this.fragmentComponent = "water.fragment";
)";

// Both varyings are in eye space, where the camera is the origin, so view runs from the camera to
// the vertex and can serve as the incident vector of reflect.
const char kWaterVertex[] = R"(varying vec3 view;
varying vec3 normal;
void main() {
  view = (gl_ModelViewMatrix * gl_Vertex).xyz;
  normal = gl_NormalMatrix * gl_Normal;
  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)";

// Putting the vector left of vieworient multiplies by the transpose, which for a pure rotation is
// the inverse. The reflection is halved by r and again by mix, so it counts for a quarter: a white
// one gives red 0.55 * 0.5 + 0.25 = 0.525.
const char kWaterFragment[] = R"(uniform samplerCube texture2;
uniform mat3 vieworient;
varying vec3 view;
varying vec3 normal;
void main() {
  float r = 0.5;
  vec4 ref = textureCube(texture2, reflect(view, normal) * vieworient) * r;
  vec4 color = mix(vec4(0.55, 0.55, 0.60, 1.0), ref, 0.5);
  gl_FragColor = color;
}
)";

const char kTreeShader[] = R"(this.vertexComponent = "alter.vertex";
this.fragmentComponent = "leaf.fragment";
)";

// The subtraction after "//" is a GLSL comment, so y is passed on unchanged.
const char kTreeVertex[] = R"(void main() {
  vec4 pos = gl_Vertex;
  float y = pos.y;// - gl_MultiTexCoord1.x;
  gl_Position = gl_ModelViewProjectionMatrix * vec4(pos.x, y, pos.z, 1.0);
}
)";

const char kLeafFragment[] = R"(void main() {
  gl_FragColor = vec4(0.2, 0.6, 0.1, 1.0);
}
)";

// The vertex component is given by a path from the root because it lies in the water folder. The
// fragment name also exists under "shaders/default/" with different text, so the two must not be
// mixed up.
const char kTerrainShader[] = R"(this.vertexComponent = "/shaders/water/water.vertex";
this.fragmentComponent = "maps.fragment";
)";

// The alpha of texture1 picks the blend: up to 0.3 only texture0 shows, from 0.7 only texture1,
// and 0.5 gives an even mix.
const char kTerrainFragment[] = R"(uniform sampler2D texture0;
uniform sampler2D texture1;
varying vec2 v_texCoord2;
void main() {
    vec4 diffusemap = texture2D(texture0, v_texCoord2);
    vec4 seafloor = texture2D(texture1, v_texCoord2);
    float seafloora = seafloor.a;
    diffusemap = mix(diffusemap, seafloor, smoothstep(0.3, 0.7, seafloora));
    gl_FragColor = diffusemap;
}
)";

const char kBloomVertex[] = R"(varying vec4 v_uv;
void main() {
  v_uv = gl_MultiTexCoord0;
  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)";

// The taps sit at the corners of a box around the coordinate: custom0.xy = (0.02, 0.04) puts them
// at offsets of 0.01 across and 0.02 down, either way.
const char kBloomScale[] = R"(uniform sampler2D texture0;
uniform vec4 custom0;
varying vec4 v_uv;
void main() {
  vec2 d = custom0.xy * 0.5;
  gl_FragColor = (texture2D(texture0, v_uv.xy - d) + texture2D(texture0, v_uv.xy + d) +
                  texture2D(texture0, v_uv.xy + vec2(d.x, -d.y)) + texture2D(texture0, v_uv.xy + vec2(-d.x, d.y))) * 0.25;
}
)";

// The weights 1, 2, 1 over 4 add up to 1, so a flat area keeps its brightness, while a lone bright
// sample of 1 between zeros comes out as 0.5. The direction comes from custom0.xy: with y = 0 the
// blur runs across only.
const char kBloomBlur[] = R"(uniform sampler2D texture0;
uniform vec4 custom0;
varying vec4 v_uv;
vec4 tap(vec2 at) {
  return texture2D(texture0, clamp(at, vec2(0.0), custom0.zw));
}
void main() {
  gl_FragColor = (tap(v_uv.xy - custom0.xy) + 2.0 * tap(v_uv.xy) + tap(v_uv.xy + custom0.xy)) * 0.25;
}
)";

const char kBloomAdd[] = R"(uniform sampler2D texture0;
uniform sampler2D texture1;
uniform sampler2D texture2;
uniform sampler2D texture3;
varying vec4 v_uv;
void main() {
  gl_FragColor = (texture2D(texture0, v_uv.xy) + texture2D(texture1, v_uv.xy) + texture2D(texture2, v_uv.xy) +
                  texture2D(texture3, v_uv.xy)) * 0.25;
}
)";

// Each output channel shows one input, so a test can tell them apart from a single pixel: red the
// scaled scene, green the bloom, blue the unscaled scene.
const char kBloomFinal[] = R"(uniform sampler2D texture0;
uniform sampler2D texture1;
uniform vec4 custom0;
varying vec4 v_uv;
void main() {
  vec4 scene = texture2D(texture0, v_uv.xy);
  vec4 bloom = texture2D(texture1, v_uv.zw);
  gl_FragColor = vec4(scene.r * custom0.x, bloom.r, scene.b, 1.0);
}
)";

// Pastes the fragment name between quotes as it is, so it must hold no quote or backslash. The
// scripts differ in this name alone.
std::string bloomShader(const char* fragment) {
    return std::string("this.matMask = 0;\nthis.meshMask = 0;\nthis.envMask = 0;\nthis.attributes = 0;\n"
                       "this.textures = 0;\nthis.parameters = 0;\nthis.vertexComponent = \"bloom.vertex\";\n"
                       "this.fragmentComponent = \"") +
           fragment + "\";\n";
}

} // namespace

ShaderFiles bloomShaders() {
    return {
        {"shaders/bloom/bloom.vertex", kBloomVertex},
        {"shaders/bloom/scale.shader", bloomShader("scale.fragment")},
        {"shaders/bloom/scale.fragment", kBloomScale},
        {"shaders/bloom/blur.shader", bloomShader("blur.fragment")},
        {"shaders/bloom/blur.fragment", kBloomBlur},
        {"shaders/bloom/add.shader", bloomShader("add.fragment")},
        {"shaders/bloom/add.fragment", kBloomAdd},
        {"shaders/bloom/final.shader", bloomShader("final.fragment")},
        {"shaders/bloom/final.fragment", kBloomFinal},
    };
}

// base.shader has to be present because default.shader names it in setBaseShader.
ShaderFiles shaderFamily() {
    return {
        {"metro/scripts/init.script", ""},
        {"shaders/default/base.shader", kBaseShader},
        {"shaders/default/default.shader", kDefaultShader},
        {"shaders/default/default.vertex", kDefaultVertex},
        {"shaders/default/maps.fragment", kMapsFragment},
        {"shaders/default/color.fragment", kColorFragment},
        {"shaders/default/main.fragment", kMainFragment},
        {"shaders/water/water.shader", kWaterShader},
        {"shaders/water/water.vertex", kWaterVertex},
        {"shaders/water/water.fragment", kWaterFragment},
        {"shaders/trees/tree.shader", kTreeShader},
        {"shaders/trees/alter.vertex", kTreeVertex},
        {"shaders/trees/leaf.fragment", kLeafFragment},
        {"shaders/terrain/terrain.shader", kTerrainShader},
        {"shaders/terrain/maps.fragment", kTerrainFragment},
    };
}

// These texts are ordinary literals joined together, so every line needs its own \n; without it a
// "#" line would run into the GLSL before it.
ShaderFiles particleShaders() {
    return {
        {"shaders/particles/particles.shader",
         "this.matMask = 0x4000;\nthis.vertexComponent = \"particles.vertex\";\n"
         "this.fragmentComponent = \"particles.fragment\";\n"},
        {"shaders/particles/particles.vertex",
         "varying vec4 v_color;\nvarying vec2 v_texCoord;\nvoid main() {\n  v_color = gl_Color;\n"
         "  v_texCoord = gl_MultiTexCoord0.xy;\n"
         "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n}\n"},
        // A sprite with a diffuse map takes its texture's colour and alpha.
        {"shaders/particles/particles.fragment",
         "#$diffusemap = bool($matFlags & MATERIAL_DIFFUSEMAP);\n"
         "varying vec4 v_color;\nvarying vec2 v_texCoord;\n"
         "#if ($diffusemap) {\nuniform sampler2D texture0;\n#}\n"
         "void main() {\n  gl_FragColor = v_color;\n"
         "  #if ($diffusemap) {\n  gl_FragColor *= texture2D(texture0, v_texCoord);\n  #}\n}\n"},
    };
}

} // namespace vesk::test
