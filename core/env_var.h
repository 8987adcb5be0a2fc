#pragma once
// Environment switches (VESK_...): every lookup goes through envVar, which searches the process
// environment once per name and thread.

namespace vesk {

// The value of the environment variable `name`, or null when it is not set. Answers are
// remembered per thread (the first 512 names) under the caller's pointer, so pass names with
// static storage duration (string literals); a remembered answer is kept even if the environment
// changes later. Never fails.
const char* envVar(const char* name);

} // namespace vesk
