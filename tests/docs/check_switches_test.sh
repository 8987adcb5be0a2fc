#!/usr/bin/env bash
# scripts/check-switches on a small tree of its own: a README whose switch list matches the code
# passes; a switch the code reads that the list lacks, a listed name the code never reads, a
# switch the demo sets that the list lacks, and a script global (u"VESK_...") each do what they
# must.
set -euo pipefail
src=${1:?source root}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
check="$src/scripts/check-switches"

fresh() {
  rm -rf "$tmp/root"
  mkdir -p "$tmp/root/engine/sim" "$tmp/root/core" "$tmp/root/scripts"
  printf 'static const bool on = envVar("VESK_DEBUG_SIM") != nullptr;\n' > "$tmp/root/engine/sim/a.cpp"
  printf 'const char* t = std::getenv("VESK_LOG_TIME");\nsetGlobal(vm, u"VESK_VERSION", v);\n' > "$tmp/root/core/b.cpp"
  printf 'view="VESK_DEBUG_SIM=1"\n' > "$tmp/root/scripts/demo"
  printf '# x\n\n## Environment switches\n\n- `VESK_LOG_TIME` (present): times.\n- `VESK_DEBUG_SIM` (1): logs.\n\n## Next\n\n`VESK_ELSEWHERE` is not a switch.\n' \
    > "$tmp/root/README.md"
}

failures=0
expect() {  # expect pass|fail <words in the output> <what>
  local want=$1 words=$2 what=$3 out rc=0
  out=$(bash "$check" "$tmp/root" 2>&1) || rc=$?
  if [ "$want" = pass ] && [ $rc -ne 0 ]; then
    echo "FAIL: $what: fails: $out"; failures=$((failures + 1))
  elif [ "$want" = fail ] && [ $rc -eq 0 ]; then
    echo "FAIL: $what: passes: $out"; failures=$((failures + 1))
  elif ! grep -qF "$words" <<<"$out"; then
    echo "FAIL: $what: the output does not say \"$words\": $out"; failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

fresh
expect pass "2 switches" "the matching tree"
fresh
printf 'const char* w = envVar("VESK_NEW_SWITCH");\n' > "$tmp/root/engine/sim/c.cpp"
expect fail "VESK_NEW_SWITCH is read by the code but not in the README" "a switch the list lacks"
fresh
sed -i 's/^- `VESK_DEBUG_SIM` (1): logs.$/- `VESK_DEBUG_SIM` (1): logs.\n- `VESK_GONE` (present): nothing./' "$tmp/root/README.md"
expect fail "VESK_GONE is in the README's switch list but the code never reads it" "a listed name the code never reads"
fresh
printf 'VESK_DEBUG_PARTICLES=1 tool run\n' >> "$tmp/root/scripts/demo"
printf 'envVar("VESK_DEBUG_PARTICLES");\n' > "$tmp/root/engine/sim/d.cpp"
sed -i 's/^- `VESK_DEBUG_SIM` (1): logs.$/- `VESK_DEBUG_SIM` (1): logs; `VESK_DEBUG_PARTICLES` too./' "$tmp/root/README.md"
expect pass "3 switches" "a switch named inside another's entry"
fresh
printf 'VESK_TEST_VIEW_POINT=centre tool run\n' >> "$tmp/root/scripts/demo"
expect fail "scripts/demo sets VESK_TEST_VIEW_POINT" "a switch the demo sets that the list lacks"
[ $failures -eq 0 ] || exit 1
