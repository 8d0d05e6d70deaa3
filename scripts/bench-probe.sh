#!/usr/bin/env bash
# Compares probing 50 small files through the import worker with running
# ffprobe on them one after another from the shell.
#
#   scripts/bench-probe.sh [BUILD_DIR]        prepare, then both ways in turn RUNS times (default 5);
#                                             each run's time, the medians and the ratio worker / loop
#   scripts/bench-probe.sh prepare DIR        make the 50 files in DIR
#   scripts/bench-probe.sh worker DIR         one batch through the import worker
#   scripts/bench-probe.sh loop DIR           ffprobe per file in a shell loop
#
# BUILD_DIR (default build/bench) must hold a Linux build with bench/velko_probe_bench.
# FFMPEG_DIR defaults to the test ffmpeg recorded by scripts/deps.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
FFMPEG_DIR=${FFMPEG_DIR:-$(cat "${VELKO_CACHE:-$HOME/.cache/velko}/ffmpeg-linux.path")}
BUILD_DIR=${BUILD_DIR:-$here/build/bench}
COUNT=50
RUNS=${RUNS:-5}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

entries='format=format_name,duration:stream=index,codec_type,codec_name,profile,level,width,height,pix_fmt,sample_aspect_ratio,color_range,color_space,color_transfer,color_primaries,avg_frame_rate,r_frame_rate,time_base,duration,extradata_hash,sample_rate,sample_fmt,channel_layout,channels:stream_disposition=attached_pic:stream_side_data=rotation'

prepare() {
  local dir=$1
  mkdir -p "$dir"
  if [ ! -f "$dir/clip-01.mp4" ]; then
    "$FFMPEG_DIR/ffmpeg" -hide_banner -nostdin -loglevel error -y \
      -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 \
      -c:v libopenh264 -g 25 -c:a aac "$dir/clip-01.mp4"
  fi
  for i in $(seq -w 2 $COUNT); do
    [ -f "$dir/clip-$i.mp4" ] || cp "$dir/clip-01.mp4" "$dir/clip-$i.mp4"
  done
}

worker() {
  exec "$BUILD_DIR/bench/velko_probe_bench" "$FFMPEG_DIR" "$1"/clip-*.mp4 >/dev/null
}

loop() {
  for f in "$1"/clip-*.mp4; do
    "$FFMPEG_DIR/ffprobe" -v error -protocol_whitelist file,pipe -max_streams 128 -show_data_hash sha256 \
      -show_entries "$entries" -of json -i "$f" >/dev/null
  done
}

case "${1:-}" in
  prepare) prepare "$2" ;;
  worker) worker "$2" ;;
  loop) loop "$2" ;;
  *)
    [ -n "${1:-}" ] && BUILD_DIR=$1
    export BUILD_DIR  # the runs below are this script again
    cmake -S "$here" -B "$BUILD_DIR" -G Ninja >/dev/null
    ninja -C "$BUILD_DIR" velko_probe_bench >/dev/null
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    prepare "$dir"
    # The two ways in turn, so that a machine whose speed drifts slows both alike.
    worker_ms=() loop_ms=()
    for _ in $(seq "$RUNS"); do
      for way in worker loop; do
        start=$(date +%s%N)
        "$0" "$way" "$dir"
        ms=$(( ($(date +%s%N) - start) / 1000000 ))
        if [ "$way" = worker ]; then worker_ms+=("$ms"); else loop_ms+=("$ms"); fi
      done
    done
    echo "worker: ${worker_ms[*]} ms"
    echo "loop:   ${loop_ms[*]} ms"
    mw=$(printf '%s\n' "${worker_ms[@]}" | median)
    ml=$(printf '%s\n' "${loop_ms[@]}" | median)
    awk -v w="$mw" -v l="$ml" -v n="$COUNT" -v r="$RUNS" \
      'BEGIN {printf "%d files: import worker %.0f ms, ffprobe in a shell loop %.0f ms, ratio %.3f (medians of %d)\n", n, w, l, w / l, r}'
    ;;
esac
