// Template components as script source, and the engine's textual patches of five of the game's
// components (tree sway in world space, sandy sea floors, water reflections at night, and the
// night lights of the default shaders).
#include "core/log.h"
#include "core/text.h"
#include "engine/scene/shading/combiner.h"

#include <string_view>
#include <vector>

namespace vesk::engine {

namespace {

// ASCII letters, digits and underscore continue a variable name, so in "$size.x" the name stops at
// the dot and ".x" stays literal text.
bool isNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// The inside of a string literal holding the text line: "$name" leaves the literal and joins the
// variable with "+". Backslashes and double quotes are escaped, so that the GLSL written is the
// line as it stands (left unescaped, a backslash would turn into an escape and a quote would end
// the literal).
void appendTextLine(std::u16string& out, std::u16string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        const char16_t c = line[i];
        if (c == u'$') {
            std::size_t end = i + 1;
            while (end < line.size() && isNameChar(line[end])) ++end;
            // The "$" is part of the script variable's name and is kept: the line "vec4 c = $col;"
            // becomes vec4 c = " + $col + "; and the caller supplies the outer quotes.
            out += u"\" + ";
            out += line.substr(i, end - i);
            out += u" + \"";
            i = end;
            continue;
        }
        if (c == u'\\' || c == u'"') out += u'\\';
        out += c;
        ++i;
    }
}

// Writes one complete script statement per template line. The escaped "\\n" puts a backslash and
// an "n" into the script, so the line break appears when the script runs; a real line feed here
// would split the string literal.
void appendOutputCall(std::u16string& out, std::u16string_view method, std::u16string_view line) {
    out += u"this.";
    out += method;
    out += u"(\"";
    appendTextLine(out, line);
    out += u"\\n\");\n";
}

} // namespace

// Turns a template into script line by line: a line starting with "#" is script and is copied
// without the mark, and other non-empty lines become calls that output them. So "#if (a) {", "x =
// 1.0;", "#}" gives an if block around one this.output call. Blank lines vanish, and an empty text
// gives an empty script.
std::u16string templateToScript(std::u16string_view text) {
    std::u16string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = text.find(u'\n', start);
        std::u16string_view line = text.substr(start, lf == std::u16string_view::npos ? text.npos : lf - start);
        while (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        while (!line.empty() && line.front() >= 1 && line.front() <= 32) line.remove_prefix(1);
        // Has to be tested before the plain "#" case, which would also match and copy "once#..."
        // into the script as code. The 6 is the length of "#once#".
        if (line.starts_with(u"#once#")) {
            appendOutputCall(out, u"output_once", line.substr(6));
        } else if (line.starts_with(u"#")) {
            // Copied without escaping or "$" joining, since this is code already and "$name" is a
            // plain variable in it. A GLSL directive that starts with "#" would therefore land in
            // the script too.
            out += line.substr(1);
            out += u'\n';
        } else if (!line.empty()) {
            appendOutputCall(out, u"output", line);
        }
        // Checked after the line is handled, so a last line without a line feed is still
        // converted.
        if (lf == std::u16string_view::npos) break;
        start = lf + 1;
    }
    return out;
}

namespace {

// One step of a patch rule on the working copy; false when its anchor is missing.
enum class Step { InsertAfterLine, InsertBefore, Replace, Require, InsertAtLastBrace };

// One edit of a component's text. The anchor is matched exactly, spaces included, and its first
// occurrence counts; InsertAtLastBrace ignores it.
struct PatchStep {
    Step kind;
    std::u16string_view anchor;
    std::u16string_view text;  // a block of its own when empty and `block` is set
    // Wins over `text` whenever it is set. It returns a reference that applyStep views without
    // copying, so the string must outlive the step.
    const std::u16string& (*block)() = nullptr;
};

// Each step searches the text as the steps before it left it. A false return comes before any edit
// of that step, but earlier steps stay in `s`, so the caller must work on a copy.
bool applyStep(std::u16string& s, const PatchStep& step) {
    const std::u16string_view text = step.block ? std::u16string_view(step.block()) : step.text;
    if (step.kind == Step::InsertAtLastBrace) {
        const std::size_t at = s.rfind(u'}');
        if (at == std::u16string::npos) return false;
        s.insert(at, text);
        return true;
    }
    const std::size_t at = s.find(step.anchor);
    if (at == std::u16string::npos) return false;
    switch (step.kind) {
    case Step::Require: return true;
    case Step::InsertBefore: s.insert(at, text); return true;
    case Step::Replace: s.replace(at, step.anchor.size(), text); return true;
    case Step::InsertAfterLine: {
        // Searching from the anchor finds the end of its line, so an anchor may be just the start
        // of a line. When no line feed follows, the text goes to the very end.
        const std::size_t lf = s.find(u'\n', at);
        s.insert(lf == std::u16string::npos ? s.size() : lf + 1, text);
        return true;
    }
    // Handled above, before the anchor search; the case keeps the switch complete over the enum.
    case Step::InsertAtLastBrace: break;
    }
    return true;
}

// Steps run in the listed order and stand or fall together. The warning must contain "%s", because
// patchComponent replaces it at the position it finds.
struct PatchRule {
    std::u16string_view pathEnd;
    std::vector<PatchStep> steps;
    const char* warning;  // "%s" is the component's path
};

// Built once, on the first call. Several InsertBefore steps with the same anchor end up in listed
// order, since each lands directly before the anchor and so after the previous one: that is how
// the "#if ($veskNight) {" and "#}" lines enclose the sign block ahead of maps_input. The inserted
// text is template source, with "#" lines and "$" variables, so it has to go in before
// templateToScript runs.
const std::vector<PatchRule>& patchRules() {
    static const std::vector<PatchRule> rules = {
        {u"shaders/trees/alter.vertex",
         {{Step::Replace, u"float y = pos.y;// - gl_MultiTexCoord1.x;", u"float y = pos.y - gl_MultiTexCoord1.x;"}},
         "shader component %s: the tree wind line was not found, trees sway in division space"},
        {u"shaders/terrain/maps.fragment",
         {{Step::InsertAfterLine, u"    diffusemap = mix(diffusemap, seafloor, smoothstep(0.3, 0.7, seafloora));",
           u"    float veskSand = clamp(v_texCoord2.y - 1.0, 0.0, 1.0);\n"
           u"    diffusemap.rgb = mix(diffusemap.rgb, min(seafloor.rgb * vec3(1.7, 1.6, 1.3) + vec3(0.10, 0.09, "
           u"0.05), vec3(1.0)), veskSand);\n"}},
         "shader component %s: no anchor for the sand"},
        {u"shaders/water/water.fragment",
         {{Step::Require, u"color = mix(vec4(0.55, 0.55, 0.60, ", u""},
          {Step::InsertAfterLine, u"vec4 ref = textureCube(texture2, reflect(view, normal) * vieworient) * r;",
           u"  float veskSkyLight = clamp(dot(gl_Fog.color.rgb, vec3(0.3, 0.59, 0.11)) / 0.78, 0.04, 1.0);\n"
           u"  ref.rgb *= veskSkyLight;\n"},
          {Step::Replace, u"color = mix(vec4(0.55, 0.55, 0.60, ", u"color = mix(vec4(vec3(0.55, 0.55, 0.60) * veskSkyLight, "}},
         "shader component %s: no anchor for the night reflection"},
        {u"shaders/default/maps.fragment",
         {{Step::InsertBefore, u"void maps_input() {", u"", litWindowBlock},
          {Step::InsertBefore, u"void maps_input() {", u"#if ($veskNight) {\n"},
          {Step::InsertBefore, u"void maps_input() {", u"", signBlock},
          {Step::InsertBefore, u"void maps_input() {", u"#}\n"},
          {Step::InsertBefore, u"  geometry_input();",
           u"  #if ($veskNight) {\n  vec3 veskSignGlow = vec3(0.0);\n"
           u"  diffusemap.rgb = vesk_signs(v_texCoord.xy, diffusemap.rgb, veskSignGlow);\n"
           u"  vesk_windowGlow = vesk_windows(v_texCoord.xy, diffusemap.rgb) + veskSignGlow;\n  #}\n"}},
         "shader component %s: no anchor for the lit windows"},
        {u"shaders/default/color.fragment",
         {{Step::InsertAtLastBrace, u"",
           u"  #if ($veskLamp) {\n  color.rgb += vesk_albedo * vesk_lampLight() + vesk_windowGlow;\n  #}\n"},
          {Step::InsertAfterLine, u"void color_output() {",
           u"  #if ($veskLamp) {\n  vec3 vesk_albedo = color.rgb * diffusemap.rgb;\n  #}\n"},
          {Step::InsertBefore, u"void color_input() {", u"", lampBlock}},
         "shader component %s: no anchor for the night lights"},
    };
    return rules;
}

} // namespace

// Applies the rules whose path end matches, so any folder may precede
// "shaders/trees/alter.vertex". A path that matches none returns its text unchanged.
std::u16string patchComponent(const std::u16string& path, std::u16string text) {
    for (const PatchRule& rule : patchRules()) {
        if (!std::u16string_view(path).ends_with(rule.pathEnd)) continue;
        // The steps edit a copy, which replaces the text when all of them succeed. A half-applied
        // rule could use a variable whose declaration was not inserted, such as veskSkyLight in
        // the water component.
        std::u16string work = text;
        bool ok = true;
        for (const PatchStep& step : rule.steps)
            if (!(ok = applyStep(work, step))) break;
        if (ok) {
            text = std::move(work);
        } else {
            std::string message = rule.warning;
            message.replace(message.find("%s"), 2, utf16ToUtf8(path));
            logWrite(LogLevel::Warn, message);
        }
    }
    return text;
}

} // namespace vesk::engine
