#!/usr/bin/env bash
# Times the same trim through the export queue and as the bare ffmpeg command
# with the same arguments, for a stream-copy trim and an H.264 encode. Prints
# the median wall time of each and their ratio (queue / bare), measured twice:
# as whole processes started from here (the queue side then also pays for
# starting the bench program), and inside the bench program, where both sides
# start only ffmpeg.
#
#   scripts/bench-export.sh [RUNS]
#
# BUILD_DIR (default build/bench) must hold a Linux build with bench/velko_export_bench.
# FFMPEG_DIR defaults to the test ffmpeg recorded by scripts/deps.sh.
# WORK (default a new temporary folder) holds the source clip and the results.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
FFMPEG_DIR=${FFMPEG_DIR:-$(cat "${VELKO_CACHE:-$HOME/.cache/velko}/ffmpeg-linux.path")}
BUILD_DIR=${BUILD_DIR:-$here/build/bench}
RUNS=${1:-7}
bench="$BUILD_DIR/bench/velko_export_bench"
ffmpeg="$FFMPEG_DIR/ffmpeg"
[ -x "$bench" ] || { echo "missing $bench (build the bench target first)" >&2; exit 2; }

own_work=0
if [ -z "${WORK:-}" ]; then
  WORK=$(mktemp -d)
  own_work=1
fi
cleanup() { if [ $own_work = 1 ]; then rm -rf "$WORK"; fi; }
trap cleanup EXIT

src="$WORK/source.mp4"
W=640 H=360
if [ ! -f "$src" ]; then
  "$ffmpeg" -hide_banner -nostdin -loglevel error -y \
    -f lavfi -i "testsrc2=size=${W}x${H}:rate=25:duration=30" -f lavfi -i "sine=frequency=440:duration=30" \
    -c:v libopenh264 -g 25 -b:v 1500k -c:a aac "$src"
fi
mkdir -p "$WORK/queue" "$WORK/bare"

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

run_case() {
  local name=$1 codec=$2 start=$3 end=$4
  local -a args
  mapfile -t args < <("$bench" args "$ffmpeg" "$src" "$WORK/bare/out.mp4" "$codec" $W $H "$start" "$end")
  local queue_times=() bare_times=() t0 t1 i
  # One warm-up each, then the two in turn.
  "$bench" queue "$ffmpeg" "$src" "$WORK/queue" "$codec" $W $H "$start" "$end"
  "$ffmpeg" "${args[@]}" >/dev/null
  for ((i = 0; i < RUNS; i++)); do
    t0=$(now_ns)
    "$bench" queue "$ffmpeg" "$src" "$WORK/queue" "$codec" $W $H "$start" "$end"
    t1=$(now_ns)
    queue_times+=($(((t1 - t0) / 1000)))
    t0=$(now_ns)
    "$ffmpeg" "${args[@]}" >/dev/null
    t1=$(now_ns)
    bare_times+=($(((t1 - t0) / 1000)))
  done
  local mq mb
  mq=$(printf '%s\n' "${queue_times[@]}" | median)
  mb=$(printf '%s\n' "${bare_times[@]}" | median)
  awk -v n="$name" -v q="$mq" -v b="$mb" -v r="$RUNS" \
    'BEGIN {printf "%-22s processes   queue %8.1f ms   bare %8.1f ms   ratio %.3f   (median of %d)\n", n, q/1000, b/1000, q/b, r}'
  read -r mq mb ratio extra cpu < <("$bench" compare "$ffmpeg" "$src" "$WORK/queue" "$codec" $W $H "$start" "$end" "$RUNS")
  awk -v n="$name" -v q="$mq" -v b="$mb" -v x="$ratio" -v e="$extra" -v c="$cpu" -v r="$RUNS" \
    'BEGIN {printf "%-22s in-process  queue %8.1f ms   bare %8.1f ms   ratio %.3f   overhead %6.1f ms (own CPU %.2f ms)   (median of %d)\n", n, q, b, x, e, c, r}'
}

run_case "stream-copy trim 2 s" copy 5000 7000

run_case "stream-copy trim 20 s" copy 5000 25000
run_case "H.264 trim 6 s" h264 1000 7000
# What waiting jobs cost: threads and resident memory over idle with 1,000 jobs queued.
"$bench" held 1000
