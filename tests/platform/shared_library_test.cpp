#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cmath>

using vesk::platform::sharedLibrarySymbol;

namespace {

using Cosine = double (*)(double);

} // namespace

TEST(SharedLibrary, GivesTheLibrarysOwnFunctionEachTime) {
    const auto first = reinterpret_cast<Cosine>(sharedLibrarySymbol("libm.so.6", "cos"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first(0.5), std::cos(0.5));
    // The library is opened once; a second name in it comes from the same handle.
    EXPECT_EQ(reinterpret_cast<Cosine>(sharedLibrarySymbol("libm.so.6", "cos")), first);
    const auto sine = reinterpret_cast<Cosine>(sharedLibrarySymbol("libm.so.6", "sin"));
    EXPECT_EQ(sine(0.5), std::sin(0.5));
}

// As the program loader does for a library it cannot find: a line naming it, status 127.
TEST(SharedLibraryDeathTest, MissingLibraryOrFunctionEndsTheProcess) {
    EXPECT_EXIT(sharedLibrarySymbol("libvesk-absent.so.9", "f"), testing::ExitedWithCode(127),
                "vesk-tool: libvesk-absent.so.9: cannot open shared object file");
    EXPECT_EXIT(sharedLibrarySymbol("libm.so.6", "vesk_absent_function"), testing::ExitedWithCode(127),
                "vesk-tool: libm.so.6: no function vesk_absent_function");
}
