// Runs the synthetic city 2400 frames at time speed 4 and prints a digest of each simulation
// section the writer then gives. The determinism check runs it from the Release and the sanitizer
// builds and compares the lines: any difference is a bug (an unordered or address-keyed container
// deciding an order, an uninitialised read).
#include "core/vfs.h"
#include "tests/support/city_save.h"

#include <cstdio>

int main() {
    using namespace vesk;
    Vfs vfs;
    script::VM vm(vfs);
    static const script::ClassInfo gridClass("gsGrid");
    script::Ref<engine::GridObj> grid(new engine::GridObj(&gridClass));
    const test::CitySaveRun run = test::runCityForSave(vm, *grid, 1, 2400);
    const std::array<Bytes, 4> sections = test::citySections(vm, *grid);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        std::uint64_t h = 1469598103934665603ull;
        for (const std::uint8_t b : sections[i]) h = (h ^ b) * 1099511628211ull;
        std::printf("section %08x: %zu bytes, fnv %016llx\n", engine::kSimSectionTags[i], sections[i].size(),
                    static_cast<unsigned long long>(h));
    }
    grid->simulation.reset();
    return 0;
}
