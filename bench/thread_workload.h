#pragma once
// The script-thread workload of the run benchmarks and its Lua peer: `threads` script threads (Lua
// coroutines), each adding up `inner` products and then waiting for the next frame (yielding).
#include <string>

namespace vesk::bench {

// The game's start script: starts the threads; the engine's frames resume them.
inline std::string threadWorkloadScript(int threads, int inner) {
    return "$total = 0;\n"
           "function work($k, $n) {\n"
           "    $s = 0;\n"
           "    while ($n > 0) { $s = ($s + $n * $k) % 1000; $n = $n - 1; }\n"
           "    return $s;\n"
           "}\n"
           "function worker($k) {\n"
           "    while (true) { $total = ($total + work($k, " + std::to_string(inner) + ")) % 100000; skip_frame; }\n"
           "}\n"
           "$t = 0;\n"
           "while ($t < " + std::to_string(threads) + ") { thread :: worker($t);; $t = $t + 1; }\n";
}

// The same in Lua, resuming every coroutine once a frame for `frames` frames. With `timed` the
// program writes the CPU seconds of its frames (not its start) to standard output.
inline std::string threadWorkloadLua(int threads, int inner, int frames, bool timed) {
    return "local total = 0\n"
           "local function work(k, n) local s = 0 while n > 0 do s = (s + n * k) % 1000 n = n - 1 end return s end\n" +
           std::string(timed ? "local t0 = os.clock()\n" : "") +
           "local cos = {}\n"
           "for t = 0, " + std::to_string(threads - 1) + " do\n"
           "  cos[#cos + 1] = coroutine.create(function() while true do\n"
           "    total = (total + work(t, " + std::to_string(inner) + ")) % 100000 coroutine.yield() end end)\n"
           "end\n"
           "for f = 1, " + std::to_string(frames) + " do for i = 1, #cos do coroutine.resume(cos[i]) end end\n" +
           std::string(timed ? "io.write(string.format('%.9f', os.clock() - t0))\n" : "");
}

} // namespace vesk::bench
