#!/usr/bin/env bash
# The saved simulation sections must not depend on the build: runs the synthetic city program of
# the sanitizer build twice and that of a Release build once and compares their digests.
# usage: tests/sim_save_determinism.sh <source dir> <sanitizer build dir>
set -euo pipefail
src=$1
san=$2
rel="$san/determinism-release"
cmake -S "$src" -B "$rel" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=OFF >/dev/null
cmake --build "$rel" --target vesk_sim_save_digest -j "${DETERMINISM_JOBS:-2}" >/dev/null
a=$("$san/tests/vesk_sim_save_digest")
b=$("$san/tests/vesk_sim_save_digest")
c=$("$rel/tests/vesk_sim_save_digest")
echo "$a"
if [ "$a" != "$b" ]; then
  echo "sim save determinism: two runs of the sanitizer build differ:" >&2
  diff <(echo "$a") <(echo "$b") >&2 || true
  exit 1
fi
if [ "$a" != "$c" ]; then
  echo "sim save determinism: the Release and sanitizer builds differ:" >&2
  diff <(echo "$a") <(echo "$c") >&2 || true
  exit 1
fi
echo "sim save determinism: Release and sanitizer builds agree"
