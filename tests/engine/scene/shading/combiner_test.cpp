// Shader combiners: template conversion, loading and caching of combiner files, the combiner
// natives, variant keys, stage expansion and the component patches, on a synthetic shader family.
#include "engine/scene/shading/combiner.h"

#include "core/text.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/log_capture.h"
#include "tests/support/shader_family.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {
namespace {

using test::has;
using test::occurrences;

// Runs shader combiners from script files to finished GLSL text, inside a scripted game that holds
// a synthetic shader family in memory. A combiner is loaded by path and cached, its script sets
// masks and components, and a variant is then expanded for a material, mesh and environment word
// reduced by those masks. Expansion turns each component into script that writes to the current
// stage's output. Component patches add the night, water, tree and sand code when a component is
// loaded, before expansion. Many tests capture the log, because a cached result shows itself by
// the warning that is not repeated.
std::string u8(const std::u16string& s) { return utf16ToUtf8(s); }

// The shader family plus `extra` files (replacing family files of the same path), in a game.
struct ShaderWorld {
    // Owns the VM that the combiners and variants are looked up through. The helpers below hand
    // out plain pointers, so use them only while this world lives.
    std::unique_ptr<test::ScriptedGame> game;
    // The extra files go in after the erase and overwrite by path, so a test can replace a family
    // file or supply its own init script.
    explicit ShaderWorld(const test::ShaderFiles& extra = {}) {
        test::ShaderFiles files = test::shaderFamily();
        files.erase("metro/scripts/init.script");
        for (const auto& [path, text] : extra) files[path] = text;
        game = std::make_unique<test::ScriptedGame>("", std::vector<std::pair<std::string, std::string>>(files.begin(),
                                                                                                      files.end()));
    }
    script::VM& vm() { return game->vm(); }
    ShaderCombiner* combiner(const std::u16string& path) { return getCombiner(vm(), path); }
    // A path that cannot be loaded gives a null combiner, which combinerVariant passes on as a
    // null variant, so check the result before using it.
    CombinerVariant* variant(const std::u16string& path, std::uint32_t mat, std::uint32_t mesh, std::uint32_t env) {
        return combinerVariant(vm(), combiner(path), mat, mesh, env);
    }
    std::string log() const { return game->log(); }
};

TEST(TemplateToScript, LinesBecomeScript) {
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string script;
    };
    // Leading blanks and control characters are cut before a line is sorted into one of three
    // kinds: "#once#" gives output_once, any other "#" gives bare script, and the rest gives
    // output. A variable name runs over letters, digits and underscores, so $name_1.y splits
    // before the dot. The literal before "c" is closed early because a hex escape would otherwise
    // take the c as another digit.
    const Case cases[] = {
        {"plain line", u"vec4 a;", u"this.output(\"vec4 a;\\n\");\n"},
        {"CRLF like LF", u"a\r\nb\r\r\n", u"this.output(\"a\\n\");\nthis.output(\"b\\n\");\n"},
        {"indented directives", u"  #if ($x) {\n\t  a\n  #}", u"if ($x) {\nthis.output(\"a\\n\");\n}\n"},
        {"once line", u"#once# uniform vec4 n;", u"this.output_once(\" uniform vec4 n;\\n\");\n"},
        {"indented once", u"   #once#b", u"this.output_once(\"b\\n\");\n"},
        {"blank between # and once", u"# once# x", u" once# x\n"},
        {"once not first", u"#x #once# y", u"x #once# y\n"},
        {"variable", u"x = $name_1.y;", u"this.output(\"x = \" + $name_1 + \".y;\\n\");\n"},
        {"bare dollar", u"a $ b", u"this.output(\"a \" + $ + \" b\\n\");\n"},
        {"variable in once", u"#once#k $n", u"this.output_once(\"k \" + $n + \"\\n\");\n"},
        {"blank lines vanish", u"\n   \n\t\n\x01\x02\n", u""},
        {"trailing blanks stay", u"  a  ", u"this.output(\"a  \\n\");\n"},
        {"control characters cut at the start", u"\x01\x1f" u"c", u"this.output(\"c\\n\");\n"},
        {"backslash and quote escaped", u"a\\b \"q\"", u"this.output(\"a\\\\b \\\"q\\\"\\n\");\n"},
        {"empty text", u"", u""},
        {"a lone hash", u"#", u"\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(u8(templateToScript(c.text)), u8(c.script)) << c.name;
}

TEST(ShaderCombiner, CacheKeysAndFailedLoads) {
    ShaderWorld w({{"shaders/a.shader", "this.matMask = 5;\n"},
                   {"shaders/broken.shader", "this.matMask = 3;\n$x = 1 / 0;\nthis.meshMask = 9;\n"},
                   {"shaders/unparsable.shader", "this.matMask = ;\n"}});
    ShaderCombiner* def = w.combiner(u"");
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(u8(def->path), "shaders/default/default.shader");
    // Comparing pointers shows that the second request came from the cache; a fresh load with
    // equal contents would not pass.
    EXPECT_EQ(w.combiner(u"shaders/default/default.shader"), def);

    ShaderCombiner* a = w.combiner(u"shaders/a.shader");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->matMask, 5u);
    // Leading slashes are dropped before the lookup, however many there are.
    EXPECT_EQ(w.combiner(u"/shaders/a.shader"), a);
    EXPECT_EQ(w.combiner(u"//shaders/a.shader"), a);
    // Another spelling is another cache key; the file system does not fold "./".
    const std::string dotLog = test::logOf([&] { EXPECT_NE(w.combiner(u"shaders/./a.shader"), a); });

    // The failure is cached too, under the path without its slash: the second request below uses
    // the other spelling and still logs nothing.
    std::string first = test::logOf([&] { EXPECT_EQ(w.combiner(u"/shaders/missing.shader"), nullptr); });
    EXPECT_EQ(occurrences(first, "shader shaders/missing.shader: cannot load"), 1u) << first;
    std::string again = test::logOf([&] { EXPECT_EQ(w.combiner(u"shaders/missing.shader"), nullptr); });
    EXPECT_FALSE(has(again, "cannot load")) << again;

    // A script that does not parse ends like a missing file, with a null combiner and the same
    // warning.
    std::string parse = test::logOf([&] { EXPECT_EQ(w.combiner(u"shaders/unparsable.shader"), nullptr); });
    EXPECT_TRUE(has(parse, "shader shaders/unparsable.shader: cannot load")) << parse;

    // A run-time error after linking: loaded, with the masks set before the error.
    ShaderCombiner* broken = w.combiner(u"shaders/broken.shader");
    // The division by zero stops the script on its second line: matMask already holds 3, while the
    // assignment of 9 to meshMask is never reached.
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->matMask, 3u);
    EXPECT_EQ(broken->meshMask, 0u);
}

TEST(ShaderCombiner, BaseShaderRelativeMasksAndOrder) {
    ShaderWorld w({{"shaders/b/own.shader", "this.setBaseShader(\"../../shaders/default/base.shader\");\n"
                                            "this.setBaseShader(\"nothing.shader\");\n"
                                            "this.setBaseShader(\"base2.shader\");\nthis.envMask = 7;\n"},
                   {"shaders/b/base2.shader", "this.matMask = 0x30;\nthis.meshMask = 0x100;\nthis.envMask = 0xF;\n"}});
    ShaderCombiner* def = w.combiner(u"shaders/default/default.shader");
    ASSERT_NE(def, nullptr);
    ASSERT_NE(def->base, nullptr);
    EXPECT_EQ(u8(def->base->path), "shaders/default/base.shader");  // next to the file that named it
    EXPECT_EQ(def->matMask, 0x7FFFFFFu);
    EXPECT_EQ(def->meshMask, 0x100u);
    EXPECT_EQ(def->envMask, 0xFFFFFu);

    // The last successful call wins; a failed one changes nothing; own assignments after it override.
    ShaderCombiner* own = w.combiner(u"shaders/b/own.shader");
    // The three calls run in order: the first climbs from shaders/b to
    // shaders/default/base.shader, the second finds no file, and the third takes base2.shader with
    // its masks 0x30, 0x100 and 0xF. The script's last line then replaces 0xF with 7.
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own->base, nullptr);
    EXPECT_EQ(u8(own->base->path), "shaders/b/base2.shader");
    EXPECT_EQ(own->matMask, 0x30u);
    EXPECT_EQ(own->envMask, 7u);

    // The base's "onProgram" sets textures to the material word, then the default's sets
    // parameters to textures + 1: the base ran first and its results were copied over.
    CombinerVariant* v = w.variant(u"", 0x4000, 0, 0x1000);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->failed);
    EXPECT_EQ(v->attributes, 0x11u);
    EXPECT_EQ(v->textures, 0x4000u);
    // 0x4001 can only come out if textures already held 0x4000 when the default's handler ran.
    EXPECT_EQ(v->parameters, 0x4001u);
}

TEST(ShaderCombiner, SetBaseShaderOnOtherObjectsAndLoops) {
    ShaderWorld w({{"shaders/loop/a.shader", "this.matMask = 1;\n"},
                   {"shaders/loop/b.shader", "this.setBaseShader(\"a.shader\");\n"}});
    ShaderCombiner* a = w.combiner(u"shaders/loop/a.shader");
    ShaderCombiner* b = w.combiner(u"shaders/loop/b.shader");
    ASSERT_TRUE(a && b);
    // The base is the very combiner loaded above, not a copy, because setBaseShader finds it under
    // the same cache key.
    ASSERT_EQ(b->base, a);
    // a taking b as its base would close a loop: refused.
    w.game->call(a->object.get(), u"setBaseShader", {script::Value::string(u"b.shader")});
    // Accepting the call would give the chain a, b, a, and following base from either one would
    // never end.
    EXPECT_EQ(a->base, nullptr);
    // An object that is not a combiner's: nothing happens.
    script::Ref<script::Object> other = w.vm().newObject(w.vm().findClass("gsShaderCombiner_OGL"), nullptr);
    // With this path "a.shader" resolves to a file that exists, so the call does nothing because
    // of the object and not because the load failed.
    other->file = u"shaders/loop/x.shader";
    const script::Value r = w.game->call(other.get(), u"setBaseShader", {script::Value::string(u"a.shader")});
    EXPECT_TRUE(r.isUndefined());
    // The shader a.shader sets matMask to 1, so a 0 here shows that no mask was copied.
    EXPECT_EQ(w.vm().toInt(w.vm().getMember(script::Value::object(other.get()), u"matMask")), 0);
}

TEST(ShaderCombiner, OutputOutsideAnExpansionAndTwoEngines) {
    ShaderWorld w(test::ShaderFiles{{"shaders/a.shader", "this.matMask = 5;\n"}});
    ShaderWorld other(test::ShaderFiles{{"shaders/a.shader", "this.matMask = 6;\n"}});
    // Each engine has its own combiners, loaded from its own files.
    ASSERT_NE(w.combiner(u"shaders/a.shader"), nullptr);
    ASSERT_NE(other.combiner(u"shaders/a.shader"), nullptr);
    // Asked again only after both worlds have loaded the path: a cache shared between engines
    // would now give the same mask twice.
    EXPECT_EQ(w.combiner(u"shaders/a.shader")->matMask, 5u);
    EXPECT_EQ(other.combiner(u"shaders/a.shader")->matMask, 6u);

    // A template object of a script's own: "output" and "output_once" do nothing.
    script::Ref<script::Object> t = w.vm().newObject(w.vm().findClass("gsTemplate"), nullptr);
    EXPECT_TRUE(w.game->call(t.get(), u"output", {script::Value::string(u"x")}).isUndefined());
    EXPECT_TRUE(w.game->call(t.get(), u"output_once", {script::Value::string(u"x")}).isUndefined());
    EXPECT_EQ(currentStageOutput(w.vm()), nullptr);
    // A real expansion after the stray calls shows that their "x" was not kept and written into
    // the next stage.
    CombinerVariant* v = w.variant(u"", 0x4000, 0, 0x1000);
    ASSERT_FALSE(v->failed);
    EXPECT_FALSE(has(v->vertex, "x\n"));
}

// A shader with every environment bit that writes what its templates see.
const test::ShaderFiles kCounts = {
    {"shaders/t/counts.shader", "this.matMask = 0x7FFFFFF;\nthis.envMask = 0xFFFFF;\n"
                                "this.vertexComponent = \"counts.glsl\";\nthis.fragmentComponent = \"counts.glsl\";\n"},
    {"shaders/t/counts.glsl", "m $matFlags e $envFlags d $directionalCount o $omniCount s $spotCount\n"},
    {"shaders/t/mask.shader", "this.matMask = 0x4003;\nthis.vertexComponent = \"/shaders/t/counts.glsl\";\n"
                              "this.fragmentComponent = \"/shaders/t/counts.glsl\";\n"},
};

TEST(CombinerVariant, KeyReduction) {
    ShaderWorld w(kCounts);
    ShaderCombiner* mask = w.combiner(u"shaders/t/mask.shader");
    ASSERT_NE(mask, nullptr);
    // The mask 0x4003 drops bit 0x4 from 0x4007, so both requests reduce to one key and must
    // return the same variant.
    EXPECT_EQ(combinerVariant(w.vm(), mask, 0x4003, 0, 0), combinerVariant(w.vm(), mask, 0x4007, 0, 0));
    EXPECT_EQ(mask->variants.size(), 1u);
    EXPECT_EQ(combinerVariant(w.vm(), nullptr, 1, 2, 3), nullptr);

    struct Case {
        const char* name;
        std::uint32_t mat, env;
        CombinerKey key;
        const char* seen;
    };
    // The light counts are hex digits of the environment word: 0x23101 holds 1 directional, 3 omni
    // and 2 spot lights. Bit 0x4 cuts that word to 0x4 and the material to 0x4003; bit 0x8 cuts
    // them to 0x8 and 0x4000. The templates see the reduced words, so the counts print as 0. The
    // mesh word 0x100 becomes 0 because this shader sets no mesh mask.
    const Case cases[] = {
        {"full mask keeps lights", 0x5, 0x23101, {0x5, 0, 0x23101}, "m 5 e 143617 d 1 o 3 s 2\n"},
        {"shadow-map render", 0xFFFF, 0x23105, {0x4003, 0, 0x4}, "m 16387 e 4 d 0 o 0 s 0\n"},
        {"shadow render", 0xFFFF, 0x23109, {0x4000, 0, 0x8}, "m 16384 e 8 d 0 o 0 s 0\n"},
    };
    ShaderCombiner* counts = w.combiner(u"shaders/t/counts.shader");
    ASSERT_NE(counts, nullptr);
    for (const Case& c : cases) {
        CombinerVariant* v = combinerVariant(w.vm(), counts, c.mat, 0x100, c.env);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_FALSE(v->failed) << c.name;
        EXPECT_EQ(v->vertex, c.seen) << c.name;
        EXPECT_EQ(v->fragment, c.seen) << c.name;
        // The variant must be stored under the reduced key, or requests that differ only in
        // dropped bits would each expand again.
        EXPECT_EQ(counts->variants.count(c.key), 1u) << c.name;
    }
}

TEST(CombinerVariant, ComponentOrderOnceAndOutput) {
    ShaderWorld w({{"shaders/t/map.shader",
                    "this.vertexComponent = map[2, \"c.glsl\", 0, \"a.glsl\", 1, \"b.glsl\"];\n"
                    "this.fragmentComponent = \"a.glsl\";\n"},
                   {"shaders/t/a.glsl", "#once#shared\na\n#this.output(7);\n#this.output(2.5);\n"},
                   {"shaders/t/b.glsl", "b \\ \"quoted\" $\n"},
                   {"shaders/t/c.glsl", "#once#shared\nc\n"}});
    // The map lists its keys as 2, 0, 1 on purpose, so that writing in listed order would put
    // c.glsl first and fail.
    CombinerVariant* v = w.variant(u"shaders/t/map.shader", 0, 0, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->failed);
    // The VM formats the number here, so the test does not depend on how 2.5 is spelled. A direct
    // this.output call adds no line break, which is why 7, this number and the next component run
    // together below.
    const std::string num = u8(w.vm().toStr(script::Value::number(2.5f)));
    // Keys 0, 1, 2 in order; "shared" written once per stage, again in the next stage.
    // A bare "$" is joined as a variable of its own, which the script reads as null.
    EXPECT_EQ(v->vertex, "shared\na\n7" + num + "b \\ \"quoted\" null\nc\n");
    EXPECT_EQ(v->fragment, "shared\na\n7" + num);
    // Outside an expansion "output" writes nothing.
    EXPECT_EQ(currentStageOutput(w.vm()), nullptr);
}

TEST(CombinerVariant, FailuresAreWarnedPerVariantAndCached) {
    ShaderWorld w({{"shaders/t/miss.shader", "this.envMask = 1;\nthis.vertexComponent = \"nope.glsl\";\n"},
                   {"shaders/t/bad.shader", "this.matMask = 1;\nthis.vertexComponent = \"bad.glsl\";\n"},
                   {"shaders/t/bad.glsl", "#if ($matFlags {\nx\n"},
                   {"shaders/t/empty.shader", "this.vertexComponent = map[];\n"},
                   {"shaders/t/number.shader", "this.vertexComponent = 5;\n"}});
    // The environment mask of 1 keeps these two requests apart; without it both would reduce to
    // one key and the second would come from the cache without a warning.
    std::string log = test::logOf([&] {
        EXPECT_TRUE(w.variant(u"shaders/t/miss.shader", 0, 0, 0)->failed);
        EXPECT_TRUE(w.variant(u"shaders/t/miss.shader", 0, 0, 1)->failed);
    });
    EXPECT_EQ(occurrences(log, "shader shaders/t/miss.shader: component shaders/t/nope.glsl not found"), 2u) << log;
    // The same key a third time: the failed variant itself is cached, so the component is not
    // looked for again and nothing is logged.
    log = test::logOf([&] { EXPECT_TRUE(w.variant(u"shaders/t/miss.shader", 0, 0, 0)->failed); });
    EXPECT_EQ(log, "");

    std::vector<std::string> before = w.game->errors;
    log = test::logOf([&] {
        EXPECT_TRUE(w.variant(u"shaders/t/bad.shader", 0, 0, 0)->failed);
        EXPECT_TRUE(w.variant(u"shaders/t/bad.shader", 1, 0, 0)->failed);
    });
    EXPECT_EQ(occurrences(log, "shader shaders/t/bad.shader: template shaders/t/bad.glsl does not compile"), 2u)
        << log;
    // Also guards the back() call below, which needs at least one error in the list.
    ASSERT_GT(w.game->errors.size(), before.size());
    // The script error carries the name given to the converted template; only the log warning
    // above names bad.glsl.
    EXPECT_TRUE(has(w.game->errors.back(), "memory/vesk/shader-template.script")) << w.game->errors.back();

    // A component value that names no file, an empty map or a plain number, fails the variant
    // without any warning.
    log = test::logOf([&] {
        EXPECT_TRUE(w.variant(u"shaders/t/empty.shader", 0, 0, 0)->failed);
        EXPECT_TRUE(w.variant(u"shaders/t/number.shader", 0, 0, 0)->failed);
    });
    EXPECT_EQ(log, "");
}

TEST(ComponentPatches, AnchorsAndWarnings) {
    // The third function is there to show where the lamp code goes: it follows the last brace of
    // the text, not the one that closes color_output.
    const std::u16string color = u"void color_input() {\n}\nvoid color_output() {\n  x;\n}\nvoid after() {\n  y;\n}\n";
    const std::string patched = u8(patchComponent(u"shaders/default/color.fragment", color));
    // The lamp addition lands before the last "}" of the text, in whichever function closes last.
    const std::string lampAdd = "  #if ($veskLamp) {\n  color.rgb += vesk_albedo * vesk_lampLight() + vesk_windowGlow;\n"
                                "  #}\n}\n";
    EXPECT_TRUE(patched.ends_with("  y;\n" + lampAdd)) << patched;
    EXPECT_TRUE(has(patched, "void color_output() {\n  #if ($veskLamp) {\n  vec3 vesk_albedo = color.rgb * "
                             "diffusemap.rgb;\n  #}\n  x;"))
        << patched;
    // The lamp functions must stand before the code that calls them, so the block goes in front of
    // the first function.
    EXPECT_TRUE(has(patched, u8(lampBlock()) + "void color_input() {")) << patched;

    const std::u16string maps = u"void maps_input() {\n  geometry_input();\n}\n";
    // The leading "x/" shows that a component is recognised by the end of its path, so copies in
    // other folders are patched as well.
    const std::string mapsPatched = u8(patchComponent(u"x/shaders/default/maps.fragment", maps));
    EXPECT_EQ(mapsPatched, u8(litWindowBlock()) + "#if ($veskNight) {\n" + u8(signBlock()) +
                               "#}\nvoid maps_input() {\n  #if ($veskNight) {\n  vec3 veskSignGlow = vec3(0.0);\n"
                               "  diffusemap.rgb = vesk_signs(v_texCoord.xy, diffusemap.rgb, veskSignGlow);\n"
                               "  vesk_windowGlow = vesk_windows(v_texCoord.xy, diffusemap.rgb) + veskSignGlow;\n"
                               "  #}\n  geometry_input();\n}\n");

    struct Case {
        const char* name;
        std::u16string path, text;
        const char* warning;
    };
    // Each text lacks something its patch needs. The water text does have the reflection line but
    // not the colour line, and must still come back untouched: a patch goes in whole or not at
    // all.
    const Case missing[] = {
        {"tree", u"shaders/trees/alter.vertex", u"float y = pos.y;\n",
         "shader component shaders/trees/alter.vertex: the tree wind line was not found, trees sway in division space"},
        {"sand", u"shaders/terrain/maps.fragment", u"diffusemap = mix(diffusemap, seafloor, x);\n",
         "shader component shaders/terrain/maps.fragment: no anchor for the sand"},
        {"water without colour line", u"shaders/water/water.fragment",
         u"vec4 ref = textureCube(texture2, reflect(view, normal) * vieworient) * r;\n",
         "shader component shaders/water/water.fragment: no anchor for the night reflection"},
        {"maps without geometry call", u"shaders/default/maps.fragment", u"void maps_input() {\n}\n",
         "shader component shaders/default/maps.fragment: no anchor for the lit windows"},
        {"color without brace", u"shaders/default/color.fragment", u"void color_input() \n",
         "shader component shaders/default/color.fragment: no anchor for the night lights"},
    };
    for (const Case& c : missing) {
        std::u16string out;
        const std::string log = test::logOf([&] { out = patchComponent(c.path, c.text); });
        EXPECT_EQ(out, c.text) << c.name;
        // Exactly one warning, even where a patch looks for several places in the text.
        EXPECT_EQ(occurrences(log, c.warning), 1u) << c.name << ": " << log;
    }
}

TEST(ComponentPatches, FamilyComponentsArePatchedOnceAtLoad) {
    const std::string waterNoAnchor = "vec4 ref = textureCube(texture2, reflect(view, normal) * vieworient) * r;\n"
                                      "gl_FragColor = ref;\n";
    // The mod's fragment path is relative to its shader file, while the vertex path starts with a
    // slash and so counts from the root, reusing the family's file.
    ShaderWorld w({{"mod/shaders/water/water.fragment", waterNoAnchor},
                   {"mod/shaders/water/water.shader", "this.vertexComponent = \"/shaders/water/water.vertex\";\n"
                                                   "this.fragmentComponent = \"water.fragment\";\n"
                                                   "this.envMask = 1;\n"}});
    // The environment mask of 1 makes these two variants, each expanded from the same component.
    // One warning in total shows that patching happens when the component is loaded, not at each
    // expansion.
    std::string log = test::logOf([&] {
        EXPECT_FALSE(w.variant(u"mod/shaders/water/water.shader", 0, 0, 0)->failed);
        CombinerVariant* v = w.variant(u"mod/shaders/water/water.shader", 0, 0, 1);
        EXPECT_FALSE(v->failed);
        EXPECT_EQ(v->fragment, waterNoAnchor);
    });
    EXPECT_EQ(occurrences(log, "shader component mod/shaders/water/water.fragment: no anchor for the night reflection"),
              1u)
        << log;

    // The family's own water file has both places the patch needs, so here the reflection and the
    // colour line are both changed.
    CombinerVariant* water = w.variant(u"shaders/water/water.shader", 0, 0, 0);
    EXPECT_TRUE(has(water->fragment, "ref.rgb *= veskSkyLight;\nvec4 color = mix(vec4(vec3(0.55, 0.55, 0.60) * "
                                     "veskSkyLight, 1.0), ref, 0.5);"))
        << water->fragment;
    EXPECT_TRUE(has(w.variant(u"shaders/trees/tree.shader", 0, 0, 0)->vertex, "float y = pos.y - gl_MultiTexCoord1.x;"));
    EXPECT_TRUE(has(w.variant(u"shaders/terrain/terrain.shader", 0, 0, 0)->fragment, "float veskSand = clamp("));
}

TEST(NightBlocks, DirectivesFollowTheFlags) {
    ShaderWorld w;
    struct Case {
        const char* name;
        std::uint32_t mat, env;
        bool windows, lamps;
    };
    // Windows need the diffuse map bit 0x4000, lamps do not. The additive bits 0x80 and 0x100 in
    // the material, and the shadow bits 0x4 and 0x8 in the environment, each switch off both.
    const Case cases[] = {
        {"lit diffuse", 0x4000, 0x1001, true, true},
        {"no diffuse map", 0x0, 0x1001, false, true},
        {"additive", 0x4080, 0x1001, false, false},
        {"additive alpha", 0x4100, 0x1001, false, false},
        {"shadow map", 0x4000, 0x4, false, false},
        {"shadow render", 0x4000, 0x8, false, false},
    };
    for (const Case& c : cases) {
        CombinerVariant* v = w.variant(u"", c.mat, 0, c.env);
        ASSERT_FALSE(v->failed) << c.name;
        const std::string& f = v->fragment;
        // Declared in every variant, because the lamp line adds vesk_windowGlow even when the
        // windows are off, as in the case without a diffuse map.
        EXPECT_EQ(occurrences(f, "vec3 vesk_windowGlow = vec3(0.0);"), 1u) << c.name;
        EXPECT_EQ(has(f, "vec3 vesk_windows(vec2 uv, vec3 albedo)"), c.windows) << c.name;
        EXPECT_EQ(has(f, "vesk_signs(v_texCoord.xy"), c.windows) << c.name;
        EXPECT_EQ(has(f, "vec3 vesk_lampLight()"), c.lamps) << c.name;
        EXPECT_EQ(has(f, "color.rgb += vesk_albedo"), c.lamps) << c.name;
        // Windows and lamps both read this uniform, so it must appear once when either is on, not
        // once for each, and not at all when both are off.
        EXPECT_EQ(occurrences(f, "uniform vec4 vesk_Night;"), c.windows || c.lamps ? 1u : 0u) << c.name;
    }
}

} // namespace
} // namespace vesk::engine
