#!/usr/bin/env bash
# scripts/check-layers on copies of engine/ with one planted fault each: an include of a higher
# floor between the sub-folders, a folder the table does not place, and an include of another
# folder's *_internal.h. Each must fail with a line naming what is wrong; the untouched copy must
# pass, and so must a copy where the folders of one floor (the simulation's) include each other,
# and an internal header included from its own folder.
set -euo pipefail
src=${1:?source root}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
check="$src/scripts/check-layers"

fresh() {
  rm -rf "$tmp/root"
  mkdir -p "$tmp/root"
  cp -r "$src/engine" "$tmp/root/engine"
  mkdir -p "$tmp/root/core" "$tmp/root/script"
}

fresh
bash "$check" "$tmp/root" >/dev/null || { echo "FAIL: the untouched copy does not pass"; exit 1; }

failures=0
# file that gets the include | included file | expected words in the message
cases=(
  "engine/sim/citizens/plant.cpp|engine/particles/sim_particles.h|engine/sim/citizens may not include engine/particles"
  "engine/sim/run/plant.cpp|engine/scene/models/vehicle_collector.h|engine/sim/run may not include engine/scene/models"
  "engine/scene/shading/plant.cpp|engine/scene/models/draw.h|engine/scene/shading may not include engine/scene/models"
  "engine/scene/models/plant.cpp|engine/scene/frame.h|engine/scene/models may not include engine/scene"
  "engine/realmap/build/plant.cpp|engine/realmap/apply/applier.h|engine/realmap/build may not include engine/realmap/apply"
  "engine/realmap/build/plant.cpp|engine/realmap/build/streets/graph.h|engine/realmap/build may not include engine/realmap/build/streets"
  "engine/tools/laying/plant.cpp|engine/tools/curve_road/plant.h|engine/tools/laying may not include engine/tools/curve_road"
  "engine/sim/plant.cpp|engine/tools/picking.h|engine/sim may not include engine/tools"
  "engine/runtime/plant.cpp|engine/stdlib/plant.h|engine/runtime may not include engine/stdlib"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file inc want <<<"$c"
  fresh
  printf '#include "%s"\n' "$inc" > "$tmp/root/$file"
  if out=$(bash "$check" "$tmp/root" 2>&1); then
    echo "FAIL: $file including $inc passes"; failures=$((failures + 1))
  elif ! grep -qF "$want" <<<"$out"; then
    echo "FAIL: $file including $inc: the message does not say \"$want\": $out"; failures=$((failures + 1))
  else
    echo "ok: $file including $inc fails"
  fi
done

passes=(
  "engine/sim/plant.cpp|engine/sim/run/test_hooks.h"
  "engine/sim/citizens/plant.cpp|engine/sim/run/map_edits.h"
  "engine/sim/transport/plant.cpp|engine/sim/citizens/population.h"
)
for c in "${passes[@]}"; do
  IFS='|' read -r file inc <<<"$c"
  fresh
  printf '#include "%s"\n' "$inc" > "$tmp/root/$file"
  if out=$(bash "$check" "$tmp/root" 2>&1); then
    echo "ok: $file including $inc passes (one floor)"
  else
    echo "FAIL: $file including $inc, within one floor, fails: $out"; failures=$((failures + 1))
  fi
done

fresh
mkdir -p "$tmp/root/engine/sim/unplaced"
if out=$(bash "$check" "$tmp/root" 2>&1); then
  echo "FAIL: an unplaced folder passes"; failures=$((failures + 1))
elif ! grep -qF "engine/sim/unplaced/ has no floor" <<<"$out"; then
  echo "FAIL: the unplaced folder's message: $out"; failures=$((failures + 1))
else
  echo "ok: an unplaced folder fails"
fi

# internal header | file that includes it | words the failure must say ("" when it must pass)
internal_cases=(
  "engine/night/plant_internal.h|engine/scene/plant.cpp|engine/scene/plant.cpp includes engine/night/plant_internal.h, which is internal to engine/night/"
  "engine/night/plant_internal.h|engine/night/sub/plant.cpp|engine/night/sub/plant.cpp includes engine/night/plant_internal.h"  # (the unplaced sub-folder fails too)
  "engine/night/plant_internal.h|engine/plant.cpp|engine/plant.cpp includes engine/night/plant_internal.h"
  "core/plant_internal.h|script/plant.cpp|script/plant.cpp includes core/plant_internal.h, which is internal to core/"
  "engine/night/plant_internal.h|engine/night/plant.cpp|"
  "core/plant_internal.h|core/plant.cpp|"
)
for c in "${internal_cases[@]}"; do
  IFS='|' read -r header file want <<<"$c"
  fresh
  mkdir -p "$(dirname "$tmp/root/$header")" "$(dirname "$tmp/root/$file")"
  printf '#pragma once\n' > "$tmp/root/$header"
  printf '#include "%s"\n' "$header" > "$tmp/root/$file"
  if out=$(bash "$check" "$tmp/root" 2>&1); then
    if [ -n "$want" ]; then echo "FAIL: $file including $header passes"; failures=$((failures + 1))
    else echo "ok: $file including $header passes"; fi
  elif [ -z "$want" ]; then
    echo "FAIL: $file including its own folder's $header fails: $out"; failures=$((failures + 1))
  elif ! grep -qF "$want" <<<"$out"; then
    echo "FAIL: $file including $header: the message does not say \"$want\": $out"; failures=$((failures + 1))
  else
    echo "ok: $file including $header fails"
  fi
done

echo "$(( ${#cases[@]} + ${#passes[@]} + ${#internal_cases[@]} + 2 - failures )) passed, $failures failed"
[ "$failures" -eq 0 ]
