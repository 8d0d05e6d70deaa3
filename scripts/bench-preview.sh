#!/usr/bin/env bash
# Compares the time from a seek request to the first preview frame with a bare
# "ffmpeg -ss … -frames:v 1" decode of the same frame to raw RGBA, on a 1080p
# H.264 clip.
#
#   scripts/bench-preview.sh [BUILD_DIR]       prepare, then both ways in turn; medians and the ratio
#   scripts/bench-preview.sh prepare DIR       make the clip DIR/1080p.mp4
#   scripts/bench-preview.sh player DIR MS     one seek through the player (for outside timing)
#   scripts/bench-preview.sh bare DIR MS       one bare ffmpeg decode (for outside timing)
#
# BUILD_DIR (default build/bench) must hold a Linux build with bench/velko_preview_bench.
# FFMPEG_DIR defaults to the test ffmpeg recorded by scripts/deps.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
FFMPEG_DIR=${FFMPEG_DIR:-$(cat "${VELKO_CACHE:-$HOME/.cache/velko}/ffmpeg-linux.path")}
BUILD_DIR=${BUILD_DIR:-$here/build/bench}
RUNS=${RUNS:-21}

prepare() {
  local dir=$1
  mkdir -p "$dir"
  # Ten seconds at 25 fps with a key frame every 2 s, as a camera or phone would write it.
  [ -f "$dir/1080p.mp4" ] || "$FFMPEG_DIR/ffmpeg" -hide_banner -nostdin -loglevel error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -c:v libopenh264 -b:v 8M -g 50 "$dir/1080p.mp4"
}

bench() { "$BUILD_DIR/bench/velko_preview_bench" "$FFMPEG_DIR" "$@"; }

case "${1:-}" in
  prepare) prepare "$2" ;;
  player) bench "$2/1080p.mp4" --player "$3" ;;
  bare)
    exec "$FFMPEG_DIR/ffmpeg" -hide_banner -loglevel error -nostdin -ss "$(printf '%d.%03d' $(($3 / 1000)) $(($3 % 1000)))" \
      -i "$2/1080p.mp4" -map 0:0 -an -frames:v 1 -pix_fmt rgba -f rawvideo pipe:1 >/dev/null
    ;;
  *)
    [ -n "${1:-}" ] && BUILD_DIR=$1
    cmake -S "$here" -B "$BUILD_DIR" -G Ninja >/dev/null
    ninja -C "$BUILD_DIR" velko_preview_bench >/dev/null
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    prepare "$dir"
    bench "$dir/1080p.mp4" "$RUNS"
    ;;
esac
