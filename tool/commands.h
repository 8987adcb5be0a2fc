#pragma once
// The command handlers of vesk-tool. Each takes main's argc/argv unchanged (argv[1] is the
// command word) and returns 0 done, 1 failed, 2 wrong command line.
#include <filesystem>

namespace vesk::tool {

// The frame step of the commands that run a game headless: 1/60 s.
inline constexpr float kFrameStep = 1.0f / 60.0f;

// A command-line argument (UTF-8) as a file-system path.
std::filesystem::path pathFromArg(const char* arg);

// True when the argument names an existing folder (or a link to one); otherwise prints
// "<arg>: not a folder" on standard error and gives false. Every command that takes a game
// folder calls it before it reads or writes anything, so a mistyped folder fails instead of
// reading as an empty game.
bool gameFolderExists(const char* arg);

// Prints "<command>: cannot write <path>: <reason>" on standard error, the reason that of errno
// as the failed write left it.
void reportCannotWrite(const char* command, const std::filesystem::path& path);

int dispatch(int argc, char** argv);
extern const char kUsageText[];

int cmdVfs(int argc, char** argv);
int cmdRun(int argc, char** argv);
int cmdParse(int argc, char** argv);
int cmdParseAll(int argc, char** argv);
int cmdScript(int argc, char** argv);
int cmdShader(int argc, char** argv);
int cmdShaders(int argc, char** argv);
int cmdShadowTest();
int cmdSkinTest(int argc, char** argv);
int cmdPassengers(int argc, char** argv);
int cmdSound(int argc, char** argv);
int cmdCut(int argc, char** argv);
int cmdSoftDot(int argc, char** argv);
int cmdLeaf(int argc, char** argv);
int cmdPadGlyphs(int argc, char** argv);
int cmdTexPng(int argc, char** argv);
int cmdMaterials(int argc, char** argv);
int cmdWindowMask(int argc, char** argv);
int cmdLamps(int argc, char** argv);
int cmdVehicleLamps(int argc, char** argv);
int cmdUpscaleTextures(int argc, char** argv);
int cmdUpscaleCompare(int argc, char** argv);
int cmdPngRoundtrip(int argc, char** argv);
int cmdPngDiff(int argc, char** argv);
int cmdUpscaleCheck(int argc, char** argv);
int cmdDdsPng(int argc, char** argv);

} // namespace vesk::tool
