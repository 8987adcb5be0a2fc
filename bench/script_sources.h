#pragma once
// The 1 MB synthetic script of the script benchmarks, and the same program written in Lua for
// luac, their outside peer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vesk::bench {

struct Sources {
    std::string script;  // ASCII
    std::string lua;
};

// The same functions in both languages, with varied names and numbers, until the script holds
// `bytes` bytes.
inline Sources makeScriptSources(std::size_t bytes) {
    Sources out;
    std::uint32_t seed = 12345;
    auto rnd = [&](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    char buf[2048];
    for (int i = 0; out.script.size() < bytes; ++i) {
        const unsigned k1 = rnd(100), k2 = rnd(50) + 1, k3 = rnd(1000);
        std::snprintf(buf, sizeof buf,
                      "// helper %d\n"
                      "function f%d($a, $b) {\n"
                      "  local $x = $a + $b * %u - ($a %% %u);\n"
                      "  if ($x > %u && $b != 2) { echo \"value \" + $x; } else { $x = $x - 1.5; }\n"
                      "  while ($x < %u) { $x += 3; }\n"
                      "  local $t = [1, 2, %u, \"s\"];\n"
                      "  $t[1] = f%d($x, $t[0]).name;\n"
                      "  return $x;\n"
                      "}\n",
                      i, i, k1, k2, k3, k3 + 100, k1, i > 0 ? i - 1 : 0);
        out.script += buf;
        std::snprintf(buf, sizeof buf,
                      "-- helper %d\n"
                      "function f%d(a, b)\n"
                      "  local x = a + b * %u - (a %% %u)\n"
                      "  if x > %u and b ~= 2 then print(\"value \" .. x) else x = x - 1.5 end\n"
                      "  while x < %u do x = x + 3 end\n"
                      "  local t = {1, 2, %u, \"s\"}\n"
                      "  t[1] = f%d(x, t[0]).name\n"
                      "  return x\n"
                      "end\n",
                      i, i, k1, k2, k3, k3 + 100, k1, i > 0 ? i - 1 : 0);
        out.lua += buf;
    }
    return out;
}

// The 1 MiB pair.
inline const Sources& scriptSources() {
    static const Sources s = makeScriptSources(1u << 20);
    return s;
}

} // namespace vesk::bench
