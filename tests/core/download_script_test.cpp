/*
 * Runs the generated download script in child processes, with stub programs standing in for curl
 * and the Steam client. A fixture lays out a temporary tree and turns it into the child's
 * environment. The DISABLED_ tests are the child bodies: they call the code under test and print
 * its result between <<< and >>>, where the parent tests look for it in the captured output. The
 * parents then check what the stubs logged and which files exist.
 */
#include "core/game_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include <sys/stat.h>

using namespace vesk;
using vesk::test::ChildOptions;
using vesk::test::ChildResult;
using vesk::test::isChildProcess;
using vesk::test::readFile;
using vesk::test::runChild;
using vesk::test::runTestInChild;
using vesk::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Names a shell would split, expand or run.
const std::string kHostile = "Tra mora 'q' \"d\" $HOME `id` \\n; x";

// The stubs are started by name, so they need the execute bit. For the client it must be set
// before packing, because tar records the mode.
void makeExecutable(const fs::path& p) { ::chmod(p.c_str(), 0755); }

// A fake HOME, a stub curl and uname on PATH, and a SteamCMD archive whose steamcmd.sh stub
// records its arguments and creates the game's archives named in STUB_FILES.
struct DownloadFixture {
    // Must stay the first member: members are initialised in declaration order and the paths below
    // are built from it.
    TempDir t;
    fs::path home = t / "home";
    // The folder name holds quotes, $, backticks and a semicolon, so every script run also tests
    // the quoting of the game path.
    fs::path game = t / ("games/" + kHostile);
    fs::path sc = home / "Library" / "Application Support" / "Velmoor" / "steamcmd";
    fs::path archive = t / "steamcmd_linux.tar.gz";
    std::string sha;

    DownloadFixture() {
        fs::create_directories(home);
        // The log is truncated on each run, so it holds the last call only, one argument per line.
        // The second loop takes the word after +force_install_dir as the target folder. STUB_FILES
        // is left unquoted to split at blanks, so the names in it must not contain any.
        auto stub = t.write("client/steamcmd.sh",
                            "#!/bin/sh\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$STUB_LOG\"\n"
                            "prev=\n"
                            "for a in \"$@\"; do [ \"$prev\" = +force_install_dir ] && dir=$a; prev=$a; done\n"
                            "for f in $STUB_FILES; do : > \"$dir/$f\"; done\n"
                            "exit \"${STUB_STATUS:-0}\"\n");
        makeExecutable(stub);
        // -C enters the client folder first, so steamcmd.sh lies at the top of the archive with no
        // folder in front.
        ChildResult r = runChild({"/bin/tar", "-czf", archive.string(), "-C", (t / "client").string(), "steamcmd.sh"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        r = runChild({"/usr/bin/sha256sum", archive.string()});
        // sha256sum prints 64 hex digits, then the file name; only the digits are kept.
        sha = r.out.substr(0, 64);
        // Unlike the client's log, this one is appended to, so its line count is the number of
        // downloads. The loop finds the path after -o, and the prepared archive is copied there.
        auto curl = t.write("bin/curl",
                            "#!/bin/sh\n"
                            "echo \"curl $*\" >> \"$STUB_LOG.curl\"\n"
                            "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
                            "cp \"$STUB_ARCHIVE\" \"$out\"\n");
        makeExecutable(curl);
    }

    // The pin is a parameter of its own so that a test can pass one that differs from the
    // archive's digest. stdinText is what the script reads at its prompt.
    ChildOptions options(const std::string& pin, const std::string& stdinText, const std::string& files) const {
        ChildOptions o;
        o.env["HOME"] = home.string();
        // The stub folder comes first and hides the system's curl; the rest of PATH still supplies
        // tools such as cp.
        o.env["PATH"] = (t / "bin").string() + ":" + std::getenv("PATH");
        o.env["STUB_LOG"] = (t / "args.txt").string();
        o.env["STUB_ARCHIVE"] = archive.string();
        o.env["STUB_FILES"] = files;
        o.env["TEST_GAME"] = game.string();
        o.env["TEST_PIN"] = pin;
        o.stdinText = stdinText;
        return o;
    }

    std::string allFiles() const {
        std::string s;
        for (const auto& n : gameRequiredArchives()) s += n + " ";
        return s;
    }
};

} // namespace

// Child bodies: HOME and PATH belong to the child's environment.
TEST(DownloadChild, DISABLED_Run) {
    // The skip returns from the body, so the getenv calls below run only in a child, where
    // options() has set the variables.
    if (!isChildProcess()) GTEST_SKIP();
    SteamCmdPins pins{std::getenv("TEST_PIN"), ""};
    bool ok = runSteamDownloadHere(std::getenv("TEST_GAME"), pins);
    // The bool prints as 1 or 0. The markers set it apart from the script's own output, which
    // arrives in the same captured text.
    std::cout << "<<<ok=" << ok << ">>>";
}

TEST(DownloadChild, DISABLED_Write) {
    if (!isChildProcess()) GTEST_SKIP();
    SteamCmdPins pins{std::getenv("TEST_PIN"), ""};
    // An empty path, the result when writing fails, shows up as <<<>>>.
    std::cout << "<<<" << writeSteamDownloadScript(std::getenv("TEST_GAME"), pins).string() << ">>>";
}

TEST(Download, ShellQuoteReachesTheShellUnaltered) {
    EXPECT_EQ(shellQuote(""), "''");
    EXPECT_EQ(shellQuote("a b"), "'a b'");
    // A single quote cannot stand inside single quotes: the text is closed, an escaped quote
    // added, and the quoting reopened.
    EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
    for (const std::string& s : {kHostile, std::string("line\nfeed"), std::string("''"), std::string("-n"),
                                std::string("$(touch /tmp/x)")}) {
        // printf '%s' adds no newline, so the output must equal the input byte for byte.
        ChildResult r = runChild({"/bin/sh", "-c", "printf '%s' " + shellQuote(s)});
        EXPECT_EQ(r.out, s);
    }
}

TEST(Download, ScriptTextAndSyntax) {
    DownloadFixture f;
    ChildResult r = runTestInChild("DownloadChild.DISABLED_Write", f.options(f.sha, "", ""));
    const fs::path script = f.sc / "get-tramora.sh";
    EXPECT_NE(r.out.find("<<<" + script.string() + ">>>"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(fs::is_directory(f.game));
    struct stat st {};
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0700, 0700u);
    std::string text = readFile(script);
    std::string head = "#!/bin/sh\n"
                       "# written by Velmoor: downloads the player's own Tramora with Valve's SteamCMD\n"
                       "SC=" + shellQuote(f.sc.string()) + "\n"
                       "GAME=" + shellQuote(f.game.string()) + "\n"
                       "echo \"\"\n"
                       "echo \" Velmoor downloads YOUR copy of Tramora with Valve's SteamCMD.\"\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("curl -L --fail -o \"$SC/steamcmd.tar.gz\" \"$URL\""), std::string::npos);
    EXPECT_NE(text.find("SHA='" + f.sha + "'"), std::string::npos);
    // One read in the whole script: the account name. The password is SteamCMD's own prompt.
    EXPECT_EQ(text.find("read "), text.rfind("read "));
    // -n parses the script without running it, which shows that the quoted paths leave the syntax
    // intact.
    r = runChild({"/bin/sh", "-n", script.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(Download, ScriptThatCannotBeCreated) {
    DownloadFixture f;
    ChildOptions o = f.options(f.sha, "me\n", f.allFiles());
    o.env["HOME"] = "/dev/null";  // no folder can be made below a device
    ChildResult r = runTestInChild("DownloadChild.DISABLED_Write", o);
    EXPECT_NE(r.out.find("<<<>>>"), std::string::npos) << r.out << r.err;
    r = runTestInChild("DownloadChild.DISABLED_Run", o);
    EXPECT_NE(r.out.find("<<<ok=0>>>"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(f.t / "args.txt"));
}

TEST(Download, StubClientInstallsTheGame) {
    DownloadFixture f;
    const std::string account = "o'neil $USER `id` x";
    // The first input line is empty, so the script has to ask again and take the second.
    ChildResult r = runTestInChild("DownloadChild.DISABLED_Run", f.options(f.sha, "\n" + account + "\n", f.allFiles()));
    EXPECT_NE(r.out.find("<<<ok=1>>>"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find(" Getting SteamCMD from Valve ...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Game folder: " + f.game.string() + "\n"), std::string::npos) << r.out;
    // Input comes from the test and no typed newline is echoed, so the two prompts stand side by
    // side.
    EXPECT_NE(r.out.find(" Steam account name:  Steam account name: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n Done: Tramora is in " + f.game.string() + "\n"), std::string::npos) << r.out;
    // Comparing the whole log fixes the order of the arguments too, and shows the account name
    // arriving as one argument despite its blanks and quote.
    EXPECT_EQ(readFile(f.t / "args.txt"), "+@sSteamCmdForcePlatformType\nwindows\n+force_install_dir\n" +
                                              f.game.string() + "\n+login\n" + account + "\n+app_update\n" +
                                              gameStoreAppId() + "\nvalidate\n+quit\n");
    EXPECT_TRUE(checkGameFolder(f.game).ok);
    EXPECT_FALSE(fs::exists(f.sc / "steamcmd.tar.gz"));
    EXPECT_EQ(readFile(f.t / "args.txt.curl"),
              "curl -L --fail -o " + (f.sc / "steamcmd.tar.gz").string() +
                  " https://steamcdn-a.akamaihd.net/client/installer/steamcmd_linux.tar.gz\n");

    // A second run reuses the unpacked client; the script's status does not decide the result.
    ChildOptions o = f.options(f.sha, "me\n", f.allFiles());
    o.env["STUB_STATUS"] = "1";
    r = runTestInChild("DownloadChild.DISABLED_Run", o);
    EXPECT_NE(r.out.find("<<<ok=1>>>"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("Getting SteamCMD"), std::string::npos) << r.out;
    // The size equals the end of the first line, so the log has exactly one line: curl ran once
    // over both runs.
    EXPECT_EQ(readFile(f.t / "args.txt.curl").size(), readFile(f.t / "args.txt.curl").find('\n') + 1);
}

TEST(Download, IncompleteFolderIsAFailure) {
    DownloadFixture f;
    // The client makes only the marker archive: the script says done, the check says no.
    ChildResult r = runTestInChild("DownloadChild.DISABLED_Run",
                                   f.options(f.sha, "me\n", gameRequiredArchives().front()));
    EXPECT_NE(r.out.find(" Done: Tramora is in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<<<ok=0>>>"), std::string::npos) << r.out << r.err;

    // End of input at the prompt: the script gives up, nothing is run.
    DownloadFixture g;
    r = runTestInChild("DownloadChild.DISABLED_Run", g.options(g.sha, "", g.allFiles()));
    EXPECT_NE(r.out.find("<<<ok=0>>>"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(g.t / "args.txt"));
}

TEST(Download, ArchiveNotMatchingThePinIsNotUnpacked) {
    // A well-formed but wrong digest, an empty pin and text that is no digest must all fail alike.
    for (const std::string& pin : {std::string(64, '0'), std::string(), std::string("not-a-digest")}) {
        DownloadFixture f;
        ChildResult r = runTestInChild("DownloadChild.DISABLED_Run", f.options(pin, "me\n", f.allFiles()));
        EXPECT_NE(r.out.find("<<<ok=0>>>"), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out.find(" Could not get SteamCMD (curl and tar needed).\n"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(f.sc / "steamcmd.sh")) << pin;
        EXPECT_FALSE(fs::exists(f.sc / "steamcmd.tar.gz")) << pin;
        EXPECT_FALSE(fs::exists(f.t / "args.txt")) << pin;
        // Either message will do, as the reason for refusal depends on the pin.
        EXPECT_TRUE(r.out.find("does not match its pinned SHA-256") != std::string::npos ||
                    r.out.find("No SHA-256 of the SteamCMD archive is configured") != std::string::npos)
            << r.out;
    }
    // Upper-case hex is the same digest.
    DownloadFixture f;
    std::string upper = f.sha;
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ChildResult r = runTestInChild("DownloadChild.DISABLED_Run", f.options(upper, "me\n", f.allFiles()));
    EXPECT_NE(r.out.find("<<<ok=1>>>"), std::string::npos) << r.out << r.err;
}

TEST(Download, ArmMachineStopsBeforeAnyDownload) {
    DownloadFixture f;
    // Written into the folder that leads PATH, so the script sees an ARM Linux machine.
    auto uname = f.t.write("bin/uname", "#!/bin/sh\ncase \"$1\" in -s) echo Linux;; -m) echo aarch64;; esac\n");
    makeExecutable(uname);
    ChildOptions o = f.options(f.sha, "me\n", f.allFiles());
    // Written in a child but started directly, because the exit status and not just a bool is
    // checked here.
    ChildResult w = runTestInChild("DownloadChild.DISABLED_Write", o);
    ASSERT_EQ(w.exitCode, 0) << w.err;
    ChildResult r = runChild({"/bin/sh", (f.sc / "get-tramora.sh").string()}, o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("\n SteamCMD runs on x86 PCs only. On ARM: Valve's SteamCMD under box86/FEX, or "
                         "DepotDownloader\n (https://github.com/SteamRE/DepotDownloader): build it for this system "
                         "and install app " + std::string(gameStoreAppId()) + " into the game folder shown above.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Getting SteamCMD"), std::string::npos);
    // The curl stub logs every call, so a missing log means it was never started.
    EXPECT_FALSE(fs::exists(f.t / "args.txt.curl"));
}
