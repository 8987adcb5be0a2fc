// Timeline file reader and writer on arbitrary bytes: reading never reads out of bounds or
// recurses with the nesting; what the writer makes of a read file reads back and writes the same
// bytes again (the day count aside, which counts days left empty).
#include "core/vfs.h"
#include "engine/map/timeline.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/vm.h"
#include "tests/support/timeline_file_builder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace vesk;

namespace {

struct World {
    Vfs vfs;
    script::VM vm{vfs};
    script::Ref<script::Object> timeline;
    World() {
        engine::registerGeneratedApi(vm);
        engine::registerTimelineNatives(vm);
        timeline = vm.newObject(vm.findClass("gsGridTimeline"), nullptr);
    }
};

bool sameButDayCount(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((i < 8 || i >= 12) && a[i] != b[i]) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World* world = new World;
    script::VM& vm = world->vm;
    script::Object* timeline = world->timeline.get();
    std::string input(reinterpret_cast<const char*>(data), size);
    // Even first bytes: the input is the records of one day of a well-formed file.
    if (!input.empty() && !(data[0] & 1)) input = test::timelineFile(1, 0, test::timelineDay(0, input.substr(1)));
    const Bytes bytes(input.begin(), input.end());
    if (!engine::readTimelineFile(vm, timeline, bytes)) {
        if (bytes.size() >= 16 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 8 && bytes[3] == 7) std::abort();
        return 0;
    }
    const Bytes first = engine::writeTimelineFile(vm, timeline);
    if (!engine::readTimelineFile(vm, timeline, first)) std::abort();
    const Bytes second = engine::writeTimelineFile(vm, timeline);
    if (!sameButDayCount(first, second)) std::abort();
    return 0;
}
