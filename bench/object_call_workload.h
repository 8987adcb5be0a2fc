#pragma once
// The object of another script file that the call benchmarks call, and its Lua peer: a counter
// whose add(k) adds k to its total and returns the total. Scripts load it as "counter.script";
// the Lua text makes the object `o`.
namespace vesk::bench {

inline constexpr const char* kCounterScript = "$total = 0;\nfunction add($k) { $total = $total + $k; return $total; }\n";
inline constexpr const char* kLuaCounter = "local C = {} C.__index = C\n"
                                           "function C:add(k) self.total = self.total + k return self.total end\n"
                                           "local o = setmetatable({total = 0}, C)\n";

} // namespace vesk::bench
