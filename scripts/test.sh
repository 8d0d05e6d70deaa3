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

build() { # dir extra-cmake-args...   (targets in $targets; all when empty)
  local dir=$1; shift
  # Unity batches: each heavy header is read once per batch instead of once per
  # file, which makes a build from nothing about three times quicker.
  cmake -S . -B "$dir" -G Ninja -DVELKO_WERROR=ON -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 "$@" \
    >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  ninja -C "$dir" -j"$JOBS" ${targets:-} >"$dir.build.log" 2>&1 || { grep -E -A5 'error|FAILED' "$dir.build.log" | head -80; return 1; }
}
# These trees are built for one run: without debug information their links take
# a fraction of the time. The sanitizer tree keeps line tables for its reports
# of the product's code (its tests' own code has none: a tenth of its build).
# The tests' own code is built without optimisation in the Linux trees: it
# compiles in half the time (a third of the sanitizer tree's build), and what
# it does is light beside the product's code, which keeps the tree's
# optimisation. The Windows tree builds it with -Og: unoptimised, the app
# tests' objects hold some 30,000 sections, which the linker for Windows took
# 27 s to link (6,400 and a few seconds with -Og); on two cores that tree's
# tests compile in 281 s instead of 334 and link in 36 s instead of 145.
test_code=(-DVELKO_TEST_CODE_OPTIONS=-O0)
win_test_code=(-DVELKO_TEST_CODE_OPTIONS=-Og)
release=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
  "${test_code[@]}")
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize"
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" "-DVELKO_TEST_CODE_OPTIONS=-O0;-g0")
# The end-to-end exports with the real ffmpeg run in the plain tree only: their
# work is ffmpeg's, in processes the sanitizers do not watch, and the job code
# they pass through is covered there by the tests with the stand-in ffmpeg.
# (A stalled run is the product's business now: it is tried once more after
# 25 s without progress in which ffmpeg did no processor work, or after ten
# minutes without progress whatever it did; a run slowed by the sanitizers'
# load still works a processor.) So do the
# whole-window tests, and the hand-over tests whose first instance runs the real
# window in a process of its own: the OpenGL driver they load
# is unloaded before the leak check, which then reports its allocations from an
# unknown module that no suppression can name. The timing programs' smoke runs
# go there too: only that tree builds them. So does the largest Join handed
# over on a busy machine: it checks the second start's time limit while busy
# loops take every core; sanitized, it took 195 of the sanitizer tests' 390 s
# on two cores, its loops starving the tests beside it. The wire's tests carry
# that frame through the sanitizers.
unsanitized='(^|/)(JobE2E|FrameMarksE2E|AppWindow[A-Za-z0-9]*|AppHandOver(Window|Processes)|AppPreview|ModalWindows|ExportWindow[A-Za-z0-9]*|Journey|WholeWindow[A-Za-z0-9]*|LaunchProcessesBusy|BenchSmoke)\.'
# Under Wine and the sanitizers a process start costs more than most tests: those
# trees run each test suite in one process.
per_suite=(-DVELKO_TESTS_PER_SUITE=ON)

# X displays: one for the tests that open windows, and a pool of $JOBS for the
# whole-window tests, which move their display's pointer and so each need one
# to themselves. CTest hands the pool's displays out as resources (see
# tests/CMakeLists.txt and tests/support/on_display.sh), so those tests run
# side by side instead of one at a time.
export WINEPREFIX=${WINEPREFIX:-$VELKO_CACHE/wine} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfbs=() pool=() pool_prefixes=()
cleanup() {
  local p
  for p in "$WINEPREFIX" "${pool_prefixes[@]}"; do WINEPREFIX=$p wineserver -k >/dev/null 2>&1; done
  [ ${#xvfbs[@]} = 0 ] || kill "${xvfbs[@]}" 2>/dev/null
}
trap cleanup EXIT
mkdir -p build
start_display() { # file for the display's number
  # The server takes the first free number itself and writes it once it accepts clients.
  # -noreset: by default the server resets when its last client leaves, and drops a
  # client that connects meanwhile; on a display of the pool the next test connects
  # just as the last one leaves.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$1" >/dev/null 2>&1 &
  xvfbs+=($!)
}
for i in $(seq 0 "$JOBS"); do start_display "build/display.$i"; done
for i in $(seq 0 "$JOBS"); do
  for _ in $(seq 1 300); do [ -s "build/display.$i" ] && break; sleep 0.1; done
  n=$(head -1 "build/display.$i")
  [ -n "$n" ] || { echo "Xvfb did not start"; echo "0 passed, 1 failed"; exit 1; }
  if [ "$i" = 0 ]; then
    export DISPLAY=:$n
  else
    # Under Wine each display of the pool has a prefix of its own: one
    # wineserver keeps one pointer and one foreground window for all displays.
    pool+=("$n") pool_prefixes+=("$WINEPREFIX-pool$i")
    export "VELKO_WINE_PREFIX_$n=$WINEPREFIX-pool$i"
  fi
done
# The resource spec: one "display" resource for each display of the pool.
{
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"display": ['
  sep=
  for n in "${pool[@]}"; do printf '%s{"id": "%s", "slots": 1}' "$sep" "$n"; sep=", "; done
  printf ']}]}\n'
} > build/displays.json
export VELKO_DISPLAY_POOL=$ROOT/build/displays.json

# Wine sets up its prefix, mostly one step at a time, while the trees build.
mkdir -p "$WINEPREFIX"
(
  # A server left from an earlier run may be tied to a display that is gone.
  wineserver -k >/dev/null 2>&1
  wine wineboot -i >/dev/null 2>&1 </dev/null
  # Wine has no Segoe UI; DejaVu Sans stands in for it, as it does on Linux.
  fonts=$WINEPREFIX/drive_c/windows/Fonts
  mkdir -p "$fonts"
  cp -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$fonts/segoeui.ttf"
  cp -f /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "$fonts/segoeuib.ttf"
  # The pool's prefixes start as copies of this one, made once: quicker than
  # setting each up anew.
  wineserver -k >/dev/null 2>&1
  timeout 60 wineserver -w >/dev/null 2>&1
  for p in "${pool_prefixes[@]}"; do
    [ -f "$p/system.reg" ] || { rm -rf "$p.tmp" && cp -a "$WINEPREFIX" "$p.tmp" && mv "$p.tmp" "$p"; }
  done
) &
wine_setup=$!

failed_builds=0
# VELKO_NO_SANITIZERS=1 leaves the sanitizer tree out for a quicker run while working.
if [ -z "${VELKO_NO_SANITIZERS:-}" ]; then
  # The sanitizer tree builds and runs everything else, so the plain tree builds
  # the program and what its tests need.
  echo "== building for Linux"
  # The timing programs are built here, where they are quicker to build than
  # with the sanitizers and where they would be run.
  targets="velko velko_export_tests velko_app_tests velko_journey_tests velko_launch_tests velko_ui_workspace_tests velko_ui_auto_tests velko_benches" \
    build build/linux "${release[@]}" -DVELKO_TESTS_PER_SUITE=OFF || failed_builds=$((failed_builds + 1))
  # The other tests run with AddressSanitizer and UndefinedBehaviorSanitizer:
  # a memory error or undefined behaviour then fails the run instead of hiding.
  echo "== building for Linux with sanitizers"
  # The journey's tests all run in the plain tree.
  build build/asan "${sanitized[@]}" "${per_suite[@]}" -DVELKO_BENCHES=OFF -DVELKO_TEST_PROGRAMS_LEFT_OUT=journey \
    || failed_builds=$((failed_builds + 1))
  plain_tests=(-R "$unsanitized")
else
  echo "== building for Linux"
  build build/linux "${release[@]}" -DVELKO_TESTS_PER_SUITE=OFF || failed_builds=$((failed_builds + 1))
  plain_tests=()
fi
echo "== building for Windows x64"
# No timing programs: no test runs them there (scripts/bench-*.sh wine build their own).
if build build/win -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" "${release[@]}" "${win_test_code[@]}" \
    "${per_suite[@]}" -DVELKO_BENCHES=OFF; then
  mkdir -p dist && cp build/win/velko.exe dist/velko.exe
else
  failed_builds=$((failed_builds + 1))
fi

passed=0 failed=0 skipped=0
# Counts the tests, not CTest's entries, from its JUnit report: Google Test's own
# summary where an entry printed one, the entry's outcome where it did not.
count() { # junit-file
  local r
  r=$(python3 - "$1" <<'PY'
import re, sys, xml.etree.ElementTree as ET
p = f = s = 0
try:
    cases = list(ET.parse(sys.argv[1]).getroot().iter("testcase"))
except (OSError, ET.ParseError):
    cases = []
if not cases:
    f = 1
for tc in cases:
    out = tc.findtext("system-out") or ""
    failed = tc.find("failure") is not None or tc.get("status") == "fail"
    nums = {}
    for word in ("PASSED", "SKIPPED", "FAILED"):
        m = re.findall(r"^\[  %s *\] (\d+) tests?" % word, out, re.M)
        nums[word] = int(m[-1]) if m else None
    if nums["PASSED"] is not None or nums["FAILED"] is not None:
        p += nums["PASSED"] or 0
        s += nums["SKIPPED"] or 0
        f += nums["FAILED"] or (1 if failed else 0)
    elif failed:
        f += 1
    elif tc.find("skipped") is not None or tc.get("status") in ("notrun", "disabled"):
        s += 1
    else:
        p += 1
print(p, f, s)
PY
)
  set -- $r
  passed=$((passed + $1)); failed=$((failed + $2)); skipped=$((skipped + $3))
}
# Passed entries keep the end of their output, where Google Test's summary is.
ctest_args=(-j"$JOBS" --output-on-failure --timeout 600 --test-output-size-passed 262144
  --test-output-size-failed 1048576 --test-output-truncation tail --resource-spec-file "$VELKO_DISPLAY_POOL")

# CTest starts the entries that took longest in the last run first, so that no
# long one is left to run alone at the end. Its record of their times is kept
# in the cache, as a fresh clone has none.
costs() { # tree restore|keep
  local kept=$VELKO_CACHE/ctest-costs/$1.txt here=build/$1/Testing/Temporary/CTestCostData.txt
  if [ "$2" = restore ] && [ -f "$kept" ]; then
    mkdir -p "$(dirname "$here")" && cp "$kept" "$here"
  elif [ "$2" = keep ] && [ -f "$here" ]; then
    mkdir -p "$(dirname "$kept")" && cp "$here" "$kept"
  fi
  return 0
}

# What each tree's tests printed: the entries' outcomes and, for a failure, the
# tests that failed and why, so that a log of the run alone shows the cause.
summary() { # ctest-log
  grep -E 'tests passed|\*\*\*|^\s+[0-9]+ - ' "$1" | tail -40
  grep -E '^\[  FAILED  \] \S+ \(' "$1" | head -40
  grep -E -A4 '^\S+:[0-9]+: Failure$' "$1" | head -60
  return 0
}

rm -f build/*-tests.xml
if [ -f build/linux/CTestTestfile.cmake ]; then
  echo "== Linux tests"
  costs linux restore
  (cd build/linux && ctest "${ctest_args[@]}" --output-junit "$ROOT/build/linux-tests.xml" "${plain_tests[@]}" ${VELKO_CTEST_ARGS:-}) > build/linux-tests.log 2>&1
  costs linux keep
  summary build/linux-tests.log
  count build/linux-tests.xml
fi

if [ -z "${VELKO_NO_SANITIZERS:-}" ] && [ -f build/asan/CTestTestfile.cmake ]; then
  echo "== Linux tests with sanitizers"
  # SDL's D-Bus connection and the system's graphics libraries keep memory to
  # the end; the suppressions name only those libraries. Freed memory waits in
  # a 32 MB quarantine instead of 256: each window test builds a font atlas of
  # many megabytes, and with the large quarantine every build touched fresh
  # pages, five times slower.
  costs asan restore
  (cd build/asan && \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:quarantine_size_mb=32 \
    LSAN_OPTIONS=suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest "${ctest_args[@]}" --output-junit "$ROOT/build/asan-tests.xml" -E "$unsanitized" ${VELKO_CTEST_ARGS:-}) > build/asan-tests.log 2>&1
  costs asan keep
  summary build/asan-tests.log
  count build/asan-tests.xml
fi

if [ -f build/win/CTestTestfile.cmake ]; then
  echo "== Windows tests under Wine"
  wait "$wine_setup"
  # A fresh server, and Wine's own services up before the first test, so that
  # no test races their start-up.
  wineserver -k >/dev/null 2>&1
  wineserver -p 600 >/dev/null 2>&1 </dev/null
  wine wineboot -i >/dev/null 2>&1 </dev/null
  # A test program that crashes prints Wine's backtrace and ends, instead of
  # waiting behind a crash dialog until the test's time limit.
  no_crash_dialog() { wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null; }
  no_crash_dialog
  # The same for each prefix of the pool, with its own display.
  boots=()
  for i in "${!pool[@]}"; do
    (
      export WINEPREFIX=${pool_prefixes[$i]} DISPLAY=:${pool[$i]}
      wineserver -k >/dev/null 2>&1
      wineserver -p 600 >/dev/null 2>&1 </dev/null
      wine wineboot -i >/dev/null 2>&1 </dev/null
      no_crash_dialog
    ) &
    boots+=($!)
  done
  wait "${boots[@]}"
  costs win restore
  (cd build/win && ctest "${ctest_args[@]}" --output-junit "$ROOT/build/win-tests.xml" ${VELKO_CTEST_ARGS:-}) > build/win-tests.log 2>&1
  costs win keep
  summary build/win-tests.log
  count build/win-tests.xml
fi

failed=$((failed + failed_builds))
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
