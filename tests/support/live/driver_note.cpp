// Linked into every program with window and GPU tests: the first failure of a run names the
// Vulkan driver file the run was given, so a missing driver shows in the first failing test
// rather than as a window that "does not implement VK_KHR_surface".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

std::string driverNote() {
    const char* files = std::getenv("VK_DRIVER_FILES");
    if (!files || !*files) files = std::getenv("VK_ICD_FILENAMES");
    if (!files || !*files) return "Vulkan driver file: none given (VK_DRIVER_FILES is unset or empty)";
    std::error_code ec;
    const bool there = std::filesystem::is_regular_file(files, ec);
    return std::string("Vulkan driver file: ") + files + (there ? "" : " (no such file)");
}

class DriverNote : public ::testing::EmptyTestEventListener {
    bool said = false;

    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (said || !result.failed()) return;
        said = true;
        std::cout << driverNote() << std::endl;
    }
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DriverNote);
    return true;
}();

} // namespace
