// Environment lookups remembered per name pointer and thread.
#include "core/env_var.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

std::string onNewThread(const char* name) {
    std::string out;
    std::thread([&] {
        const char* v = envVar(name);
        out = v ? v : "(unset)";
    }).join();
    return out;
}

TEST(EnvVar, RemembersAnswersPerThread) {
    static const char kLate[] = "VESK_ENVVAR_TEST_LATE";
    ::unsetenv(kLate);
    EXPECT_EQ(envVar(kLate), nullptr);
    ::setenv(kLate, "on", 1);
    // Unset stays unset on this thread, also through another pointer to the same text.
    EXPECT_EQ(envVar(kLate), nullptr);
    std::string copy = kLate;
    EXPECT_EQ(envVar(copy.c_str()), nullptr);
    // A new thread consults the environment again.
    EXPECT_EQ(onNewThread(kLate), "on");

    static const char kSet[] = "VESK_ENVVAR_TEST_SET";
    ::setenv(kSet, "", 1);
    const char* v = envVar(kSet);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "");  // set but empty counts as set
    std::string other = kSet;
    EXPECT_EQ(envVar(other.c_str()), v);
    ::unsetenv(kSet);
    EXPECT_EQ(envVar(kSet), v);
    ::unsetenv(kLate);
}

// Past 512 names nothing more is remembered, but every answer stays right.
TEST(EnvVar, FullTableStillAnswers) {
    std::thread([] {
        std::vector<std::string> names;
        for (int i = 0; i < 520; ++i) names.push_back("VESK_ENVVAR_TEST_N" + std::to_string(i));
        ::setenv(names[3].c_str(), "three", 1);
        ::setenv(names[515].c_str(), "late", 1);
        for (const std::string& n : names) {
            const char* v = envVar(n.c_str());
            const char* want = std::getenv(n.c_str());
            EXPECT_EQ(v == nullptr, want == nullptr) << n;
            if (v && want) {
                EXPECT_STREQ(v, want) << n;
            }
        }
        // Remembered: a change is not seen. Not remembered (the 513th name on): getenv each time.
        ::setenv(names[3].c_str(), "changed", 1);
        EXPECT_STREQ(envVar(names[3].c_str()), "three");
        std::string copy3 = names[3];
        EXPECT_STREQ(envVar(copy3.c_str()), "three");  // text pass
        ::setenv(names[515].c_str(), "changed", 1);
        EXPECT_STREQ(envVar(names[515].c_str()), "changed");
        ::unsetenv(names[3].c_str());
        ::unsetenv(names[515].c_str());
    }).join();
}

} // namespace
} // namespace vesk
