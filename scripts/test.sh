#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds Velko for Linux (plainly and with the
# address and undefined-behaviour sanitizers) and for Windows x64, and runs
# every test: natively, with the sanitizers, and the Windows ones under Wine.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export VELKO_CACHE=${VELKO_CACHE:-$HOME/.cache/velko}
JOBS=${JOBS:-$(nproc)}

bash scripts/deps.sh all || { echo "dependency setup failed"; echo "0 passed, 1 failed"; exit 1; }

build() { # dir extra-cmake-args...
  local dir=$1; shift
  # Unity batches: each heavy header is read once per batch instead of once per
  # file, which makes a build from nothing about three times quicker.
  cmake -S . -B "$dir" -G Ninja -DVELKO_WERROR=ON -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 "$@" \
    >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  ninja -C "$dir" -j"$JOBS" >"$dir.build.log" 2>&1 || { grep -E -A5 'error|FAILED' "$dir.build.log" | head -80; return 1; }
}
mkdir -p build
failed_builds=0
echo "== building for Linux"
build build/linux || failed_builds=$((failed_builds + 1))
# The same tests once more with AddressSanitizer and UndefinedBehaviorSanitizer:
# a memory error or undefined behaviour then fails the run instead of hiding.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# VELKO_NO_SANITIZERS=1 leaves that tree out for a quicker run while working.
if [ -z "${VELKO_NO_SANITIZERS:-}" ]; then
  echo "== building for Linux with sanitizers"
  build build/asan -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" || failed_builds=$((failed_builds + 1))
fi
echo "== building for Windows x64"
if build build/win -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake"; then
  mkdir -p dist && cp build/win/velko.exe dist/velko.exe
else
  failed_builds=$((failed_builds + 1))
fi

# One X display for the window tests of both targets, and for Wine.
display=
for n in $(seq 90 140); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
export WINEPREFIX=${WINEPREFIX:-$VELKO_CACHE/wine} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() { wineserver -k >/dev/null 2>&1; kill $xvfb 2>/dev/null; }
trap cleanup EXIT
sleep 1

passed=0 failed=0 skipped=0
count() { # ctest log
  local log=$1 total fails skips
  total=$(grep -oE 'tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1)
  fails=$(grep -oE '[0-9]+ tests failed out of' "$log" | grep -oE '^[0-9]+' | tail -1)
  skips=$(grep -cE '\*\*\*Skipped|Not Run' "$log")
  total=${total:-0}; fails=${fails:-0}
  if [ "$total" = 0 ]; then fails=1; fi
  passed=$((passed + total - fails - skips)); failed=$((failed + fails)); skipped=$((skipped + skips))
}

if [ -f build/linux/CTestTestfile.cmake ]; then
  echo "== Linux tests"
  (cd build/linux && ctest -j"$JOBS" --output-on-failure --timeout 600 ${VELKO_CTEST_ARGS:-}) > build/linux-tests.log 2>&1
  grep -E 'tests passed|\*\*\*|^\s+[0-9]+ - ' build/linux-tests.log | tail -40
  count build/linux-tests.log
fi

if [ -z "${VELKO_NO_SANITIZERS:-}" ] && [ -f build/asan/CTestTestfile.cmake ]; then
  echo "== Linux tests with sanitizers"
  # SDL's D-Bus connection and the system's graphics libraries keep memory to
  # the end; the suppressions name only those libraries. The end-to-end exports
  # with the real ffmpeg run in the plain tree only: their stall guard (a stuck
  # encode is cancelled and tried again) mistakes the slowed process for a stall.
  # So do the whole-window tests: the OpenGL driver they load is unloaded before
  # the leak check, which then reports its allocations from an unknown module
  # that no suppression can name.
  (cd build/asan && \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0 \
    LSAN_OPTIONS=suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest -j"$JOBS" --output-on-failure --timeout 600 -E '^(JobE2E|AppWindow|Journey)\.' ${VELKO_CTEST_ARGS:-}) > build/asan-tests.log 2>&1
  grep -E 'tests passed|\*\*\*|^\s+[0-9]+ - ' build/asan-tests.log | tail -40
  count build/asan-tests.log
fi

if [ -f build/win/CTestTestfile.cmake ]; then
  echo "== Windows tests under Wine"
  mkdir -p "$WINEPREFIX"
  # A server left from an earlier run may be tied to a display that is gone.
  wineserver -k >/dev/null 2>&1
  wineserver -p 600 >/dev/null 2>&1 </dev/null
  wine wineboot -i >/dev/null 2>&1 </dev/null
  # Wine has no Segoe UI; DejaVu Sans stands in for it, as it does on Linux.
  fonts=$WINEPREFIX/drive_c/windows/Fonts
  mkdir -p "$fonts"
  cp -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$fonts/segoeui.ttf"
  cp -f /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "$fonts/segoeuib.ttf"
  (cd build/win && ctest -j"$JOBS" --output-on-failure --timeout 600 ${VELKO_CTEST_ARGS:-}) > build/win-tests.log 2>&1
  grep -E 'tests passed|\*\*\*|^\s+[0-9]+ - ' build/win-tests.log | tail -40
  count build/win-tests.log
fi

failed=$((failed + failed_builds))
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
