#!/usr/bin/env bash
# Loops the trim on which the test ffmpeg now and then deadlocks (an input
# seek between key frames, an H.264 encode and AAC audio; the same as the
# end-to-end test's) through the export job while busy loops
# load every core, and counts how the jobs ended. Every job must end Done
# (after at most one stalled run tried again) or failed with a stall
# message; none may hang. Not a timed test: it prints the counts, the median
# job time, and the median time a job with a stalled run took beyond one
# without: what a deadlocked ffmpeg costs.
#
#   scripts/stall-loop.sh [RUNS [STALL_S [BUSY]]]
#
# RUNS (default 200) jobs. STALL_S (default 0) keeps the product's stall rule
# when 0; otherwise any run standing still STALL_S seconds counts as stalled.
# BUSY (default the number of cores) busy loops run meanwhile.
# BUILD_DIR (default build/linux, the plain Linux tree scripts/test.sh builds)
# must hold a Linux build of the test child (velko_test_child). FFMPEG_DIR
# defaults to the test ffmpeg recorded by scripts/deps.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
FFMPEG_DIR=${FFMPEG_DIR:-$(cat "${VELKO_CACHE:-$HOME/.cache/velko}/ffmpeg-linux.path")}
BUILD_DIR=${BUILD_DIR:-$here/build/linux}
RUNS=${1:-200}
STALL_S=${2:-0}
BUSY=${3:-$(nproc)}
ffmpeg="$FFMPEG_DIR/ffmpeg"
child=$(find "$BUILD_DIR" -name velko_test_child -type f -perm -u+x | head -n 1)
[ -n "$child" ] || { echo "no velko_test_child under $BUILD_DIR (scripts/test.sh builds it there)" >&2; exit 2; }

work=$(mktemp -d)
busy=()
cleanup() {
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

clip="$work/clip.mp4"
"$ffmpeg" -hide_banner -nostdin -loglevel error -y \
  -f lavfi -i "testsrc=size=320x240:rate=25:duration=2" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -c:v libopenh264 -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k "$clip"
mkdir -p "$work/out"

for ((i = 0; i < BUSY; i++)); do
  (while :; do :; done) &
  busy+=($!)
done

# Two stalls and their pause are the most a job may take beyond its work; the
# product's rule stops a run at work without progress after ten minutes.
stall_s=$STALL_S
[ "$stall_s" -gt 0 ] || stall_s=600
limit=$((RUNS * (2 * stall_s + 30) + 60))
set +e
timeout "$limit" "$child" stall-loop "$ffmpeg" "$clip" "$work/out" "$RUNS" "$STALL_S" | tee "$work/log.txt"
status=${PIPESTATUS[0]}
set -e
if [ "$status" = 124 ]; then
  echo "HUNG: a job did not end within the limit of $limit s" >&2
  exit 1
fi
exit "$status"
