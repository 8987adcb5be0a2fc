// Translation of the game's GLSL 1.10 stages and the shader-hook texts around them, checked as
// exact texts and compiled with the reference GLSL compiler and SPIR-V validator.
#include "render/glsl_translate.h"
#include "render/shader_hook.h"

#include "tests/support/child_process.h"
#include "tests/support/glslang_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vesk::render::ShaderHook;
using vesk::render::translateGlsl110;

namespace {

// Passed explicitly, so these translations do not depend on what is registered in the process-wide
// hook list.
const std::vector<ShaderHook> kNoHooks;

// Two hook files of one mod: a surface hook that also runs in shadow passes, with a second
// function in the same file, and a post hook.
std::vector<ShaderHook> twoHookFiles() {
    // Both surface functions are in this one text, and it is handed to two entries below. The code
    // that joins hook files therefore has to recognise the repeated file, or wetRoad and dusk
    // would be defined twice. The bodies call many of the library's functions so that the compile
    // tests further down check that those exist with matching types.
    const std::string surface =
        "void wetRoad(inout vec4 c, VeskSurface s) {\n"
        "  float traffic; float lateral; vec2 dir;\n"
        "  if (vesk_laneAt(s.pos.xz, traffic, lateral, dir)) c.rgb *= 0.9;\n"
        "  float heap; c.rgb += vesk_lanePlowed(s.pos.xz, 0.0, heap) * 0.01;\n"
        "  c.rgb *= 1.0 - 0.1 * vesk_shelterDepth(s.pos) + 0.01 * vesk_roadEdge(s.pos.xz);\n"
        "  c.rgb += vesk_footprintAt(s.pos.xz) * 0.01 + vesk_troddenAt(s.pos.xz) * 0.01;\n"
        "  if (vesk_surfaceAt(s.pos.xz) == 3) c.rgb += vesk_texel0(s.uv).rgb * 0.01;\n"
        "  vesk_HookOut = vec4(s.shadow);\n"
        "}\n"
        "void dusk(inout vec4 c, VeskSurface s) { c.rgb *= 1.0 - 0.2 * vesk_HookNight + 0.0 * vesk_laneTrafficSmooth(s.pos.xz); }\n";
    // Takes a vec3 and a VeskPost, not the vec4 and VeskSurface of the surface hooks, so this
    // function cannot be called from the surface dispatcher.
    const std::string post =
        "void haze(inout vec3 c, VeskPost p) {\n"
        "  vec3 q = vesk_postProject(p.pos);\n"
        "  c = mix(c, vec3(0.7), 0.1 * (1.0 - p.sky) * vesk_postData(q.xy).a);\n"
        "}\n";
    // Fields in order: function name, source text, file name, runs in shadow passes, is a post
    // hook. The function name must match a definition in the source, because the dispatcher calls
    // it by that name.
    return {
        {"wetRoad", surface, "rain/wet.glsl", true, false},
        {"dusk", surface, "rain/wet.glsl", false, false},
        {"haze", post, "rain/haze.glsl", false, true},
    };
}

// A vertex and a fragment stage of the game's dialect with lights, fog, a cube map and a
// shadow map.
const char* const kGameVertex = R"(#version 110
attribute vec4 tangent;
varying vec2 uv;
varying vec3 normal;
varying vec4 shadowCoord;
uniform mat4 shadowTransform;
void main()
{
  uv = gl_MultiTexCoord0.xy;
  normal = gl_NormalMatrix * gl_Normal;
  shadowCoord = shadowTransform * gl_Vertex;
  gl_FrontColor = gl_Color * tangent.w;
  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)";

// shadow2D yields a vec4 in this old dialect, which is why .r follows it. The translation has to
// keep that shape, since the newer texture call on a shadow sampler returns a single float.
const char* const kGameFragment = R"(#version 110
varying vec2 uv;
varying vec3 normal;
varying vec4 shadowCoord;
uniform sampler2D texture0;
uniform samplerCube envMap;
uniform sampler2DShadow shadowMap;
void main()
{
  vec4 d = texture2D(texture0, uv) * gl_Color;
  vec3 n = normalize(normal);
  float l = max(dot(n, normalize(gl_LightSource[0].position.xyz)), 0.0);
  vec4 lit = gl_FrontMaterial.ambient + gl_FrontLightProduct[0].diffuse * l;
  lit *= shadow2D(shadowMap, shadowCoord.xyz).r;
  vec4 env = textureCube(envMap, reflect(n, vec3(0.0, 0.0, 1.0)));
  float fog = smoothstep(gl_Fog.start, gl_Fog.end, gl_FragCoord.z);
  gl_FragColor = mix(d * lit + env * 0.1, gl_Fog.color, fog);
}
)";

// Translates source that is expected to succeed. An empty result means failure, and the message
// then names the built-in that was refused. The failure is not fatal, so callers go on with an
// empty string.
std::string translated(const std::vector<ShaderHook>& hooks, const std::string& source, bool fragment, unsigned rays = 0,
                       bool hooksOn = true) {
    std::string error;
    std::string out = translateGlsl110(hooks, source, fragment, &error, hooksOn, rays);
    EXPECT_FALSE(out.empty()) << "unsupported built-in " << error;
    return out;
}

// The body between the header and the tail that an empty source gets.
std::string bodyOf(const std::string& out, bool fragment) {
    // An empty source with no hooks yields just the fixed text around the body. The comparison
    // therefore holds only for output made without hooks and without rays, since either one
    // changes that text.
    const std::string empty = translated(kNoHooks, "", fragment);
    // The first line of the tail: the alpha reference uniform in a fragment stage, the generated
    // main in a vertex stage.
    const std::string marker = fragment ? "\nuniform float vesk_AlphaRef" : "\nvoid main() {\n  vesk_vmain();";
    // Searched from the end, because the tail is the last part of the output.
    const size_t headerEnd = empty.rfind(marker);
    const std::string header = empty.substr(0, headerEnd), tail = empty.substr(headerEnd);
    // The bracketed texts cannot equal a translated body, so the caller's comparison fails and its
    // message says which part was off.
    if (out.compare(0, header.size(), header) != 0) return "<header differs>";
    // The size test comes first. It keeps header and tail from overlapping in a short output and
    // the unsigned subtraction from wrapping around.
    if (out.size() < header.size() + tail.size() || out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
        return "<tail differs>";
    return out.substr(header.size(), out.size() - header.size() - tail.size());
}

TEST(TranslateGlsl, RenamesTokensByStage) {
    // The rows pin a rename by token, not a full parse. texture2D changes when a parenthesis
    // follows, even after a space, but not as a variable name or as part of 2texture2D. main
    // changes only where it is defined as void main. Comments are treated like code, so gl_Vertex
    // is renamed inside one, and an unsupported name in a comment fails the whole translation. The
    // stage matters too: gl_Color becomes vesk_Color in a vertex stage and vesk_FrontColor in a
    // fragment stage.
    struct Case {
        const char* source;
        bool fragment;
        const char* body;  // null: fails
        const char* error;
    } cases[] = {
        {"vec4 c = texture2D (t, uv);", true, "vec4 c = texture (t, uv);", ""},
        {"uniform float texture2D; x = texture2D;", true, "uniform float texture2D; x = texture2D;", ""},
        {"c = gl_FrontMaterial.diffuse;", true, "c = vesk_FrontMaterial.diffuse;", ""},
        {"p = gl_LightSource[2].position;", false, "p = vesk_LightSource[2].position;", ""},
        {"c = gl_Color;", false, "c = vesk_Color;", ""},
        {"c = gl_Color;", true, "c = vesk_FrontColor;", ""},
        {"gl_FrontColor = c;", false, "vesk_FrontColor = c;", ""},
        {"c = gl_FrontColor;", true, nullptr, "gl_FrontColor"},
        {"void main() {}", true, "void vesk_main() {}", ""},
        {"void main\n (void) {}", false, "void vesk_vmain\n (void) {}", ""},
        {"int main() {}", true, "int main() {}", ""},
        {"void f() { main(); }", true, "void f() { main(); }", ""},
        {"float x = 1.0e5 + 2texture2D(0);", true, "float x = 1.0e5 + 2texture2D(0);", ""},
        {"// gl_Vertex here\nattribute vec4 a; varying vec2 v;", false, "// vesk_Vertex here\nin vec4 a; out vec2 v;", ""},
        {"varying vec2 v;", true, "in vec2 v;", ""},
        {"// gl_TexCoord[0] only in a comment", true, nullptr, "gl_TexCoord"},
        {"gl_FragData[0] = c;", true, nullptr, "gl_FragData"},
        {"float s = smoothstep(0.0, 1.0, x) * shadow2D(m, c).r;", true,
         "float s = vesk_smoothstep(0.0, 1.0, x) * vesk_shadow2D(m, c).r;", ""},
        {"gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;", false,
         "gl_Position = vesk_ModelViewProjectionMatrix * vesk_Vertex;", ""},
        {"t = gl_MultiTexCoord7; n = gl_NormalMatrix * gl_Normal;", false,
         "t = vesk_MultiTexCoord7; n = vesk_NormalMatrix * vesk_Normal;", ""},
        {"c = gl_MultiTexCoord0;", true, nullptr, "gl_MultiTexCoord0"},
        {"if (gl_FrontFacing) gl_FragDepth = gl_FragCoord.z;", true, "if (gl_FrontFacing) gl_FragDepth = gl_FragCoord.z;", ""},
        {"gl_PointSize = 2.0;", false, "gl_PointSize = 2.0;", ""},
        {"  \n#version 110\nvoid main(){}", true, "void vesk_main(){}", ""},
        {"#version 120", true, "", ""},
        {"vec4 e = textureCube(env, d) + textureCubeLod(env, d, 0.0);", true,
         "vec4 e = texture(env, d) + textureCubeLod(env, d, 0.0);", ""},
        {"f = gl_Fog.end; p = gl_ProjectionMatrix; m = gl_ModelViewMatrix; a = gl_LightModel.ambient;", true,
         "f = vesk_Fog.end; p = vesk_ProjectionMatrix; m = vesk_ModelViewMatrix; a = vesk_LightModel.ambient;", ""},
    };
    for (const Case& c : cases) {
        std::string error;
        // Hooks off and rays 0 keep the surrounding text equal to what bodyOf cuts away.
        const std::string out = translateGlsl110(kNoHooks, c.source, c.fragment, &error, false, 0);
        // A refused source gives an empty output plus the built-in's bare name: gl_FragData[0]
        // reports gl_FragData, without the index.
        if (!c.body) {
            EXPECT_EQ(out, "") << c.source;
            EXPECT_EQ(error, c.error) << c.source;
            continue;
        }
        EXPECT_EQ(bodyOf(out, c.fragment), c.body) << c.source;
    }
}

TEST(TranslateGlsl, HeaderAndTail) {
    const std::string frag = translated(kNoHooks, "", true);
    // 18 is the length of the version line with its newline. GLSL wants the version before any
    // other statement, so it has to open the text.
    EXPECT_EQ(frag.compare(0, 18, "#version 330 core\n"), 0);
    // Without rays no extension may be requested, so the program stays within plain 3.30 core.
    EXPECT_EQ(frag.find("#extension"), std::string::npos);
    // The wrapper turns the single float of the newer call back into a vec4, so the game's .r
    // after shadow2D still compiles.
    EXPECT_NE(frag.find("vec4 vesk_shadow2D(sampler2DShadow s, vec3 c) { return vec4(texture(s, c)); }\n"),
              std::string::npos);
    EXPECT_NE(frag.find("in vec4 vesk_FrontColor;\nlayout(location = 0) out vec4 vesk_FragColor;\n"
                        "layout(location = 1) out vec4 vesk_HookData;\nin vec3 vesk_WorldPos;\nin float vesk_Seed;\n"
                        "in vec3 vesk_ModelPos;\n"),
              std::string::npos);
    // The generated main runs the game's renamed main first and then the alpha test. With the
    // default reference of -1.0 the test discards nothing whose alpha is zero or more. The second
    // output is written even without hooks, so its value is defined.
    const std::string tail = "\nuniform float vesk_AlphaRef = -1.0;\nvoid main() {\n  vesk_main();\n"
                             "  if (vesk_FragColor.a <= vesk_AlphaRef) discard;\n  vesk_HookData = vec4(0.0);\n}\n";
    // Compares the end of the text, which shows that nothing follows the generated main.
    EXPECT_EQ(frag.substr(frag.size() - tail.size()), tail);
    // A version line without a newline leaves nothing to translate.
    EXPECT_EQ(translated(kNoHooks, "#version 110", true), frag);

    const std::string vert = translated(kNoHooks, "", false);
    EXPECT_NE(vert.find("in vec4 vesk_MultiTexCoord7;\nout vec4 vesk_FrontColor;\nuniform mat4 vesk_ViewInverse;\n"),
              std::string::npos);
    // The clip position is handed on for hooks alone, so a vertex stage without hooks must not
    // mention it.
    EXPECT_EQ(vert.find("vesk_HookClip"), std::string::npos);
    EXPECT_NE(vert.find("  vesk_Seed = vesk_Color.a;\n  vesk_ModelPos = vesk_Vertex.xyz;\n}\n"), std::string::npos);
}

// The rays argument is a bit set: 1 asks for sun visibility and 2 for reflections. Reflections
// take effect only if the shader reads a cube map, so the plain source with 2 comes out without
// any ray code, and with 3 it gets just the sun part.
TEST(TranslateGlsl, RaysChooseTheirBlocks) {
    const std::string plain = "void main() { gl_FragColor = vec4(1.0); }";
    const std::string cube = "uniform samplerCube e;\nvoid main() { gl_FragColor = textureCube(e, vec3(1.0)); }";
    struct Case {
        const std::string* source;
        unsigned rays;
        bool rayQuery, bufferReference, reflectCall;
    } cases[] = {
        {&plain, 2, false, false, false}, {&plain, 1, true, false, false}, {&plain, 3, true, false, false},
        {&cube, 2, true, true, true},     {&cube, 0, false, false, false},
    };
    for (const Case& c : cases) {
        // The helper's hook list is empty here, so the cube read in the game's own source is what
        // can switch reflections on.
        const std::string out = translated(kNoHooks, *c.source, true, c.rays);
        EXPECT_EQ(out.find("#extension GL_EXT_ray_query : require\n") != std::string::npos, c.rayQuery) << c.rays;
        EXPECT_EQ(out.find("#extension GL_EXT_buffer_reference : require\n") != std::string::npos, c.bufferReference);
        // The cube read itself is redirected: textureCube(e, ...) becomes vesk_reflectCube(e, ...)
        // with its arguments unchanged.
        EXPECT_EQ(out.find("vesk_reflectCube(e, vec3(1.0))") != std::string::npos, c.reflectCall) << c.rays;
        // The sun function follows bit 1 alone, whatever the source reads.
        EXPECT_EQ(out.find("float vesk_sunVisible()") != std::string::npos, (c.rays & 1) != 0);
    }
    // Rays act on the fragment stage only.
    EXPECT_EQ(translated(kNoHooks, "void main() {}", false, 3), translated(kNoHooks, "void main() {}", false, 0));
}

TEST(TranslateGlsl, HooksWithoutRegisteredHooksChangeNothing) {
    // A precondition: the calls below take no list and use the registered hooks. If another test
    // had left one registered, switching hooks on would rightly change the text.
    ASSERT_TRUE(vesk::render::shaderHooks().empty());
    std::string a, b;
    // The same source with hooks switched on and off must give identical text, so the switch has
    // no cost while nothing is registered.
    EXPECT_EQ(translateGlsl110(kGameFragment, true, &a, true, 0), translateGlsl110(kGameFragment, true, &b, false, 0));
    EXPECT_EQ(translateGlsl110(kGameVertex, false, &a, true, 0), translateGlsl110(kGameVertex, false, &b, false, 0));
    EXPECT_FALSE(vesk::render::hooksReadEnvMap());
    EXPECT_FALSE(vesk::render::shadowHooksRegistered());
    EXPECT_FALSE(vesk::render::postHooksRegistered());
    EXPECT_EQ(translated(kNoHooks, kGameFragment, true).find("vesk_hooks"), std::string::npos);
}

TEST(ShaderHookText, LibraryAndDispatcher) {
    const auto hooks = twoHookFiles();
    // The flag decides whether files of post hooks are included: false leaves haze.glsl out, and
    // true brings it in.
    const std::string library = vesk::render::hookLibrary(hooks, false);
    EXPECT_EQ(library.find("// hook file rain/haze.glsl"), std::string::npos);
    const size_t first = library.find("// hook file rain/wet.glsl\n");
    ASSERT_NE(first, std::string::npos);
    // Two hooks share wet.glsl, yet its heading may appear once. A second copy would redefine both
    // functions.
    EXPECT_EQ(library.find("// hook file rain/wet.glsl", first + 1), std::string::npos);
    EXPECT_NE(vesk::render::hookLibrary(hooks, true).find("// hook file rain/haze.glsl\nvoid haze("), std::string::npos);

    const std::string code = vesk::render::surfaceHookCode(hooks);
    // The code opens with the inputs the hooks need from the vertex stage. Smooth normals are on
    // unless the environment switch tested further down is set.
    const std::string start = "\nin vec4 vesk_HookClip;\nin vec4 vesk_HookUV;\nin vec3 vesk_HookNormal;\n"
                              "#define VESK_HOOK_SMOOTH_NORMAL true\n";
    EXPECT_EQ(code.substr(0, start.size()), start);
    // In a shadow pass only wetRoad runs, the one hook marked for it, and the dispatcher returns.
    // Otherwise both run in list order, so dusk sees the colour wetRoad has already changed.
    EXPECT_NE(code.find("  if (s.shadow > 0.5) {\n    wetRoad(c, s);\n    return;\n  }\n  wetRoad(c, s);\n  dusk(c, s);\n}\n"),
              std::string::npos);
    EXPECT_EQ(code.find("haze("), std::string::npos);

    const std::string post = vesk::render::postHookFragment(hooks);
    // The post program carries the surface functions as well as its own, but its main ends with
    // the call to haze and then writes the colour.
    EXPECT_NE(post.find("void wetRoad("), std::string::npos);
    EXPECT_NE(post.find("  haze(c, p);\n  vesk_FragColor = vec4(c, 1.0);\n}\n"), std::string::npos);

    // A post hook's source never reaches a scene program.
    const std::string scene = translated(hooks, kGameFragment, true);
    EXPECT_EQ(scene.find("void haze("), std::string::npos);
    // The hooks work on the finished colour and run only while vesk_HookOn is above 0.5, so a draw
    // can turn them off without another program.
    EXPECT_NE(scene.find("  if (vesk_HookOn > 0.5) vesk_hooks(vesk_FragColor);\n"), std::string::npos);
    // The vertex stage has to write this output, because the fragment hooks declare a matching
    // input.
    EXPECT_NE(translated(hooks, kGameVertex, false).find("  vesk_HookClip = gl_Position;\n"), std::string::npos);
}

TEST(ShaderHookText, EnvironmentReadingCountsSurfaceHooksOnly) {
    // The name appears only in a comment. The check is a plain text search, so that already counts
    // as reading the map. As the entry starts out as a post hook, the first query must still say
    // no.
    std::vector<ShaderHook> hooks = {{"h", "// reads vesk_EnvMap later\nvoid h(inout vec4 c, VeskSurface s) {}\n",
                                      "m/h.glsl", false, true}};
    EXPECT_FALSE(vesk::render::hooksReadEnvMap(hooks));
    hooks[0].post = false;
    EXPECT_TRUE(vesk::render::hooksReadEnvMap(hooks));
    // Reading hooks turn reflection rays on even without textureCube in the game's shader.
    hooks[0].source = "void h(inout vec4 c, VeskSurface s) { c += texture(vesk_EnvMap, s.normal); }\n";
    // The game's source has no cube read at all, so the reflection call found below can only come
    // from the hook's own texture read.
    const std::string out = translated(hooks, "void main() { gl_FragColor = vec4(1.0); }", true, 2);
    EXPECT_NE(out.find("vesk_reflectCube(vesk_EnvMap, s.normal)"), std::string::npos);
    // Reflection debugging is compiled in as off by default.
    EXPECT_NE(out.find("#define VESK_REFL_DEBUG 0\n"), std::string::npos);
}

// A helper for the next test, not a test of its own. The DISABLED_ prefix keeps it out of normal
// runs, and the guard makes it return at once when disabled tests are run directly. Its printed
// text is what the parent examines.
TEST(ShaderHookText, DISABLED_FaceNormalSwitchChild) {
    if (!vesk::test::isChildProcess()) return;
    // 120 characters reach just past the define in question, which ends at character 108 when its
    // value is false.
    std::printf("%s", vesk::render::surfaceHookCode(twoHookFiles()).substr(0, 120).c_str());
}

TEST(ShaderHookText, FaceNormalSwitchTurnsSmoothNormalsOff) {
    // Setting the variable is what counts, not its value: empty and 0 turn smooth normals off just
    // as 1 does.
    for (const char* value : {"", "0", "1"}) {
        vesk::test::ChildOptions opts;
        opts.env["VESK_DEBUG_FACE_NORMAL"] = value;
        // The child is found by its full test name, so renaming that test means changing this
        // string as well. Setting the variable in a child leaves this process's environment alone.
        const auto r = vesk::test::runTestInChild("ShaderHookText.DISABLED_FaceNormalSwitchChild", opts);
        EXPECT_NE(r.out.find("#define VESK_HOOK_SMOOTH_NORMAL false\n"), std::string::npos) << "'" << value << "'";
    }
}

// The other half of the salt test below, run in a child process for the same reason as the
// face-normal helper.
TEST(ShaderHookText, DISABLED_SaltChild) {
    if (!vesk::test::isChildProcess()) return;
    // Passes null for the error, which is fine for a source that translates. 60 characters are
    // enough to cover the version line, the salt and the start of the header.
    std::printf("%s", translateGlsl110(kNoHooks, "", true, nullptr, false, 2).substr(0, 60).c_str());
}

TEST(ShaderHookText, ShaderSaltOnlyChangesTheText) {
    vesk::test::ChildOptions opts;
    opts.env["VESK_SHADER_SALT"] = "run 7";
    const auto r = vesk::test::runTestInChild("ShaderHookText.DISABLED_SaltChild", opts);
    // The salt becomes a comment line directly after the version, which must stay first. The
    // header's struct follows at once, so the salt adds one line and changes no code.
    EXPECT_NE(r.out.find("#version 330 core\n// run 7\nstruct"), std::string::npos) << r.out;
}

// The reference compiler accepts what the translation makes.
TEST(TranslateGlslPeer, OpenGlProgramsCompile) {
    // A control: a shader calling an undefined function must produce a message. Without this, the
    // empty results below could also mean that the compiler never ran.
    EXPECT_NE(vesk::test::glslangOpenGl("#version 330 core\nvoid main() { missing(); }\n", "frag"), "");
    const auto hooks = twoHookFiles();
    // Runs both stages without hooks and with them, so a fault in the hook text can be told from
    // one in the translation.
    for (const auto* list : {&kNoHooks, &hooks}) {
        EXPECT_EQ(vesk::test::glslangOpenGl(translated(*list, kGameVertex, false), "vert"), "");
        EXPECT_EQ(vesk::test::glslangOpenGl(translated(*list, kGameFragment, true), "frag"), "");
    }
    EXPECT_EQ(vesk::test::glslangOpenGl(vesk::render::postHookFragment(hooks), "frag"), "");
    // With no hooks there is nothing to call, but the post program still has to compile.
    EXPECT_EQ(vesk::test::glslangOpenGl(vesk::render::postHookFragment(kNoHooks), "frag"), "");
}

// Ray outputs as the Vulkan device compiles them: the version raised to 460.
TEST(TranslateGlslPeer, RayProgramsPassSpirvValidation) {
    const auto hooks = twoHookFiles();
    // Swaps the version in place. Both strings are 17 characters, and the first match is the
    // opening line. Text without that line is returned as it came.
    auto raised = [](std::string text) {
        const size_t at = text.find("#version 330 core");
        if (at != std::string::npos) text.replace(at, 17, "#version 460 core");
        return text;
    };
    // 1, 2 and 3 are the three non-empty combinations of sun and reflection rays. The game's
    // fragment shader reads a cube map, so bit 2 really does add reflection code here.
    for (unsigned rays : {1u, 2u, 3u}) {
        EXPECT_EQ(vesk::test::glslangVulkan(raised(translated(kNoHooks, kGameFragment, true, rays)), "frag"), "") << rays;
        EXPECT_EQ(vesk::test::glslangVulkan(raised(translated(hooks, kGameFragment, true, rays)), "frag"), "") << rays;
    }
    // No rays argument is given, because a vertex stage ignores it. It is still raised to the same
    // version as its fragment partner.
    EXPECT_EQ(vesk::test::glslangVulkan(raised(translated(hooks, kGameVertex, false)), "vert"), "");
    // A hook reading the environment map gets reflection rays too.
    std::vector<ShaderHook> reading = {{"shine", "void shine(inout vec4 c, VeskSurface s) {\n"
                                                 "  c.rgb += texture(vesk_EnvMap, reflect(s.view, s.normal)).rgb * 0.1;\n}\n",
                                        "m/shine.glsl", false, false}};
    const std::string plain = translated(reading, "void main() { gl_FragColor = vec4(1.0); }", true, 2);
    // Makes sure the hook's read was really redirected, even with a nested call as its second
    // argument. Otherwise the validation below could pass on a program without reflection code.
    ASSERT_NE(plain.find("vesk_reflectCube(vesk_EnvMap, reflect("), std::string::npos);
    EXPECT_EQ(vesk::test::glslangVulkan(raised(plain), "frag"), "");
}

} // namespace
