#!/usr/bin/env bash
# Stands in for an external texture upscaler in the tests. The first argument names what it does,
# the last two are the folder of input PNG files and the folder for the results (same names):
#   resize PERCENT        every input resized with ImageMagick's Lanczos filter
#   fill SIZE COLOUR      every result a plain picture of SIZE (WxH) in COLOUR
#   dither SIZE           every result ImageMagick's gray50 pattern (single black and white texels)
#   ramp SIZE             every result red = 100 + column, green 60, blue 30
#   nothing CODE          writes nothing and exits with CODE
# With STAND_IN_RUNS set, each run appends a line to that file.
set -u
mode=$1
shift
in=${*: -2:1}
out=${*: -1}
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
[ -n "${STAND_IN_RUNS:-}" ] && echo run >>"$STAND_IN_RUNS"
for f in "$in"/*.png; do
  [ -e "$f" ] || continue
  name=$(basename "$f")
  case $mode in
    resize) "$convert" "$f" -filter Lanczos -resize "$1%" "PNG32:$out/$name" ;;
    fill) "$convert" -size "$1" "xc:$2" -depth 8 "PNG24:$out/$name" ;;
    dither) "$convert" -size "$1" pattern:gray50 -depth 8 "PNG24:$out/$name" ;;
    ramp) "$convert" -size "$1" xc:black -channel R -fx "(100 + i) / 255" -channel G -fx 60/255 -channel B -fx 30/255 +channel -depth 8 "PNG24:$out/$name" ;;
    nothing) exit "$1" ;;
  esac
done
[ "$mode" = nothing ] && exit "$1"
exit 0
