/*
 * Paths are turned into file URLs, folders are shown through a replaceable URL opener, and the
 * documents folder is found from the environment. The opener outlasts a single test, so each test
 * that replaces it puts the earlier one back. The documents folder depends on environment
 * variables, so a disabled test prints it in a child process, one child per environment, and the
 * parent looks for the printed text.
 */
#include "platform/folders.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

using namespace vesk;
namespace fs = std::filesystem;

// Letters, digits, the slash and - . _ ~ stay as they are; other bytes become a percent sign and
// two upper-case hex digits. Encoding goes byte by byte, so the two UTF-8 bytes of one accented
// letter give %C3%A4.
TEST(Folders, FileUrlIsPercentEncoded) {
    struct Case { const char* path; const char* url; } cases[] = {
        {"/home/user/maps", "file:///home/user/maps"},
        {"/a b/c#d%e?f", "file:///a%20b/c%23d%25e%3Ff"},
        {"/K\xC3\xA4se/x", "file:///K%C3%A4se/x"},
        {"/m;rm -rf ~'\"`$(x)&|", "file:///m%3Brm%20-rf%20~%27%22%60%24%28x%29%26%7C"},
        {"/new\nline\\", "file:///new%0Aline%5C"},
        {"/keep-._~AZaz09", "file:///keep-._~AZaz09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::fileUrl(c.path), c.url);
    }
}

TEST(Folders, ShowInExplorerOpensTheEncodedFolderUrl) {
    std::vector<std::string> opened;
    platform::UrlOpener previous = platform::setUrlOpener([&opened](const std::string& url) { opened.push_back(url); });
    // Encoded the same way as the opened URLs, so the comparison holds in whatever folder the test
    // runs.
    std::string cwd = platform::fileUrl(fs::current_path());
    // With true the folder that holds the path is opened, with false the path itself.
    engine::platformShowInExplorer("/tmp/my maps/line 1.map", true);
    engine::platformShowInExplorer("/tmp/my maps/line 1.map", false);
    engine::platformShowInExplorer("/tmp/my maps/", false);
    engine::platformShowInExplorer("userdata/maps", false); // relative: below the current folder
    engine::platformShowInExplorer("line.map", true);       // the parent of a bare name is the current folder
    // Put back before the first ASSERT: a failing ASSERT leaves the function, and the opener would
    // then keep a reference to the dead vector.
    platform::setUrlOpener(previous);
    ASSERT_EQ(opened.size(), 5u);
    EXPECT_EQ(opened[0], "file:///tmp/my%20maps");
    EXPECT_EQ(opened[1], "file:///tmp/my%20maps/line%201.map");
    EXPECT_EQ(opened[2], "file:///tmp/my%20maps/");
    EXPECT_EQ(opened[3], cwd + "/userdata/maps");
    EXPECT_EQ(opened[4], cwd);
}

TEST(Folders, SetUrlOpenerReturnsThePreviousOne) {
    int first = 0, second = 0;
    platform::UrlOpener original = platform::setUrlOpener([&first](const std::string&) { ++first; });
    platform::UrlOpener mine = platform::setUrlOpener([&second](const std::string&) { ++second; });
    // Goes to the second recorder alone; the first one's single count comes from the direct call
    // below.
    engine::platformShowInExplorer("/x", false);
    mine("file:///y"); // the first recorder came back
    platform::setUrlOpener(original);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

// Child body: the documents folder under the HOME the parent set.
TEST(FoldersChild, DISABLED_Documents) {
    // The leading newline and the brackets set the value apart from the test runner's output, and
    // an empty path still shows as docs=<>.
    std::printf("\ndocs=<%s>\n", engine::platformDocumentsFolder().string().c_str());
}

TEST(Folders, DocumentsFolderFromHome) {
    test::TempDir dir;
    const fs::path plain = dir / "plain";           // no Documents
    const fs::path withDocs = dir / "with-docs";    // HOME/Documents exists
    const fs::path docsFile = dir / "docs-file";    // HOME/Documents is a file
    const fs::path xdg = dir / "xdg";               // the desktop names the folder
    fs::create_directories(plain);
    fs::create_directories(withDocs / "Documents");
    dir.write("docs-file/Documents", "not a folder");
    // In the file itself the quotes inside the value are escaped with backslashes. The expected
    // path has them unescaped and $HOME replaced, and the desktop entry before it must be passed
    // over.
    dir.write("xdg/.config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
              "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Papers\\\"\"\n");
    dir.write("xdg-config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/shared docs\"\n");
    dir.write("xdg-relative/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"relative/docs\"\n");
    using Env = std::map<std::string, std::optional<std::string>>;
    // A nullopt value stands for a variable the child must not have, as in the last row.
    struct Case { const char* name; Env env; std::string expected; } cases[] = {
        {"HOME alone", {{"HOME", plain.string()}}, plain.string()},
        {"HOME/Documents", {{"HOME", withDocs.string()}}, (withDocs / "Documents").string()},
        {"Documents is a file", {{"HOME", docsFile.string()}}, docsFile.string()},
        {"desktop user dirs", {{"HOME", xdg.string()}}, xdg.string() + "/My \"Papers\""},
        {"XDG_CONFIG_HOME", {{"HOME", plain.string()}, {"XDG_CONFIG_HOME", (dir / "xdg-config").string()}}, "/srv/shared docs"},
        {"relative entry ignored", {{"HOME", withDocs.string()}, {"XDG_CONFIG_HOME", (dir / "xdg-relative").string()}},
         (withDocs / "Documents").string()},
        {"no HOME", {{"HOME", std::nullopt}}, ""},
    };
    std::vector<std::future<test::ChildResult>> runs; // the children run side by side
    for (const Case& c : cases) {
        test::ChildOptions o;
        // Comes before the case's own variables, so a row can set it again, while the other rows
        // do not pick up the configuration of whoever runs the tests.
        o.env["XDG_CONFIG_HOME"] = std::nullopt;
        for (const auto& [k, v] : c.env) o.env[k] = v;
        // The options are captured by copy because o ends with this loop pass. The async policy is
        // needed too: a deferred run would not start until get(), one child after another.
        runs.push_back(std::async(std::launch::async, [o] { return test::runTestInChild("FoldersChild.DISABLED_Documents", o); }));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Results are fetched by index, so each one meets its own case whichever child ends first.
        test::ChildResult r = runs[i].get();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The closing bracket matters: without it, a expected HOME would also match when
        // HOME/Documents was printed.
        EXPECT_NE(r.out.find("docs=<" + c.expected + ">"), std::string::npos) << r.out;
    }
}
