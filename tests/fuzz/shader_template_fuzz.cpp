// Shader components on arbitrary file bytes: the first byte picks the component's path (one of
// the five that the engine patches, or a plain one), the rest is the file. The text is patched,
// turned into template script source and compiled as the engine does. A text without "#" and "$"
// has no script of its own: every line becomes an output call of a string literal, which must
// always compile, whatever quotes, backslashes or control characters the line holds.
#include "core/bytes.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/scene/shading/combiner.h"
#include "script/compiler.h"
#include "script/parser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const char16_t* const kPaths[] = {u"shaders/trees/alter.vertex", u"shaders/terrain/maps.fragment",
                                  u"shaders/water/water.fragment", u"shaders/default/maps.fragment",
                                  u"shaders/default/color.fragment", u"shaders/x/plain.glsl"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    vesk::logSetLevel(vesk::LogLevel::Error);  // the patch rules warn about every missing anchor
    const std::u16string path = kPaths[data[0] % (sizeof kPaths / sizeof kPaths[0])];
    const std::u16string text = vesk::decodeTextFile(vesk::ByteView(data + 1, size - 1));
    const std::u16string patched = vesk::engine::patchComponent(path, text);
    const std::u16string script = vesk::engine::templateToScript(patched);
    const std::string utf8 = vesk::utf16ToUtf8(script);
    const std::u16string source = vesk::decodeTextFile(vesk::asBytes(utf8));
    vesk::script::ParseResult parsed = vesk::script::parse(source);
    bool compiled = false;
    if (parsed.root) compiled = static_cast<bool>(vesk::script::compile(parsed.root.get(), u"fuzz.script").code);
    if (patched == text && text.find_first_of(u"#$") == std::u16string::npos && !compiled) {
        std::fprintf(stderr, "plain text lines did not compile: line %d: %s\n", parsed.line, parsed.error.c_str());
        std::abort();
    }
    return 0;
}
