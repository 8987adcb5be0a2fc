// Rewrites OpenGL GLSL 3.30 program texts so that glslang accepts them for Vulkan.
#include "render/gpu/vk/spirv.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace vesk::render::vk::spirv_detail {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One line-leading declaration `<keyword> <type> <declarator> ;`.
struct Declaration {
    size_t keywordAt = 0;  // where the keyword starts (the insertion point)
    std::string type;
    std::string name;      // without brackets
    int arraySize = 0;     // 0 when not an array
};

// Reads a declaration starting at the line beginning `lineStart` (to `lineEnd`). `allowArray`
// lets the declarator carry an array size in brackets.
bool readDeclaration(const std::string& text, size_t lineStart, size_t lineEnd, const char* keyword,
                     bool allowArray, Declaration& out) {
    // One cursor, i, moves left to right through the line, and the lambdas below advance it. A
    // mismatch returns false with `out` possibly half filled, so callers use `out` only after a
    // true result.
    size_t i = lineStart;
    while (i < lineEnd && isBlank(text[i])) ++i;
    const std::string key = keyword;
    if (text.compare(i, key.size(), key) != 0) return false;
    out.keywordAt = i;
    i += key.size();
    auto blanks = [&](bool required) {
        const size_t from = i;
        while (i < lineEnd && isBlank(text[i])) ++i;
        return !required || i > from;
    };
    auto word = [&](std::string& w) {
        const size_t from = i;
        while (i < lineEnd && isWordChar(text[i])) ++i;
        w.assign(text, from, i - from);
        return !w.empty();
    };
    // The blank required after the keyword keeps `int x;` from matching "in". A line that already
    // starts with `layout(` fails at the keyword check, so a declaration given a location by an
    // earlier pass is not given a second one.
    if (!blanks(true) || !word(out.type) || !blanks(true) || !word(out.name)) return false;
    out.arraySize = 0;
    if (allowArray && i < lineEnd && text[i] == '[') {
        const size_t close = text.find(']', i);
        if (close == std::string::npos || close >= lineEnd) return false;
        const std::string inside = text.substr(i + 1, close - i - 1);
        if (inside.find(',') != std::string::npos) return false;
        out.arraySize = std::atoi(inside.c_str());
        i = close + 1;
    }
    blanks(false);
    // Only blanks may stand between the declarator and the semicolon. `out vec3 a, b;` stops at
    // the comma and is refused, because one location prefix could not serve two names.
    return i < lineEnd && text[i] == ';';
}

// Calls fn(lineStart, lineEnd) for each line; fn returns the number of characters it inserted
// into the line so that the walk continues after it.
template <typename Fn>
void forEachLine(std::string& text, Fn fn) {
    size_t start = 0;
    // The size is read again on each turn because fn may lengthen the text.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Moves the line's end by what fn inserted. With a line at 0 to 10 and the 21-character
        // prefix `layout(location = 0) `, the newline moves to 31 and the next line starts at 32.
        end += fn(start, end);
        start = end + 1;
    }
}

std::string locationPrefix(int location) {
    return "layout(location = " + std::to_string(location) + ") ";
}

// Works in two passes: named bindings get their fixed locations first, then the inputs still
// without a prefix are numbered in text order. The first pass must finish before the second, which
// would otherwise number the named inputs too.
void bindInputs(std::string& vertex, const std::vector<std::pair<int, const char*>>& bindings) {
    int next = 8;
    for (const auto& binding : bindings) {
        const int location = binding.first;
        // Automatic locations start at 8 or just past the highest bound one, whichever is larger,
        // so they cannot collide with a binding. Bindings at 0 and 3 leave next at 8; bindings at
        // 0 and 9 make it 10. A binding counts here even if the shader does not declare its name.
        next = std::max(next, location + 1);
        const std::string wanted = binding.second ? binding.second : "";
        bool done = false;
        forEachLine(vertex, [&](size_t start, size_t end) -> size_t {
            Declaration d;
            if (done || !readDeclaration(vertex, start, end, "in", false, d) || d.name != wanted) return 0;
            const std::string prefix = locationPrefix(location);
            vertex.insert(d.keywordAt, prefix);
            done = true;
            return prefix.size();
        });
    }
    forEachLine(vertex, [&](size_t start, size_t end) -> size_t {
        Declaration d;
        if (!readDeclaration(vertex, start, end, "in", false, d)) return 0;
        const std::string prefix = locationPrefix(next++);
        vertex.insert(d.keywordAt, prefix);
        return prefix.size();
    });
}

// Counts the locations a varying takes up: one per matrix column, times the array length. `mat3
// m[2]` takes 6, `mat3x4` takes 3 and `vec4` takes 1.
int slotsOf(const Declaration& d) {
    int columns = 1;
    if (d.type.compare(0, 3, "mat") == 0) {
        const char c = d.type.size() > 3 ? d.type[3] : '\0';
        columns = (c >= '2' && c <= '4') ? c - '0' : 4;
    }
    return columns * std::max(1, d.arraySize);
}

// Vulkan links the stages by location, not by name, so the map gives both sides of a varying the
// same number. The vertex outputs are walked first and set the numbering; a fragment input with a
// name not seen there gets the next free location.
void placeVaryings(std::string& vertex, std::string& fragment) {
    std::map<std::string, int> locations;
    int counter = 0;
    auto place = [&](std::string& text, const Declaration& d) -> size_t {
        auto it = locations.find(d.name);
        if (it == locations.end()) {
            it = locations.emplace(d.name, counter).first;
            // Advances by the slots used so that a matrix does not overlap its successor: `vec3
            // n`, `mat3 t`, `vec2 uv` land at 0, 1 and 4.
            counter += slotsOf(d);
        }
        const std::string prefix = locationPrefix(it->second);
        text.insert(d.keywordAt, prefix);
        return prefix.size();
    };
    forEachLine(vertex, [&](size_t start, size_t end) -> size_t {
        Declaration d;
        if (!readDeclaration(vertex, start, end, "out", true, d)) return 0;
        return place(vertex, d);
    });
    bool firstOutput = true;
    forEachLine(fragment, [&](size_t start, size_t end) -> size_t {
        Declaration d;
        if (readDeclaration(fragment, start, end, "in", true, d)) return place(fragment, d);
        // Only the first fragment output is placed, at location 0; later ones keep their text as
        // written.
        if (!readDeclaration(fragment, start, end, "out", true, d) || !firstOutput) return 0;
        firstOutput = false;
        const std::string prefix = locationPrefix(0);
        fragment.insert(d.keywordAt, prefix);
        return prefix.size();
    });
}

void raiseVersion(std::string& text) {
    const std::string from = "#version 330 core";
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), "#version 460 core");
}

// Explicit locations on varyings are not core in GLSL 3.30, so the extension has to be enabled.
// The line goes directly below `#version`, which must stay the first directive. Without a
// `#version` line ended by a newline the text is left alone.
void addExtensionLine(std::string& text) {
    const size_t version = text.find("#version");
    if (version == std::string::npos) return;
    const size_t newline = text.find('\n', version);
    if (newline == std::string::npos) return;
    text.insert(newline + 1, "#extension GL_ARB_separate_shader_objects : enable\n");
}

// Finds `void main ( [void] )` with free blanks; returns the span it covers.
bool findMain(const std::string& text, size_t& begin, size_t& end) {
    for (size_t at = text.find("void"); at != std::string::npos; at = text.find("void", at + 1)) {
        size_t i = at + 4;
        auto blanks = [&] {
            const size_t from = i;
            while (i < text.size() && isBlank(text[i])) ++i;
            return i > from;
        };
        auto literal = [&](const char* s) {
            const std::string w = s;
            if (text.compare(i, w.size(), w) != 0) return false;
            i += w.size();
            return true;
        };
        // A failed step moves on to the next "void", so helpers are skipped: `void mainLight()`
        // passes "main" but fails at the parenthesis.
        if (!blanks() || !literal("main")) continue;
        blanks();
        if (!literal("(")) continue;
        blanks();
        if (literal("void")) blanks();
        if (!literal(")")) continue;
        begin = at;
        end = i;
        return true;
    }
    return false;
}

// OpenGL clip space has z from -w to w, Vulkan from 0 to w. The shader's own main is renamed and
// called from a new one, so the remap also runs when the original returns early.
void remapDepth(std::string& vertex) {
    size_t begin = 0, end = 0;
    if (!findMain(vertex, begin, end)) return;
    vertex.replace(begin, end - begin, "void vesk_vk_main()");
    // z = -w becomes 0, z = 0 becomes w/2 and z = w stays w.
    vertex += "\nvoid main() {\n  vesk_vk_main();\n  gl_Position.z = (gl_Position.z + gl_Position.w) * 0.5;\n}\n";
}

} // namespace

Texts rewriteTexts(const std::string& vertexText, const std::string& fragmentText,
                   const std::vector<std::pair<int, const char*>>& bindings) {
    Texts t{vertexText, fragmentText};
    bindInputs(t.vertex, bindings);
    // GL_EXT_ray_query is written against GLSL 4.60, so a fragment text that mentions it raises
    // the version of both stages together.
    if (t.fragment.find("GL_EXT_ray_query") != std::string::npos) {
        raiseVersion(t.vertex);
        raiseVersion(t.fragment);
    }
    placeVaryings(t.vertex, t.fragment);
    addExtensionLine(t.vertex);
    addExtensionLine(t.fragment);
    remapDepth(t.vertex);
    return t;
}

} // namespace vesk::render::vk::spirv_detail
