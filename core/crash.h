#pragma once
// The crash reporter: handlers installed before main, reports written to the crash-report folder.

namespace vesk {

// The `symbolize` command: names the stack frames of a crash report.
int crashSymbolize(int argc, char** argv);

} // namespace vesk
