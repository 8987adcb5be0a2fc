#!/usr/bin/env bash
# The saved simulation sections must not depend on the build: `vesk-tool run` of the sanitizer
# build runs the synthetic city game (with living citizens) twice and that of a Release build once
# (same map, scripts and seed); each saves the map after 2400 frames at time speed 4, and the
# digests of their simulation sections (citizens and pedestrians included) and the simulation
# digest lines logged on the way are compared. The runs have snow: a mod's shader hook keeps the
# traffic maps, five snowplows drive, footprints fade over 60 s and three curve test cars drive on
# any lanes; VESK_TEST_FIRES sets the city's block of flats on fire at the building pass's first
# chance (each run must log the fire); the jam test parks a car across a bus's way, and the jam
# lines are compared too. Airplanes land at and take off from the city's airport and a helicopter
# line flies between two heliports: VESK_DEBUG_SIM logs the airplanes in flight (every 600 ticks)
# and the helicopter's halts, each run must show both, and those lines are compared too.
# VESK_TEST_VIEW_POINT puts the view point at the map's centre, so walks near it search their
# paths (footprints and trodden cells with them): the digests' walk counters must be above 0.
# usage: tests/sim_save_determinism.sh <source dir> <sanitizer build dir>
set -euo pipefail
src=$1
san=$2
rel="$san/determinism-release"
mkdir -p "$rel"
if ! { cmake -S "$src" -B "$rel" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=OFF &&
       cmake --build "$rel" --target vesk-tool -j "${DETERMINISM_JOBS:-2}"; } >"$rel/build.log" 2>&1; then
  echo "sim save determinism: the Release build failed:" >&2
  tail -n 30 "$rel/build.log" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One game for every run: its start script names the user folder "user", which each run finds
# below its own working folder.
"$san/tests/vesk_sim_save_digest" game "$work/game" user 2400 snow

# run <name> <vesk-tool>: the digests of the saved sections, then the simulation digest that the
# citizen sub-step logs every 60 calls.
run() {
  local name=$1 tool=$2
  mkdir -p "$work/$name/user"
  "$san/tests/vesk_sim_save_digest" mod "$work/$name/user"
  if ! (cd "$work/$name" && VESK_TEST_VIEW_POINT=centre VESK_TEST_CURVE_CARS=3 VESK_TEST_ALL_LANES=1 VESK_TEST_FIRES=1 VESK_DEBUG_SIM_DIGEST=60 VESK_TEST_JAM=0 VESK_DEBUG_SIM=1 \
        "$tool" run "$work/game" 2405 "$work/$name/user" >"$work/$name/log" 2>&1); then
    echo "sim save determinism: the $name run failed:" >&2
    tail -n 30 "$work/$name/log" >&2
    exit 1
  fi
  local saved
  saved=$(find "$work/$name/user" -name ticked.grid | head -n 1)
  if [ -z "$saved" ]; then
    echo "sim save determinism: the $name run saved no map:" >&2
    tail -n 30 "$work/$name/log" >&2
    exit 1
  fi
  if ! grep -q 'fires: building .* burns' "$work/$name/log"; then
    echo "sim save determinism: the $name run set no building on fire" >&2
    exit 1
  fi
  "$san/tests/vesk_sim_save_digest" sections "$saved"
  if ! grep -o 'sim digest .*' "$work/$name/log"; then
    echo "sim save determinism: the $name run logged no simulation digest" >&2
    exit 1
  fi
  # The forced jam and its relief, compared like the rest.
  if ! grep -o 'sim: test jam: car .*' "$work/$name/log"; then
    echo "sim save determinism: the $name run made no test jam" >&2
    exit 1
  fi
  grep -o 'sim: jam .*' "$work/$name/log" || true
  # Air traffic: an airplane on its way in or out, and the helicopter line's halts at the
  # heliports it flew to (it starts at its first one).
  if ! grep -o 'sim: aircraft at .*' "$work/$name/log"; then
    echo "sim save determinism: the $name run flew no airplane" >&2
    exit 1
  fi
  local heli
  heli=$(grep -o 'transport line [0-9]* (type 4)' "$work/$name/log" | head -n 1 | cut -d ' ' -f 3)
  if [ -z "$heli" ] || ! grep -o "sim: vehicle [0-9]* (line $heli) halts at stop .*" "$work/$name/log"; then
    echo "sim save determinism: the $name run flew no helicopter between heliports" >&2
    exit 1
  fi
}

a=$(run sanitizer-1 "$san/vesk-tool")
b=$(run sanitizer-2 "$san/vesk-tool")
c=$(run release "$rel/vesk-tool")
echo "$a"
walks=$(echo "$a" | grep -o 'sim digest .*' | tail -n 1 | sed -n 's/.* walks \([0-9]*\) failed .*/\1/p')
if [ -z "$walks" ] || [ "$walks" -eq 0 ]; then
  echo "sim save determinism: no walk searched a path (walks ${walks:-missing}); the digests would not cover walking" >&2
  exit 1
fi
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
