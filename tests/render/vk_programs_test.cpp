// Programs of the Vulkan device on lavapipe: compiles, uniform locations, the uniform block
// image and queued builds.
#include "tests/render/live_vk.h"

#include "core/log.h"
#include "tests/support/child_process.h"

#include <cstdio>
#include <cstring>

namespace vesk::test {
namespace {

namespace gpu = render::gpu;
namespace vk = render::vk;

// The uniforms are chosen for their std140 layout: world at 0, lights at 64, spots at 128 with 16
// bytes per vec3, tint at 176, mode at 188 in the four bytes that tint leaves free, and turn at
// 192 as three 16-byte columns. main uses every one of them, because a compiler may drop a uniform
// that nothing reads. Several tests below rest on these offsets.
const char* const kProgramVertex = R"(#version 330 core
in vec3 position;
uniform mat4 world;
uniform vec4 lights[4];
uniform vec3 spots[3];
uniform vec3 tint;
uniform int mode;
uniform mat3 turn;
void main() {
  gl_Position = world * vec4(turn * position, 1.0) + lights[3] + vec4(spots[2] + tint, float(mode));
}
)";

// fade joins the vertex stage's uniforms in the one block, at offset 240, while the sampler stays
// outside the block and has a binding of its own.
const char* const kProgramFragment = R"(#version 330 core
uniform sampler2D tex;
uniform float fade;
out vec4 colour;
void main() { colour = texture(tex, vec2(0.5)) * fade; }
)";

class LiveVkPrograms : public LiveVk {
protected:
    unsigned build(const char* vertex = kProgramVertex, const char* fragment = kProgramFragment, std::string* log = nullptr) {
        return device->buildProgram(vertex, fragment, {{0, "position"}}, log);
    }
    // Returns a reference into the program's own list. For a missing name it records a failure and
    // hands back a static empty entry, so the caller can go on without a dangling reference.
    const vk::Uniform& uniform(unsigned program, const char* name) {
        for (const vk::Uniform& u : device->programs[program].uniforms)
            if (u.name == name) return u;
        ADD_FAILURE() << "no uniform " << name;
        static vk::Uniform none;
        return none;
    }
    // Gives the uniform's index, which is also its index in textureUnits and the upper part of its
    // location. A missing name gives -100, which cannot be mistaken for an index or for the -1 of
    // uniformLocation.
    int position(unsigned program, const char* name) {
        const auto& index = device->programs[program].nameIndex;
        auto it = index.find(name);
        return it == index.end() ? -100 : it->second;
    }
    // The block is a plain byte vector, so the value is copied out with memcpy instead of being
    // read through a cast pointer. The offset is not checked: offset + 4 must lie within
    // blockData.
    float floatAt(unsigned program, int offset) {
        float f;
        std::memcpy(&f, device->programs[program].blockData.data() + offset, 4);
        return f;
    }
    int32_t intAt(unsigned program, int offset) {
        int32_t i;
        std::memcpy(&i, device->programs[program].blockData.data() + offset, 4);
        return i;
    }
};

TEST_F(LiveVkPrograms, AProgramHasModulesLayoutsAndItsBlockImage) {
    std::string log = "untouched";
    const unsigned p = build(kProgramVertex, kProgramFragment, &log);
    // The first program gets handle 1 because entry 0 of the table stands for no program.
    ASSERT_EQ(p, 1u) << log;
    EXPECT_EQ(log, "untouched");
    const auto& program = device->programs[p];
    EXPECT_TRUE(program.inUse);
    EXPECT_FALSE(program.placeholder);
    EXPECT_TRUE(program.vertexModule && program.fragmentModule && program.setLayout && program.pipelineLayout);
    EXPECT_GE(program.blockBinding, 0);
    // 64 + 64 + 48 + 12 + 4 + 48 + 4 = 244. The int fills the vec3's fourth component, so no
    // padding is added there, and the total is not rounded up to a multiple of 16.
    EXPECT_EQ(program.blockData.size(), 64u + 64 + 48 + 12 + 4 + 48 + 4)
        << "std140: mat4, vec4[4], vec3[3], vec3, int, mat3, float";
    // There is one unit per uniform and not per sampler, so the same index serves both lists.
    EXPECT_EQ(program.textureUnits.size(), program.uniforms.size());
    EXPECT_EQ(program.inputs, std::vector<int32_t>({0}));
    // A new program starts out marked as changed although no setter has run; a test that watches
    // the flag has to clear it first.
    EXPECT_TRUE(program.blockChanged);
    EXPECT_FALSE(program.hookData);
    EXPECT_EQ(program.hitTableOffset, -1);
    EXPECT_EQ(device->programsMade, 1u);
    // Building the same sources again is not folded into the first program: it gets a new handle
    // and is counted.
    EXPECT_EQ(build(), 2u) << "programs are appended";
    EXPECT_EQ(device->programsMade, 2u);
}

TEST_F(LiveVkPrograms, UniformLocations) {
    const unsigned p = build();
    ASSERT_NE(p, 0u);
    // Arrays are reflected under their plain name; a "[0]" form is found as well.
    const int lights = position(p, "lights");
    const int tint = position(p, "tint");
    // The table below is computed from these two indices, so a missing uniform has to stop the
    // test here.
    ASSERT_GE(lights, 0);
    ASSERT_GE(tint, 0);
    // A location is the uniform's index shifted left by 10 bits, with the array element in the low
    // bits. If lights had index 1, "lights[2]" would be 1 * 1024 + 2 = 1026. An element at or past
    // the count gives -1, as do an unknown name, handle 0 and a handle outside the table.
    const struct {
        unsigned program;
        const char* name;
        int location;
    } cases[] = {
        {p, "lights[2]", (lights << 10) | 2},
        {p, "lights[3]", (lights << 10) | 3},
        {p, "lights[4]", -1},
        {p, "lights", lights << 10},
        {p, "lights[0]", lights << 10},
        {p, "lights[x]", lights << 10}, // read like atoi
        {p, "tint", tint << 10},
        {p, "tint[0]", tint << 10},
        {p, "tint[1]", -1},
        {p, "absent", -1},
        {p, "absent[1]", -1},
        {0, "tint", -1},
        {p + 1, "tint", -1},
        {12345, "tint", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device->uniformLocation(c.program, c.name), c.location) << c.program << " " << c.name;
}

TEST_F(LiveVkPrograms, SettersWriteTheBlockImageOnlyWhereItChanges) {
    const unsigned p = build();
    ASSERT_NE(p, 0u);
    // Setters take a location but no program, so they write to the program selected here.
    device->useProgram(p);
    auto& program = device->programs[p];
    const vk::Uniform& fade = uniform(p, "fade");
    const vk::Uniform& spots = uniform(p, "spots");
    const vk::Uniform& tint = uniform(p, "tint");
    const vk::Uniform& mode = uniform(p, "mode");
    const vk::Uniform& turn = uniform(p, "turn");
    const vk::Uniform& tex = uniform(p, "tex");
    // In std140 an array element takes 16 bytes, so each vec3 here is followed by 4 bytes of
    // padding.
    EXPECT_EQ(spots.stride, 16);
    EXPECT_EQ(spots.count, 3);
    EXPECT_TRUE(mode.isInt);
    EXPECT_TRUE(tex.isSampler);

    // An unchanged value leaves the flag clear.
    program.blockChanged = false;
    // The block image starts at zero, so setting 0.0f finds the same bytes already there and must
    // not mark the block as changed.
    device->uniform1f(device->uniformLocation(p, "fade"), 0.0f);
    EXPECT_FALSE(program.blockChanged);
    device->uniform1f(device->uniformLocation(p, "fade"), 0.5f);
    EXPECT_TRUE(program.blockChanged);
    EXPECT_FLOAT_EQ(floatAt(p, fade.offset), 0.5f);

    // uniform3fv past the array stops at its last element.
    const std::vector<uint8_t> before = program.blockData;
    const float values[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The write starts at element 1 and asks for three, but only elements 1 and 2 exist: 1, 2, 3
    // go to offset +16 and 4, 5, 6 to +32. The values 7, 8, 9 are dropped; written, they would
    // land at +48, where tint begins.
    device->uniform3fv(device->uniformLocation(p, "spots[1]"), 3, values);
    EXPECT_FLOAT_EQ(floatAt(p, spots.offset + 16), 1);
    EXPECT_FLOAT_EQ(floatAt(p, spots.offset + 24), 3);
    EXPECT_FLOAT_EQ(floatAt(p, spots.offset + 32), 4);
    EXPECT_FLOAT_EQ(floatAt(p, spots.offset + 40), 6);
    for (size_t i = 0; i < before.size(); ++i) {
        const int at = static_cast<int>(i);
        // The ranges are 12 bytes long and not 16, so the padding after each vec3 is checked as
        // untouched too.
        const bool written = (at >= spots.offset + 16 && at < spots.offset + 28) ||
                             (at >= spots.offset + 32 && at < spots.offset + 44);
        if (!written) {
            EXPECT_EQ(program.blockData[i], before[i]) << "byte " << i;
        }
    }

    // A vec3 set with four values takes three; an int set from a float is truncated.
    device->uniform4f(device->uniformLocation(p, "tint"), 0.25f, 0.5f, 0.75f, 99.0f);
    EXPECT_FLOAT_EQ(floatAt(p, tint.offset + 8), 0.75f);
    // The four bytes behind tint belong to mode, so a fourth component written here would
    // overwrite another uniform.
    EXPECT_NE(floatAt(p, tint.offset + 12), 99.0f);
    device->uniform1f(device->uniformLocation(p, "mode"), -2.7f);
    // Truncation goes towards zero: -2.7 becomes -2, not -3.
    EXPECT_EQ(intAt(p, mode.offset), -2);
    device->uniform1i(device->uniformLocation(p, "fade"), 3);
    // The integer is converted to the uniform's own type; its bits are not copied as they are.
    EXPECT_FLOAT_EQ(floatAt(p, fade.offset), 3.0f);
    device->uniform1i(device->uniformLocation(p, "mode"), 7);
    EXPECT_EQ(intAt(p, mode.offset), 7);

    // A mat3 is three columns of three floats, 16 bytes apart.
    const float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The source holds nine floats without gaps, the block pads each column to 16 bytes. m[5] = 6
    // is column 1, row 2, and so goes to offset 16 + 8 = 24.
    device->uniformMatrix3fv(device->uniformLocation(p, "turn"), 1, m);
    EXPECT_EQ(turn.matrixStride, 16);
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            EXPECT_FLOAT_EQ(floatAt(p, turn.offset + 16 * column + 4 * row), m[column * 3 + row]);

    // A sampler keeps its unit and leaves the block alone.
    const std::vector<uint8_t> image = program.blockData;
    program.blockChanged = false;
    // The unit goes into textureUnits, which is not part of the block. The float setter after it
    // is ignored for a sampler, so the unit stays 5 and does not become 1.
    device->uniform1i(device->uniformLocation(p, "tex"), 5);
    device->uniform1f(device->uniformLocation(p, "tex"), 1.0f);
    EXPECT_EQ(program.textureUnits[static_cast<size_t>(position(p, "tex"))], 5);
    EXPECT_EQ(program.blockData, image);
    EXPECT_FALSE(program.blockChanged);

    // A handle beyond the table: no current program, setters do nothing.
    device->useProgram(99);
    // An unknown handle deselects the program instead of keeping the previous one, so even a valid
    // location has nothing to write to.
    EXPECT_EQ(device->currentProgram(), 0u);
    device->uniform1f(device->uniformLocation(p, "fade"), 8.0f);
    device->uniform1f(-1, 8.0f);
    device->useProgram(p);
    device->uniform1f(-1, 8.0f);
    // Index 50 is past the eight uniforms of this program and has to be caught before the list is
    // indexed.
    device->uniform1f((50 << 10), 8.0f);
    EXPECT_EQ(program.blockData, image);
}

TEST_F(LiveVkPrograms, FailuresGiveTheCompilerLogOrTheBindlessReason) {
    std::string log;
    EXPECT_EQ(build("#version 330 core\nvoid main() { nonsense; }\n", kProgramFragment, &log), 0u);
    // rfind with position 0 matches at the very start or not at all, so this is a test for the
    // prefix.
    EXPECT_EQ(log.rfind("vertex shader: ", 0), 0u) << log;
    // The name stands in a comment of the shader and the program is still refused, so the check
    // goes by the text and not by what the shader uses.
    const char* bindless = "#version 330 core\n// vesk_Images\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    EXPECT_EQ(build(kProgramVertex, bindless, &log), 0u);
    EXPECT_EQ(log, "the program reads the bindless set, which this device has not");
    EXPECT_EQ(device->programsMade, 0u);
    // A failed build takes no table entry; the one that remains is entry 0.
    EXPECT_EQ(device->programs.size(), 1u);
}

TEST_F(LiveVkPrograms, HookDataAndTheHitTableAreNoted) {
    const char* fragment = R"(#version 330 core
uniform uvec2 vesk_HitTable;
out vec4 colour;
layout(location = 1) out vec4 vesk_HookData;
void main() { colour = vec4(vesk_HitTable.x); vesk_HookData = vec4(1.0); }
)";
    std::string log;
    const unsigned p = build(kProgramVertex, fragment, &log);
    ASSERT_NE(p, 0u) << log;
    EXPECT_TRUE(device->programs[p].hookData);
    // The offset depends on the uniforms placed before it, so it is compared with the reflected
    // one and not with a fixed number.
    EXPECT_EQ(device->programs[p].hitTableOffset, uniform(p, "vesk_HitTable").offset);
}

TEST_F(LiveVkPrograms, QueuedProgramsAndTickets) {
    const unsigned a = device->queueProgram(kProgramVertex, kProgramFragment, {{0, "position"}});
    // A broken source still gets a ticket; its error is delivered by finishProgram.
    const unsigned b = device->queueProgram("#version 330 core\nvoid main() { broken }\n", kProgramFragment, {});
    // A binding with a null name is passed over, and the one after it still counts.
    const unsigned c = device->queueProgram(kProgramVertex, kProgramFragment, {{0, nullptr}, {0, "position"}});
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 3u);
    std::string log = "untouched";
    // Tickets may be finished in any order: here the third goes first, then the failed second,
    // then the first.
    EXPECT_NE(device->finishProgram(c, &log), 0u);
    EXPECT_EQ(device->finishProgram(b, &log), 0u);
    EXPECT_EQ(log.rfind("vertex shader: ", 0), 0u) << log;
    log = "untouched";
    EXPECT_EQ(device->finishProgram(b, &log), 0u) << "a ticket is finished once";
    EXPECT_EQ(log, "untouched");
    EXPECT_NE(device->finishProgram(a, nullptr), 0u);
    EXPECT_EQ(device->finishProgram(0, &log), 0u);
    EXPECT_TRUE(device->pendingPrograms.empty());

    // Tickets wrap to 1.
    device->lastTicket = 0xFFFFFFFEu;
    EXPECT_EQ(device->queueProgram(kProgramVertex, kProgramFragment, {}), 0xFFFFFFFFu);
    // After 0xFFFFFFFF the counter skips 0, since finishProgram treats 0 as no ticket. Ticket 1 is
    // free again because it was finished above.
    EXPECT_EQ(device->queueProgram(kProgramVertex, kProgramFragment, {}), 1u);
    EXPECT_NE(device->finishProgram(1, nullptr), 0u);
    EXPECT_NE(device->finishProgram(0xFFFFFFFFu, nullptr), 0u);
}

// Child body: builds programs with whatever switches the parent set.
TEST_F(LiveVkPrograms, DISABLED_ChildBuilds) {
    // DISABLED_ keeps this body out of ordinary runs, and this check makes it return when disabled
    // tests are run directly.
    if (!isChildProcess()) return;
    logSetFile("");
    // Seven programs are one more than the six that get described. The number in the comment gives
    // each its own source text.
    for (int i = 0; i < 7; ++i) {
        const std::string fragment = std::string(kProgramFragment) + "// variant " + std::to_string(i) + "\n";
        const unsigned ticket = device->queueProgram(kProgramVertex, fragment, {{0, "position"}});
        // The job has to be looked at before finishProgram, which removes the ticket from
        // pendingPrograms.
        std::printf("queued job=%d\n", device->pendingPrograms[ticket]->job ? 1 : 0);
        std::printf("program=%u\n", device->finishProgram(ticket, nullptr));
    }
}

TEST_F(LiveVkPrograms, SwitchesInChildProcesses) {
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> env;
        std::vector<std::string> outHas;
        int dumps;
    } cases[] = {
        {"defaults", {}, {"queued job=1", "program=7\n"}, 0},
        {"serial compiles", {{"VESK_VK_SERIAL", ""}}, {"queued job=0", "program=7\n"}, 0},
        {"six programs described", {{"VESK_VK_DEBUG", "1"}}, {"program=7\n"}, 6},
    };
    for (const Case& c : cases) {
        ChildOptions o;
        o.env = c.env;
        const ChildResult r = runTestInChild("LiveVkPrograms.DISABLED_ChildBuilds", o);
        EXPECT_EQ(r.exitCode, 0) << c.what << r.err;
        for (const std::string& s : c.outHas) EXPECT_NE(r.out.find(s), std::string::npos) << c.what << ": " << s << r.out;
        int dumps = 0;
        // Each description starts with this text, so counting its occurrences in the error output
        // counts the described programs.
        for (size_t at = r.err.find("vulkan: program "); at != std::string::npos;
             at = r.err.find("vulkan: program ", at + 1))
            ++dumps;
        EXPECT_EQ(dumps, c.dumps) << c.what << r.err;
        if (c.dumps) {
            // 244 bytes is the std140 size worked out above, and the eight uniforms are the seven
            // block members plus the sampler.
            EXPECT_NE(r.err.find("[info] vulkan: program 1: block binding 0, 244 bytes, 8 uniforms, inputs 1\n"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("  inputs: 0 \n"), std::string::npos) << r.err;
            // The block has binding 0, so the sampler gets 1. Block members such as lights report
            // binding -1.
            EXPECT_NE(r.err.find("  tex: sampler2D off 0 n 1 stride 0 cols 0 comps 1 binding 1\n"), std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("  lights: value off 64 n 4 stride 16 cols 0 comps 4 binding -1\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find("vulkan: program 7:"), std::string::npos) << "the seventh is not described";
        }
        EXPECT_EQ(r.out.find("Validation"), std::string::npos) << c.what << r.out;
    }
}

} // namespace
} // namespace vesk::test
