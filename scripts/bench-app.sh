#!/usr/bin/env bash
# The application object's timings:
#   - cold start to the first painted frame of the real main window (median of RUNS),
#     beside the same for a bare window with an OpenGL context (the system's floor);
#   - App::logic per frame with 1,000 library items and two running export jobs;
#   - a whole frame of App::ui (headless) with 1,000 library items;
#   - processor time of the open, idle window with a loaded library over 10 s.
#
#   scripts/bench-app.sh [RUNS]          Linux build (BUILD_DIR, default build/bench)
#   scripts/bench-app.sh wine [RUNS]     cold start of the Windows build under Wine
#                                        (WIN_BUILD_DIR, default build/win; WINEPREFIX)
#
# Needs an X display (DISPLAY), e.g. Xvfb. FFMPEG_DIR defaults to the test ffmpeg
# recorded by scripts/deps.sh; the idle run imports small clips made with it.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY (start Xvfb first)" >&2; exit 2; }

# Median of the times from starting the command to its line "painted", in ms.
first_frame() {
  local runs=$1; shift
  python3 - "$runs" "$@" <<'PY'
import statistics, subprocess, sys, time
runs = int(sys.argv[1]); cmd = sys.argv[2:]
times = []
for _ in range(runs):
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    for line in p.stdout:
        if line.strip() == b"painted":
            times.append((time.monotonic() - t0) * 1000)
            break
    p.wait(timeout=60)
if not times:
    sys.exit("no run painted a frame")
times.sort()
print(f"cold start to first painted frame: median {statistics.median(times):.1f} ms "
      f"(min {times[0]:.1f}, max {times[-1]:.1f}, {len(times)} runs)")
PY
}

if [ "${1:-}" = wine ]; then
  RUNS=${2:-9}
  WIN_BUILD_DIR=${WIN_BUILD_DIR:-$here/build/win}
  exe="$WIN_BUILD_DIR/bench/velko_app_start_bench.exe"
  # The test command's Windows tree leaves the timing programs out: they are added here.
  cmake -S "$here" -B "$WIN_BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DVELKO_BENCHES=ON >/dev/null
  ninja -C "$WIN_BUILD_DIR" velko_app_start_bench >/dev/null
  export WINEDEBUG=-all
  wineserver -p10 2>/dev/null || true  # up between runs (we time the program, not Wine's start), gone 10 s after
  wine "$exe" first-frame >/dev/null 2>&1 || true
  first_frame "$RUNS" wine "$exe" first-frame
  echo -n "bare window: "; first_frame "$RUNS" wine "$exe" floor
  exit 0
fi

RUNS=${1:-15}
BUILD_DIR=${BUILD_DIR:-$here/build/bench}
FFMPEG_DIR=${FFMPEG_DIR:-$(cat "${VELKO_CACHE:-$HOME/.cache/velko}/ffmpeg-linux.path")}
start="$BUILD_DIR/bench/velko_app_start_bench"
logic="$BUILD_DIR/bench/velko_app_logic_bench"
ui="$BUILD_DIR/bench/velko_app_ui_bench"
for b in "$start" "$logic" "$ui"; do [ -x "$b" ] || { echo "missing $b (build the bench targets first)" >&2; exit 2; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"

"$start" first-frame >/dev/null 2>&1 || true  # warm the file cache
first_frame "$RUNS" "$start" first-frame
echo -n "bare window: "; first_frame "$RUNS" "$start" floor
"$start" first-frame 2>/dev/null | tail -1
"$start" floor 2>/dev/null | tail -1

"$logic" 1000 20000
"$ui" 1000 2000

"$FFMPEG_DIR/ffmpeg" -hide_banner -nostdin -loglevel error -y \
  -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=duration=2 \
  -c:v libopenh264 -g 25 -c:a aac "$work/clip-01.mp4"
for i in $(seq -w 2 20); do cp "$work/clip-01.mp4" "$work/clip-$i.mp4"; done
VELKO_FFMPEG_DIR="$FFMPEG_DIR" "$start" idle 10 "$work"/clip-*.mp4
