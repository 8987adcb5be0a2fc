// Writes the seed inputs of the fuzz targets: small valid (and a few nearly valid) files of each
// target's format, built by the tests' fixture builders, so that fuzzing starts past the first
// rejection and `make test` replays the read paths. Run from the test build:
//     build-test/tests/fuzz/fuzz_make_seeds tests/fuzz/seeds
// Each target's folder is replaced whole; the output is the same on every run.
#include "tests/support/bytecode_asm.h"
#include "tests/support/compile_cases.h"
#include "tests/support/dds_builder.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/overpass_builder.h"
#include "tests/support/font_builder.h"
#include "tests/support/game_folder.h"
#include "tests/support/game_tree.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/png_fixture.h"
#include "tests/support/png_reference.h"
#include "tests/support/script_source.h"
#include "tests/support/shader_family.h"
#include "tests/support/sim_sections_builder.h"
#include "tests/support/state_machine_file.h"
#include "tests/support/timeline_file_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_builder.h"
#include "tests/support/zlib_peer.h"

#include "core/text.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vesk::test::writeFile;

// Folder that receives one subfolder per target. main sets it before the first seed function runs,
// because the Target constructor reads it. Were it still empty, the target folders would be
// deleted and created relative to the current directory.
fs::path gRoot;

class Target {
public:
    // Clears the target's folder once, at construction, so that seeds dropped from the program do
    // not linger. A second Target of the same name in one run would delete what the first one
    // wrote, so a target's seeds all go through a single object.
    explicit Target(const char* name) : dir_(gRoot / name) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void add(const std::string& name, const std::string& bytes) {
        writeFile(dir_ / name, bytes);
        std::printf("%s (%zu bytes)\n", (dir_ / name).c_str(), bytes.size());
    }
    // Byte-vector form for the builders that return vectors. It copies into a string and goes
    // through the overload above, so both kinds are written and listed the same way.
    void add(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        add(name, std::string(bytes.begin(), bytes.end()));
    }

private:
    fs::path dir_;
};

// Writes each code unit low byte first and adds no byte order mark: U+00E9 becomes E9 00.
// Surrogates pass through as two units.
std::string utf16le(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// Repeatable noise from a linear congruential generator that wraps modulo 2^32. The top byte is
// taken because the low bits of such a generator repeat after very short periods. The same n and
// seed give the same bytes, which keeps the seeds identical from run to run.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> b(n);
    for (auto& v : b) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    return b;
}

// A gradient with some noise: the filters and the deflate matches both have work to do.
std::vector<std::uint8_t> picture(std::size_t rowBytes, std::size_t rows, std::uint32_t seed) {
    // The noise buffer is overwritten in place, and only the low three bits of each noise byte
    // survive on top of the gradient. Sums wrap at 256: byte 60 of row 0 is 300 plus noise, stored
    // as 44 plus noise.
    std::vector<std::uint8_t> b = pattern(rowBytes * rows, seed);
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < rowBytes; ++x) b[y * rowBytes + x] = static_cast<std::uint8_t>(x * 5 + y * 3 + (b[y * rowBytes + x] & 7));
    return b;
}

// Blanks are dropped before pairing, so they may stand anywhere between the digits. A pair that
// holds no hex number makes std::stoul throw.
std::vector<std::uint8_t> fromHex(const char* hex) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (const char* p = hex; *p; ++p)
        if (*p != ' ') digits += *p;
    // The bound i + 1 leaves out an unpaired last digit: "07 1" gives the single byte 07.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The two sentences are nearly equal and "tram 12 to Old Town" comes twice, so deflate finds
// matches both near and far. The archive and inflate seeds share this text.
const std::string kText =
    "The quick brown fox jumps over the lazy dog. The quick brown fox jumps over the lazy cat.\n"
    "line 2: tram 12 to Old Town, bus 34 to the depot; line 3: tram 12 to Old Town again.\n";

// The archives cover stored and deflated entries, an empty entry, and paths inside folders. Each
// is built by a chain of calls on a fresh GsArchive, so no entry carries over into the next seed.
void archiveSeeds() {
    using vesk::test::GsArchive;
    Target t("archive_fuzz");
    t.add("stored.gs", GsArchive().stored("a.txt", "hello").stored("dir/b.txt", kText).bytes());
    t.add("deflated.gs", GsArchive().deflated("scripts/init.script", kText + kText).stored("x", "").bytes());
    // Built in separate statements because the prefix, the mount path and the info text all go
    // into the same archive before bytes() is taken.
    GsArchive full;
    full.folderPrefix("metro/").mountPath("data/").deflated("t/one.bin", kText).stored("t/two.bin", "22");
    full.info("built by the seed generator");
    t.add("prefixes-and-info.gs", full.bytes());
    GsArchive first;
    // Set before any entry is added, so the whole archive is made with this layout.
    first.dataFirst = true;
    first.stored("a", "A").deflated("b", kText);
    t.add("data-first.gs", first.bytes());
    // The chain ends in corrupted(0) where the others end in bytes(). This is one of the nearly
    // valid seeds: its name and entry are as regular as the others, and the damage concerns entry
    // 0.
    t.add("corrupt-entry.gs", GsArchive().deflated("bad.txt", kText).corrupted(0));
}

// PNG files of every accepted shape, each row with another filter, and an interlaced one.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> pngFiles() {
    using vesk::test::PngSpec;
    // type is the PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. depth is
    // the number of bits per sample, so one rgb16 pixel takes 6 bytes and one rgba8 pixel takes 4.
    struct Shape { const char* name; std::uint8_t type, depth; };
    const Shape shapes[] = {{"rgba8", 6, 8}, {"rgb16", 2, 16}, {"grey8", 0, 8}, {"grey-alpha8", 4, 8}, {"palette8", 3, 8}};
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    for (const Shape& s : shapes) {
        PngSpec shape;
        shape.width = 9, shape.height = 7, shape.depth = s.depth, shape.colourType = s.type;
        // Colour type 3 needs a palette, here 40 entries of three bytes. The 20 transparency bytes
        // cover only the first 20 entries; PNG treats entries without one as opaque.
        if (s.type == 3) {
            shape.palette = pattern(3 * 40, 5);
            shape.trns = pattern(20, 6);
        }
        // Every filter type, one per row.
        const auto rows = picture(shape.width * vesk::test::pngPixelBytes(shape), shape.height, s.type * 17u + s.depth);
        // The numbers are PNG's filter types None, Sub, Up, Average and Paeth. Each shape has its
        // own noise seed, 6 * 17 + 8 = 110 for rgba8 and 2 * 17 + 16 = 50 for rgb16, so the
        // pictures differ in more than their layout.
        files.emplace_back(std::string(s.name) + ".png", vesk::test::buildFilteredPng(shape, rows, {0, 1, 2, 3, 4}));
    }
    // Stored blocks, as the program's own writer makes them.
    PngSpec stored;
    // Five pixels of four bytes make the row length of 20 that is passed to filterRows below.
    stored.width = 5, stored.height = 4;
    const auto rows = picture(5 * 4, 4, 3);
    // Rows are filtered first and compressed second, because a PNG's compressed stream holds the
    // filter bytes along with the pixels. Compression level 0 makes zlib emit stored blocks only.
    files.emplace_back("stored-blocks.png",
                       vesk::test::buildPngStream(stored, vesk::test::zlibPeerCompress(
                                                             vesk::test::filterRows(rows, 20, 4, {0}), 0)));
    // Here the row length is 24, six RGBA pixels of four bytes.
    files.emplace_back("libpng-rgba.png", vesk::test::encodePngRgba(6, 6, picture(24, 6, 11)));
    return files;
}

// Both targets read PNG files, so each file goes to both folders. The list is built once and the
// two Target objects live side by side through the loop.
void pngSeeds() {
    Target png("png_fuzz"), image("image_decode");
    for (const auto& [name, bytes] : pngFiles()) {
        png.add(name, bytes);
        image.add(name, bytes);
    }
}

void ddsSeeds() {
    using vesk::test::DdsShape;
    Target t("dds_fuzz");
    // The first byte is the number of levels to skip.
    auto withSkip = [](std::uint8_t skip, std::vector<std::uint8_t> dds) {
        // dds was taken by value, so the byte is inserted into the lambda's own copy.
        dds.insert(dds.begin(), skip);
        return dds;
    };
    DdsShape argb;
    // Four levels are the full chain for this size: 8x4, 4x2, 2x1 and 1x1. The same chain is
    // written twice, and with one level skipped the largest image left is 4x2.
    argb.width = 8, argb.height = 4, argb.mipCount = 4;
    t.add("argb-chain.dds", withSkip(0, vesk::test::buildDdsChain(argb)));
    t.add("argb-skip1.dds", withSkip(1, vesk::test::buildDdsChain(argb)));
    for (const char* fourCC : {"DXT1", "DXT3", "DXT5"}) {
        DdsShape s;
        // These formats store blocks of 4x4 pixels. The 8x8 level has four blocks and the second
        // level, 4x4, has exactly one.
        s.width = 8, s.height = 8, s.mipCount = 2, s.fourCC = fourCC;
        t.add(std::string(fourCC) + ".dds", withSkip(0, vesk::test::buildDdsChain(s)));
    }
    DdsShape rgb;
    // Three bytes per pixel and an alpha mask of zero: the pixels carry no alpha at all.
    rgb.width = 4, rgb.height = 4, rgb.bitsPerPixel = 24, rgb.alphaMask = 0;
    t.add("rgb24.dds", withSkip(0, vesk::test::buildDdsChain(rgb)));
    DdsShape cube;
    cube.width = 4, cube.height = 4, cube.mipCount = 1, cube.cube = true;
    t.add("cube.dds", withSkip(0, vesk::test::buildDdsChain(cube)));
}

void inflateSeeds() {
    using vesk::test::zlibPeerCompress;
    // Window bits of -15 ask zlib for raw deflate data, without the zlib header and checksum.
    Target t("inflate_fuzz");
    const std::vector<std::uint8_t> text(kText.begin(), kText.end());
    t.add("dynamic.raw", zlibPeerCompress(text, 6, 0, -15));
    // Z_FIXED keeps zlib from using dynamic Huffman codes, whatever the text would gain from them.
    t.add("fixed.raw", zlibPeerCompress(text, 6, Z_FIXED, -15));
    // Level 0 does not compress: the text is carried in stored blocks.
    t.add("stored.raw", zlibPeerCompress(text, 0, 0, -15));
    // Z_RLE allows matches at distance 1 only, so each copy overlaps its own output. A match
    // covers at most 258 bytes: one literal and matches of 258, 258 and 83 make up the 600.
    t.add("rle.raw", zlibPeerCompress(std::vector<std::uint8_t>(600, 'z'), 9, Z_RLE, -15));
    // Noise offers next to no matches, the opposite case to the run above.
    t.add("noise.raw", zlibPeerCompress(pattern(700, 9), 9, 0, -15));
}

void stateMachineSeeds() {
    using vesk::test::MachineFileBuilder;
    using vesk::test::MachineTransitionSpec;
    Target t("state_machine_fuzz");
    {
        MachineFileBuilder b;
        // state() returns the value by which transitions name the state, so the states have to be
        // added first.
        const auto idle = b.state("idle"), open = b.state("doors open", 0, 2.5f), gone = b.state("departed");
        b.transition({"arrive", idle, open, 1});
        // The only transition here with an empty name, and the only one that fills the two lists.
        // The named ones lead from idle through open and gone back to idle.
        b.transition({"", open, gone, 2, 0, {"ready"}, {"closeDoors"}});
        b.transition({"timeout", open, gone, 3});
        b.transition({"reset", gone, idle, 4});
        t.add("three-states.sm", b.bytes());
    }
    {
        // Records over two chunks, an automatic cycle and an unknown record.
        MachineFileBuilder b;
        // The variable c holds the state named "b".
        const auto a = b.state("a"), c = b.state("b", 1);
        // Called after the states and before the transitions, so the transitions in the second
        // chunk refer to states recorded in the first.
        b.nextChunk();
        b.transition({"", a, c, 1});
        b.transition({"", c, a, 2});
        // 0xFFFF stands where the others give a source state, and it is not a value that state()
        // returned here.
        b.transition({"go", 0xFFFF, a, 3});
        b.rawRecord(0x7777, "unknown");
        t.add("cycle-two-chunks.sm", b.bytes());
    }
}

// Returns a string, not a vector, so that the result can be appended directly to a target's header
// bytes.
std::string hexBytecode(const char* hex) {
    const std::vector<std::uint8_t> b = fromHex(hex);
    return std::string(b.begin(), b.end());
}

void scriptSeeds() {
    using vesk::test::SourceEncoding;
    // One pass over the compile cases feeds all three targets. The vm header below is made with an
    // explicit length of 4, because its second byte is zero and would otherwise end the string.
    Target parse("parse_fuzz"), compile("compile_fuzz"), vm("vm_bytecode_fuzz");
    const SourceEncoding encodings[] = {SourceEncoding::Bytes, SourceEncoding::Utf8Bom, SourceEncoding::Utf16LeBom};
    int n = 0;
    for (const auto& c : vesk::test::kCompileCases) {
        const std::string source = vesk::utf16ToUtf8(c.source);
        // An empty source is skipped before n is raised, so n counts only the cases written.
        if (source.empty()) continue;
        // The encodings take turns: the first case is plain bytes, the second UTF-8 with a byte
        // order mark, the third UTF-16, the fourth plain bytes again. The parse and compile
        // targets get the same file.
        const std::string file = vesk::test::encodeScriptSource(source, encodings[n % 3]);
        parse.add(std::string(c.name) + ".script", file);
        compile.add(std::string(c.name) + ".script", file);
        // The unit's bytecode behind the target's four header bytes: seven strings, function f at
        // offset 0 with one parameter and four locals, eight top-level locals.
        vm.add(std::string(c.name) + ".bin", std::string("\x07\x00\x41\x08", 4) + hexBytecode(c.bytecode));
        ++n;
    }
    // Failing sources have no bytecode to offer, so the vm target gets nothing from them.
    for (const auto& c : vesk::test::kCompileErrorCases) {
        const std::string file = vesk::test::encodeScriptSource(vesk::utf16ToUtf8(c.source), SourceEncoding::Bytes);
        parse.add(std::string(c.name) + ".script", file);
        compile.add(std::string(c.name) + ".script", file);
    }
    // fib(12) through the target's function f (ref 0) and a call of its native (ref 1).
    vesk::test::BytecodeAsm a;
    // The order of these two calls fixes the numbers: f is ref 0 and native is ref 1, as the
    // target expects them.
    a.ref(u"f");
    a.ref(u"native");
    // The function body sits at the front of the code, and the top level has to jump over it. The
    // jump's target is open until bind(skip) further down.
    const std::uint32_t skip = a.jumpForward(vesk::script::Cmd::Jump);
    // Offset of f's first instruction, right behind the jump. The header gives it a single byte,
    // so it must stay below 256.
    const std::uint32_t entry = a.here();
    // f returns n itself when n is below 2; otherwise the conditional jump goes on to the
    // recursive part.
    a.loadLocal(0).pushInt(2).binary(vesk::script::Op::Lt);
    const std::uint32_t j = a.jumpForward(vesk::script::Cmd::JumpIfFalse);
    a.loadLocal(0).op(vesk::script::Cmd::Return);
    a.bind(j);
    // The callee is pushed before its argument. The result of f(n - 1) waits on the stack while
    // f(n - 2) runs, then Add joins the two.
    a.pushFunction(u"f").loadLocal(0).pushInt(1).binary(vesk::script::Op::Sub).call(1);
    a.pushFunction(u"f").loadLocal(0).pushInt(2).binary(vesk::script::Op::Sub).call(1);
    a.binary(vesk::script::Op::Add).op(vesk::script::Cmd::Return);
    a.bind(skip);
    // With f(0) = 0 and f(1) = 1, f(12) is 144. It is kept in top-level local 0, and the native is
    // then called with 144 * 1.5 = 216.
    a.pushFunction(u"f").pushInt(12).call(1).storeLocal(0);
    a.pushFunction(u"native").loadLocal(0).pushFloat(1.5f).binary(vesk::script::Op::Mul).call(1);
    a.op(vesk::script::Cmd::EndBody);
    const auto& code = a.code->bytecode;
    // Header in the layout used above: two strings, f at entry, 0x11 for one parameter and one
    // local, and two top-level locals.
    vm.add("fib.bin", std::string{'\x02', static_cast<char>(entry), '\x11', '\x02'} + std::string(code.begin(), code.end()));
    // The same as member calls `this.f(n)` (string 5 of seven is "f"), and f read as a value.
    vesk::test::BytecodeAsm m;
    m.ref(u"f");
    m.ref(u"native");
    // Appends the member lookup that replaces pushFunction(u"f"): push this, then GetMember with
    // the string index 5 as a 32-bit operand. It captures m by reference, so the instructions land
    // in the same code at the point of the call.
    const auto thisF = [&m] { m.op(vesk::script::Cmd::PushThis).op(vesk::script::Cmd::GetMember).u32(5); };
    const std::uint32_t mskip = m.jumpForward(vesk::script::Cmd::Jump);
    const std::uint32_t mentry = m.here();
    m.loadLocal(0).pushInt(2).binary(vesk::script::Op::Lt);
    const std::uint32_t mj = m.jumpForward(vesk::script::Cmd::JumpIfFalse);
    m.loadLocal(0).op(vesk::script::Cmd::Return);
    m.bind(mj);
    // The lookup comes before the argument, as the callee must lie beneath it on the stack.
    thisF();
    m.loadLocal(0).pushInt(1).binary(vesk::script::Op::Sub).call(1);
    thisF();
    m.loadLocal(0).pushInt(2).binary(vesk::script::Op::Sub).call(1);
    m.binary(vesk::script::Op::Add).op(vesk::script::Cmd::Return);
    m.bind(mskip);
    thisF();
    // f(10) is 55 and goes to local 0.
    m.pushInt(10).call(1).storeLocal(0);
    // The member is read without being called, and the function value itself is kept in local 1.
    thisF();
    m.storeLocal(1).op(vesk::script::Cmd::Pop);
    // Calls the function through local 1: f(9) is 34, and 34 + 55 = 89 replaces the value in local
    // 0 that the native then receives.
    m.loadLocal(1).pushInt(9).call(1).loadLocal(0).binary(vesk::script::Op::Add).storeLocal(0);
    m.pushFunction(u"native").loadLocal(0).call(1);
    m.op(vesk::script::Cmd::EndBody);
    // The header announces seven strings here, not two, since GetMember refers to string 5. Both
    // top-level locals are in use.
    const auto& mcode = m.code->bytecode;
    vm.add("member-fib.bin",
           std::string{'\x07', static_cast<char>(mentry), '\x11', '\x02'} + std::string(mcode.begin(), mcode.end()));
}

void textSeeds() {
    {
        Target t("format_pattern_fuzz");
        int n = 0;
        // The patterns cover a doubled percent sign, width and precision digits, placeholders out
        // of order with a gap (0, 3, 1), letters after a percent sign, and a lone percent sign at
        // the very end.
        for (const char16_t* s : {u"%0 and %1, %2%%", u"%05.2x|%-8s|%9|%x", u"tram %0 to %3 at %1", u"\u00e9t\u00e9 %2 %"})
            t.add("pattern-" + std::to_string(++n) + ".txt", utf16le(s));
    }
    {
        Target t("script_value_text");
        int n = 0;
        // A number with a leading blank and trailing letters, an exponent, a hex number, a word,
        // and quoted text followed by a backslash and the letter n as two separate characters.
        for (const char16_t* s : {u" 42xyz", u"-1.5e3", u"0x1F", u"true", u"\"quoted\"\\n\u00e9"})
            t.add("text-" + std::to_string(++n) + ".txt", utf16le(s));
    }
    {
        Target t("variable_export_fuzz");
        t.add("scalars.txt", "$i = 42;\n$f = -1.500;\n$s = \"tram \\\"12\\\"\";\n$b = true;\n$n = null;\n");
        // Containers inside containers: a map as the only element of an array that is itself a map
        // value, and that inner map is empty.
        t.add("nested.txt", "$a = [1, [2, 3], \"x\"];\n$m = map[\"k\", 1, 2, [map[]]];\n$v = vector(1, 2, 3);\n");
        // The line ends while the array is still open, and there is no semicolon.
        t.add("bad-line.txt", "$a = [1, 2\n");
    }
    {
        Target t("mod_settings_fuzz");
        // Starts with the three bytes of a UTF-8 byte order mark, which a reader meets before the
        // opening brace.
        t.add("mods.json", "\xEF\xBB\xBF{\"enabled\": [\"trams\", \"night\"], \"order\": {\"a\": 1, \"b\": [true, null, 2.5e3]}}\n");
        // The comma after the last member is not allowed by strict JSON.
        t.add("mod.json", "{\n  \"name\": \"Night lights\",\n  \"version\": \"1.2\",\n  \"paths\": [\"data/\", \"metro/\"],\n}\n");
        t.add("broken.json", "{\"enabled\": [\"a\",\n");
    }
    {
        Target t("import_records_fuzz");
        // Fields are separated by tabs. The first two lines have seven fields, and names may
        // contain blanks; the third breaks off after three.
        t.add("log.txt", "save\ts\t120\t00000000deadbeef\ts\t120\t00000000deadbeef\n"
                         "map\tcity one\t4096\t0123456789abcdef\tcity one (Tmr)\t4096\t0123456789abcdef\n"
                         "map\tshort\t1\n");
    }
    {
        Target t("store_files");
        vesk::test::TempDir home;
        // The helper writes into a folder, not into a string, so the seed is read back from
        // whatever file the walk finds beneath it. The list holds a Unix path, a Windows path with
        // doubled backslashes and an empty path.
        vesk::test::writeLibraryList(home.path(), {"/games/one", "D:\\\\Games\\\\Two", ""});
        for (const auto& e : fs::recursive_directory_iterator(home.path()))
            if (e.is_regular_file()) t.add("library.vdf", vesk::test::readFile(e.path()));
        vesk::test::TempDir library;
        vesk::test::writeAppManifest(library.path(), "Tramora Game");
        for (const auto& e : fs::recursive_directory_iterator(library.path()))
            if (e.is_regular_file()) t.add("manifest.acf", vesk::test::readFile(e.path()));
    }
}

void mapSeeds() {
    using vesk::test::gridChunk;
    {
        // The target wraps its input: byte 0 even, then width, height and base height, the terrain
        // cells and the payload of the item section.
        Target t("grid_file_fuzz");
        std::string terrain;
        // Twelve cells of two 16-bit words, 48 bytes in all. The first word climbs from 0 to 176
        // in steps of 16, and the second runs through 0, 1, 2.
        for (int i = 0; i < 4 * 3; ++i) {
            vesk::test::putLe16(terrain, static_cast<std::uint16_t>(i * 16));
            vesk::test::putLe16(terrain, static_cast<std::uint16_t>(i % 3));
        }
        // The first item uses template 0, "tree", and the second template 1, "house".
        const std::string items = vesk::test::gridItemSection(
            {"tree", "house"}, {{.templateIndex = 0, .x = 1, .z = 2}, {.templateIndex = 1, .rotation = 2, .x = 3, .link = 1}},
            {"oak", "depot"});
        // The target supplies the 8-byte chunk head itself, so substr(8) takes it off the built
        // section. The header gives width 4, height 3 and base height 32, in line with the twelve
        // cells above. The brace list keeps the leading zero byte, which would end a string
        // literal.
        t.add("wrapped-4x3.bin", std::string{'\x00', '\x04', '\x03', '\x20'} + terrain + items.substr(8));
    }
    {
        // Byte 0 even: the rest are the records of one day.
        Target t("timeline_file_fuzz");
        const std::string placed = gridChunk(0x07081040, vesk::test::timelineSnapshot("tree", 1, 0, 2, 0, 0));
        const std::string moved = gridChunk(0x07081040, vesk::test::timelineSnapshot("house", 5, -3, 7, 2, 1));
        // The explicit length of 8 keeps the four zero bytes after the text. The byte E9 is a
        // Latin-1 letter and is not valid UTF-8 in this place.
        const std::string old = gridChunk(0x07081070, vesk::test::timelineSnapshot("oak", 3, 0, 0, 0, 0) + std::string("Caf\xE9\0\0\0\0", 8));
        const std::string water = gridChunk(0x07081060, std::string("\7\0\0\0\2\1\1\0", 8));
        t.add("day-records.bin", '\x00' + placed + moved + old);
        // The group's payload is itself two whole records, so the reader has to descend a level to
        // reach them.
        t.add("group.bin", '\x00' + vesk::test::timelineGroup("road", placed + water));
    }
    {
        // Byte 0 picks the decoder: 0 curve section, 1 curve action, 2 building section, 3 building
        // record; the rest is its input (a section without its 8-byte chunk head).
        Target t("curve_sections_fuzz");
        // Sets nearly every kind of field, with two stops at positions 6 and 18, both below the
        // end coordinate of 24. One has a design, the other the side value 0xFF.
        vesk::test::GridCurveRecord road;
        road.endPoint[0] = 24;
        road.startHandle = road.endHandle = 8;
        road.flags = 37;
        road.kindWord = 0x0102;
        road.stops = {{.position = 6, .side = 1, .type = 1, .design = 2}, {.position = 18, .side = 0xFF}};
        road.name = "Linden Avenue";
        // Keeps the defaults except for an end on the other horizontal axis, with the end
        // direction turned to (0, 1) to go with it. It has no stops and no name.
        vesk::test::GridCurveRecord plain;
        plain.endPoint[2] = 12;
        plain.endDir[0] = 0;
        plain.endDir[1] = 1;
        t.add("curve-section.bin", '\x00' + vesk::test::gridCurveSection({road, plain}).substr(8));
        t.add("curve-section-stops-only.bin", '\x00' + vesk::test::gridCurveSection({road, plain}, 0x80000002u).substr(8));
        // The first byte picks the decoder and the second already belongs to the action. The inner
        // parentheses are needed: without them the two characters would be added as integers
        // before the string is reached.
        t.add("curve-action.bin", '\x01' + ('\x01' + vesk::test::gridCurveRecord(road)));
        vesk::test::GridBuildingRecord hall;
        hall.base = 1.5f;
        // A rectangle of 8 by 6. The first passage crosses it lengthwise at -7, the second
        // crosswise at -6, so the two meet in the middle at (-6, -7).
        hall.corners = {{-10, -10}, {-2, -10}, {-2, -4}, {-10, -4}};
        hall.passages = {{-10, -7, -2, -7, 1.5f, 1.5f, 5.0f}, {-6, -10, -6, -4, 1.0f, 1.5f, 4.5f}};
        vesk::test::GridBuildingRecord house;
        house.kind = 1;
        house.type = 1;
        // Three corners, the fewest that enclose an area.
        house.corners = {{3, 3}, {9, 3}, {9, 8}};
        t.add("building-section.bin", '\x02' + vesk::test::gridBuildingSection({hall, house}).substr(8));
        t.add("building-record.bin", '\x03' + vesk::test::gridBuildingRecord(hall));
    }
    {
        // One building record: a hall with two passages, a pitched house, an L-shaped type 8 with a
        // front, a store and a castle.
        Target t("building_mesh_fuzz");
        vesk::test::GridBuildingRecord hall;
        hall.base = 1.5f;
        hall.corners = {{-10, -10}, {-2, -10}, {-2, -4}, {-10, -4}};
        hall.passages = {{-10, -7, -2, -7, 1.5f, 1.5f, 5.0f}, {-6, -10, -6, -4, 1.0f, 1.5f, 4.5f}};
        // This target takes the bare record, with no selector byte in front.
        t.add("hall-passages.bin", vesk::test::gridBuildingRecord(hall));
        vesk::test::GridBuildingRecord house;
        house.kind = 1;
        house.type = 1;
        house.corners = {{3, 3}, {13, 3}, {13, 9}, {3, 9}};
        t.add("pitched-house.bin", vesk::test::gridBuildingRecord(house));
        vesk::test::GridBuildingRecord ell;
        ell.type = 9;
        ell.height = 14;
        ell.frontZ = -1;
        // An outline of six corners with an inward one at (8, 8), so it is not convex.
        ell.corners = {{0, 0}, {20, 0}, {20, 8}, {8, 8}, {8, 18}, {0, 18}};
        t.add("ell-front.bin", vesk::test::gridBuildingRecord(ell));
        // Copied after the house has its corners, so the store stands on the same 10 by 6
        // rectangle and differs in type, kind and height.
        vesk::test::GridBuildingRecord store = house;
        store.type = 4;
        store.kind = 0;
        store.height = 12;
        t.add("store.bin", vesk::test::gridBuildingRecord(store));
        // Takes over the L-shaped outline and frontZ = -1 from ell. With frontX = 1 added, its
        // front points diagonally.
        vesk::test::GridBuildingRecord castle = ell;
        castle.type = 6;
        castle.frontX = 1;
        t.add("castle.bin", vesk::test::gridBuildingRecord(castle));
    }
}

void fontAndSoundSeeds() {
    {
        // Byte 0 picks no magic for both files (the builders write it); byte 1 puts the split
        // where the first file ends (the second is a variant merged in).
        Target t("font_fuzz");
        auto pair = [](const std::vector<std::uint8_t>& base, const std::vector<std::uint8_t>& variant) {
            const std::size_t size = 2 + base.size() + variant.size();
            int d = 255;
            // Finds the smallest d whose split is not before the end of the first file. With 100
            // bytes in each file size is 202 and the split must reach 102: 128 gives 101, 129
            // gives 102, so d is 129. With an empty variant only 255 reaches the end.
            for (int k = 0; k <= 255; ++k)
                if (1 + (size - 1) * static_cast<std::size_t>(k) / 255 >= 2 + base.size()) {
                    d = k;
                    break;
                }
            std::string out{'\x00', static_cast<char>(d)};
            out.append(base.begin(), base.end());
            out.append(variant.begin(), variant.end());
            return out;
        };
        const auto game = vesk::test::GameFontFile().floatGlyphs(vesk::test::gridTable(0.05f, 0.06f)).bytes();
        vesk::test::BmFontFile bm;
        bm.info().common(16, 128, 128).pages({"page0.dds"});
        // The third glyph, 0xE9, lies outside ASCII. All the rectangles fit the 128 by 128 page
        // declared above.
        bm.chars({{.id = 'A', .x = 1, .y = 2, .width = 8, .height = 12, .xadvance = 9},
                  {.id = 'b', .x = 10, .y = 2, .width = 7, .height = 12, .xoffset = 1, .xadvance = 8},
                  {.id = 0xE9, .x = 20, .width = 7, .height = 12, .xadvance = 8}});
        t.add("game-font.bin", pair(game, {}));
        t.add("bmfont.bin", pair(bm.bytes(), {}));
        // The only seed with a second file: the bitmap font follows as the variant. The first file
        // uses fixed glyphs, where the seed above it uses float ones.
        t.add("game-font-and-bmfont.bin", pair(vesk::test::GameFontFile().fixedGlyphs(vesk::test::gridTable(0.1f, 0.1f)).bytes(), bm.bytes()));
    }
    {
        Target t("clip_fuzz");
        vesk::test::WavPcm16 mono;
        // A sawtooth with a period of 16 samples, four periods long. Values run from -16000 to
        // 14000 and fit 16 bits.
        for (int i = 0; i < 64; ++i) mono.samples.push_back(static_cast<std::int16_t>((i % 16 - 8) * 2000));
        t.add("mono.wav", vesk::test::buildWav(mono));
        vesk::test::WavPcm16 stereo;
        stereo.channels = 2, stereo.sampleRate = 22050;
        // 48 samples make 24 frames of two channels. The ramp runs from -14000 to 14200, also
        // within 16 bits.
        for (int i = 0; i < 48; ++i) stereo.samples.push_back(static_cast<std::int16_t>(i * 600 - 14000));
        t.add("stereo.wav", vesk::test::buildWav(stereo));
    }
}

void modelSeeds() {
    namespace t = vesk::test;
    // Object, skeleton and animation come from one fixture and are shared out among three targets
    // below.
    const t::SkinnedFixture skin = t::twoBoneFixture(1.0f);
    t::MaterialRecord mat;
    mat.name = "paint";
    mat.reflection = 1;
    mat.opacity = 200;
    // The texture names take different forms: a "~/" prefix, a bare file name, a leading slash,
    // and an empty name.
    mat.textures = {{0x02013110, "~/textures/a.dds", 0, 1}, {0x02013130, "specular.dds"},
                    {0x02013120, "/n.dds", 1, 1}, {0x02013140, ""}, {0x02013150, "ao.dds"}};
    const t::ModelBytes materialBytes = t::materialFile(mat);
    {
        Target m("material_file_fuzz");
        m.add("textures.material", materialBytes);
        t::MaterialRecord plain;
        plain.name = "plain";
        m.add("plain.material", t::materialFile(plain));
    }
    {
        Target o("object_file_fuzz");
        auto withTail = [](t::ModelBytes model, const t::ModelBytes& material) {
            // The material's length goes in front as two bytes, low byte first: 300 would be 2C
            // 01. The material must therefore stay below 65536 bytes. An empty one gives 00 00 and
            // the file ends with the model.
            t::ModelBytes b{std::uint8_t(material.size()), std::uint8_t(material.size() >> 8)};
            b.insert(b.end(), model.begin(), model.end());
            b.insert(b.end(), material.begin(), material.end());
            return b;
        };
        o.add("skinned.bin", withTail(skin.object, {}));
        t::ModelObject full;
        for (int i = 0; i < 4; ++i) {
            t::ModelVertex v;
            // The two bits of i give the corners of a unit square: (0,0), (1,0), (0,1), (1,1). The
            // texture coordinates repeat them.
            v.pos[0] = float(i & 1);
            v.pos[1] = float(i >> 1);
            v.uv[0] = v.pos[0];
            v.uv[1] = v.pos[1];
            full.mesh.vertices.push_back(v);
        }
        // Two triangles that share the edge between vertices 1 and 2 and wind the same way.
        full.mesh.indices = {0, 1, 2, 2, 1, 3};
        // Two numbers per vertex, in vertex order, so its length must be twice the number of
        // vertices.
        full.mesh.uv1 = {0, 0, 1, 0, 0, 1, 1, 1};
        t::MaterialRecord part = mat;
        part.options = 0x04;
        // These counts repeat the mesh's 4 vertices and 6 indices and have to change along with
        // them.
        part.counts[1] = 4;
        part.counts[3] = 6;
        full.mesh.parts = {part};
        full.hasSecondMesh = true;
        // Copied only after the parts are set, so the second mesh has the same part as the first.
        full.secondMesh = full.mesh;
        full.points = {{"door", {1, 2, 3, 4, 5, 6, 7}}};
        o.add("full.bin", withTail(t::objectFile(full), materialBytes));
    }
    {
        Target s("skeleton_file_fuzz");
        s.add("two-bones.skeleton", skin.skeleton);
    }
    {
        Target a("animation_file_fuzz");
        a.add("two-tracks.animation", skin.animation);
    }
}

} // namespace

// Components of the synthetic shader family, each behind the byte that picks its patched path
// (0 tree, 1 terrain, 2 water, 3 default maps, 4 default colour, 5 none).
void shaderTemplateSeeds() {
    // The family is generated once and each pick takes one of its files by path.
    const vesk::test::ShaderFiles family = vesk::test::shaderFamily();
    Target t("shader_template_fuzz");
    const std::pair<char, const char*> picks[] = {
        {0, "shaders/trees/alter.vertex"},   {1, "shaders/terrain/maps.fragment"},
        {2, "shaders/water/water.fragment"}, {3, "shaders/default/maps.fragment"},
        {4, "shaders/default/color.fragment"}, {5, "shaders/default/default.vertex"},
    };
    int n = 0;
    // pick is a character with the value 0 to 5, not a digit, and adding it to the string puts
    // that one byte in front.
    for (const auto& [pick, path] : picks) t.add("component" + std::to_string(n++) + ".bin", pick + family.at(path));
    // The literal is split after the selector byte on purpose: in one piece the hex escape would
    // swallow the letter a and become the byte 5A. The text mixes quotes, a backslash, both kinds
    // of line end and a backslash right before a line end.
    t.add("quotes.bin", std::string("\x05") + "a \"b\" \\n\r\n\tc\\\n");
}

// Saved simulation sections: a consist with a route, a parked car with a run-time node, a line,
// and hostile forms (a code count of 2^31, a record length past its section, a size word past
// the end of the file).
void simSectionSeeds() {
    using namespace vesk::test;
    Target t("sim_sections_fuzz");
    SimAgentRecord head, tail, parked;
    // Agents refer to each other by position counted from 1: head names the second record as its
    // next, and tail names the first as its head.
    head.next = 2;
    head.firstKey = 256;
    head.steps = 10;
    head.path = {10, 2, 0, 0, {0xF9}};
    tail.head = 1;
    tail.firstKey = 257;
    tail.ids = {258, 259};
    parked.steps = -1;
    parked.firstKey = 0x80000000u;
    parked.nodes = {SimInlineNode{}};
    // The count of 3 covers the agent records only; the list of 32-bit numbers follows them as a
    // record of another kind.
    const std::string agents = simAgentsSection({"car", "bus"}, 3, {simAgentRecord(head), simAgentRecord(tail), simAgentRecord(parked),
                                                                   simU32List(0x07040300, {1})});
    SimLineRecord line;
    line.stops = {SimStopRecord{1, 0, 2, 3, 0}};
    SimVehicleRecord v;
    // Agent 1 is the head of the consist above, so the line's vehicle refers to an agent this file
    // contains.
    v.agent = 1;
    v.units = {{1, 0}};
    line.vehicles = {v};
    t.add("sections.grid", simMapFile(2, {agents, simLinesSection({"bus"}, {line}, 1)}));
    // Copied from the valid head, so that only the step count and the path are extreme. The path
    // announces 2^31 codes and supplies one.
    SimAgentRecord hostile = head;
    hostile.steps = 0x7FFFFFFF;
    hostile.path = {0x7FFFFFFF, 0x80000000u, 0, 0, {0x11111111u}};
    t.add("huge-code-count.grid", simMapFile(2, {simAgentsSection({"car"}, 1, {simAgentRecord(hostile)})}));
    std::string cut = simAgentRecord(head);
    // Bytes 4 to 7 hold the record's size, low byte first. It becomes 0xFFFFFFF0, which would read
    // as -16 if taken as signed.
    cut[4] = '\xF0';
    cut[5] = cut[6] = cut[7] = '\xFF';
    t.add("record-past-section.grid", simMapFile(2, {simAgentsSection({"car"}, 1, {cut})}));
    std::string past = simMapFile(2, {agents});
    // Only three of the four size bytes change, which already makes the size at least 0xFFFFFF,
    // about 16 million, in a far smaller file.
    past[4] = past[5] = past[6] = '\xFF';
    t.add("size-past-end.grid", past);
}

// Answers as the geocoder and the Overpass servers send them, and the reader's lenient forms.
// The map-data answers are the applier's seeds too, with answers the import once took badly.
void osmJsonSeeds() {
    Target reader("osm_json_fuzz");
    Target applier("osm_apply_fuzz");
    // Sends an answer to the reader's folder and, once mapData is on, to the applier's as well.
    // The first five seeds are written with it off, as they test the JSON reading alone. It holds
    // references, so both targets must outlive it.
    struct Both {
        Target& reader;
        Target& applier;
        bool mapData = false;
        void add(const std::string& name, const std::string& bytes) {
            reader.add(name, bytes);
            if (mapData) applier.add(name, bytes);
        }
    } t{reader, applier};
    // One latitude is a number and the next a string, and the answer ends with a remark about a
    // timeout beside its data.
    t.add("overpass.json",
          R"({"version":0.6,"elements":[{"type":"way","id":1,"tags":{"highway":"residential","name":"A\u00e9"},)"
          R"("geometry":[{"lat":52.5,"lon":13.4},{"lat":"52.51","lon":13.41}]}],"remark":"runtime error: Query timed out"})");
    t.add("geocoder.json",
          R"([{"display_name":"Berlin","lat":"52.52","lon":"13.405","boundingbox":["52.3","52.7","13.0","13.8"]}])");
    // Holds a trailing comma, a missing colon, a surrogate pair followed by an unpaired half, a
    // literal cut short, and several values at the top level.
    t.add("lenient.json", R"([1, 2,] {"a" 1} "\ud83d\ude00\ud83dx" tru)");
    t.add("number.json", "123");
    // Inside the nesting stand forms that C's strtod accepts and JSON does not, such as 0x1p3 for
    // 8.
    t.add("deep.json", R"([[[[[[[[[[{"a":[-inf,0x1p3,+5,nan(1)]}]]]]]]]]]])");

    // One map-data answer per family of classification rules, in the fuzz target's grid.
    t.mapData = true;
    using Pts = std::vector<vesk::engine::OsmPoint>;
    // A closed ring, its first point repeated at the end. The line below it stays open, so the
    // same tags can be tried on an area and on a path.
    const Pts square{{10, 10}, {30, 10}, {30, 30}, {10, 30}, {10, 10}};
    const Pts line{{5, 40}, {30, 41}, {60, 44}};
    // Starts a new answer on every call, so elements do not carry over and each seed can number
    // them from 1.
    const auto answer = [] { return vesk::test::OverpassAnswer(vesk::test::osmFuzzSeedGrid()); };
    // The relation's outer ring comes in two open halves that join at (60, 60) and (40, 40),
    // around a closed inner ring. The raw node has text that is no finite coordinate.
    t.add("classify_walk.json",
          answer()
              .node(1, {20.5, 20.5}, {{"tourism", "museum"}})
              .way(2, square, {{"leisure", "park"}, {"historic", "castle"}})
              .relation(3, {{"outer", {{40, 40}, {60, 40}, {60, 60}}}, {"outer", {{60, 60}, {40, 60}, {40, 40}}},
                            {"inner", {{45, 45}, {50, 45}, {50, 50}, {45, 45}}}},
                        {{"landuse", "grass"}})
              .raw(R"({"type":"node","id":4,"lat":"nan","lon":"inf","tags":{"amenity":"bench"}})")
              .text());
    // The streets share one line, so they differ by tags alone. The width "7,5" has a decimal
    // comma.
    t.add("classify_streets.json",
          answer()
              .way(1, line, {{"highway", "residential"}, {"oneway", "-1"}, {"lanes", "2"}, {"width", "7,5"}})
              .way(2, line, {{"highway", "footway"}, {"tunnel", "yes"}})
              .way(3, line, {{"railway", "rail"}, {"bridge", "viaduct"}})
              .way(4, line, {{"railway", "tram"}, {"bridge", "yes"}})
              .node(5, {30.5, 30.5}, {{"highway", "traffic_signals"}})
              .text());
    // The ways share one outline and differ only in tags. The fourth has no building tag, and the
    // node gives its brand by identifier and not by name.
    t.add("classify_buildings.json",
          answer()
              .way(1, square, {{"building", "church"}, {"start_date", "1720"}})
              .way(2, square, {{"building", "ruins"}, {"historic", "castle"}})
              .way(3, square, {{"building", "yes"}, {"amenity", "fast_food"}, {"brand", "Burger King"}})
              .way(4, square, {{"historic", "castle"}, {"name", "Schloss Neu"}})
              .node(5, {40.5, 40.5}, {{"amenity", "fast_food"}, {"brand:wikidata", "Q38076"}})
              .text());
    // Fence and pedestrian street run along the open line, the others cover the closed square.
    t.add("classify_places.json",
          answer()
              .way(1, line, {{"barrier", "fence"}})
              .way(2, square, {{"natural", "beach"}})
              .way(3, square, {{"place", "square"}, {"name", "Markt"}})
              .way(4, line, {{"highway", "pedestrian"}})
              .way(5, square, {{"leisure", "pitch"}, {"sport", "soccer"}})
              .way(6, square, {{"amenity", "fountain"}})
              .text());
    // One sign node lists two codes separated by a comma, and the tree row is a line where the
    // single tree is a point.
    t.add("classify_points.json",
          answer()
              .node(1, {30.5, 30.5}, {{"railway", "station"}, {"name", "Bahnhof"}})
              .node(2, {31.5, 30.5}, {{"tourism", "artwork"}, {"artwork_type", "sculpture"}, {"height", "3,5"}})
              .node(3, {32.5, 30.5}, {{"traffic_sign", "DE:310,DE:385"}})
              .node(4, {33.5, 30.5}, {{"natural", "tree"}})
              .way(5, line, {{"natural", "tree_row"}})
              .text());
    // The fourth way has both a landuse and a natural tag, so two rules compete for it. The
    // relation's outer ring is closed in a single piece.
    t.add("classify_water.json",
          answer()
              .way(1, square, {{"natural", "water"}})
              .way(2, line, {{"waterway", "river"}, {"width", "30"}})
              .way(3, line, {{"natural", "coastline"}})
              .way(4, square, {{"landuse", "commercial"}, {"natural", "wood"}})
              .relation(5, {{"outer", square}}, {{"natural", "water"}})
              .text());

    // A building through points without coordinates, and one through points at 0, 0 (tens of
    // degrees wide), beside a street and a house.
    const auto beside = [&](const std::string& broken) {
        // The broken element stands between valid ones, so the applier meets good data both before
        // and after it.
        return answer()
            .way(1, line, {{"highway", "residential"}})
            .way(2, square, {{"building", "yes"}})
            .raw(broken)
            .node(3, {45.5, 20.5}, {{"natural", "tree"}})
            .text();
    };
    // None of the four points is whole: null, an empty object, a latitude alone and a longitude
    // alone.
    applier.add("building_without_coordinates.json",
                beside(R"({"type":"way","id":9,"tags":{"building":"yes"},"geometry":[null,{},{"lat":52.5},{"lon":13.4}]})"));
    // Every point here is complete and the ring is closed; only its extent is extreme.
    applier.add("building_tens_of_degrees.json",
                beside(R"({"type":"way","id":9,"tags":{"building":"yes"},"geometry":[{"lat":0,"lon":0},)"
                       R"({"lat":52.5,"lon":0},{"lat":0,"lon":13.4},{"lat":0,"lon":0}]})"));
}

int main(int argc, char** argv) {
    // Exactly one argument is required, and the check comes before anything is deleted.
    if (argc != 2) {
        std::fputs("usage: fuzz_make_seeds <seeds folder>\n", stderr);
        return 2;
    }
    // Must precede the calls below, since each of them constructs Targets from it. Their order
    // among themselves does not matter, as no two write to the same folder.
    gRoot = argv[1];
    archiveSeeds();
    pngSeeds();
    ddsSeeds();
    inflateSeeds();
    stateMachineSeeds();
    scriptSeeds();
    textSeeds();
    mapSeeds();
    fontAndSoundSeeds();
    modelSeeds();
    shaderTemplateSeeds();
    simSectionSeeds();
    osmJsonSeeds();
    return 0;
}
