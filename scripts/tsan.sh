#!/usr/bin/env bash
# Runs the suites whose code starts threads under ThreadSanitizer, in a tree of
# its own (build/tsan), each suite several times over and on one processor, so
# that threads interleave in many orders. Prints one line per suite and ends
# with a non-zero status when any suite failed or the sanitizer reported.
#
#   bash scripts/tsan.sh [repeats]     (default 3)
#
# Needs an X display for the window suites (DISPLAY); the suites that talk to
# the fake provider on 127.0.0.1:443 run only as root.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export VELKO_CACHE=${VELKO_CACHE:-$HOME/.cache/velko}
REPEATS=${1:-3}
JOBS=${JOBS:-2}
DIR=build/tsan

# VELKO_NO_DEPS=1 leaves the dependency step out when the cache is filled already.
if [ -z "${VELKO_NO_DEPS:-}" ]; then
  bash scripts/deps.sh linux || { echo "dependency setup failed"; exit 1; }
fi

suites=(platform launch youtube ui_youtube ui_auto app export media)
targets=()
for s in "${suites[@]}"; do targets+=("velko_${s}_tests"); done

flags="-fsanitize=thread -fno-omit-frame-pointer"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p build
cmake -S . -B "$DIR" -G Ninja -DVELKO_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DVELKO_TESTS_PER_SUITE=ON "${launcher[@]}" \
  >"$DIR.configure.log" 2>&1 || { cat "$DIR.configure.log"; exit 1; }
ninja -C "$DIR" -j"$JOBS" "${targets[@]}" >"$DIR.build.log" 2>&1 \
  || { grep -E -A5 'error|FAILED' "$DIR.build.log" | head -80; exit 1; }
[ "${VELKO_TSAN_BUILD_ONLY:-}" = 1 ] && exit 0

# One processor: the scheduler then switches threads at many more points than
# when each runs on its own core. Every report fails the program's run.
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 history_size=4 suppressions=$ROOT/scripts/tsan.supp ${TSAN_OPTIONS:-}"
export GTEST_REPEAT=$REPEATS
export VELKO_TEST_FFMPEG_DIR
VELKO_TEST_FFMPEG_DIR=$(grep '^VELKO_TEST_FFMPEG_DIR:' "$DIR/CMakeCache.txt" | cut -d= -f2-)
bin=$DIR/tests/bin
logs=$DIR/logs
rm -rf "$logs" && mkdir -p "$logs"

# The provider on port 443 for the suites' TLS tests, when this user may bind it:
# in a network namespace of the run's own, so that other runs on the machine
# keep theirs.
if [ "$(id -u)" = 0 ] && [ -z "${VELKO_TSAN_NETNS:-}" ] && command -v unshare >/dev/null; then
  exec unshare -n env VELKO_TSAN_NETNS=1 VELKO_NO_DEPS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$ROOT/scripts/tsan.sh" "$REPEATS"
fi
fake=
if [ "$(id -u)" = 0 ] && [ -n "${VELKO_TSAN_NETNS:-}" ]; then
  fake=$ROOT/$DIR/fake-provider
  export VELKO_TEST_FAKE_DIR=$fake
fi

run_suite() { # name program [filter]
  local name=$1 program=$2 filter=${3:-}
  local log=$logs/$name.log
  local args=()
  [ -n "$filter" ] && args=("--gtest_filter=$filter")
  (cd "$bin" && taskset -c 0 "./$program" "${args[@]}") >"$log" 2>&1
  local rc=$?
  local races
  races=$(grep -c '^WARNING: ThreadSanitizer' "$log")
  local failed
  failed=$(grep -c '^\[  FAILED  \] [A-Za-z]' "$log")
  if [ "$rc" = 0 ] && [ "$races" = 0 ]; then
    echo "$name: clean ($REPEATS runs)"
  else
    echo "$name: NOT clean: $races sanitizer reports, $failed failed tests (exit $rc), see $log"
    status=1
  fi
}

status=0
inner() {
  run_suite platform velko_platform_tests
  run_suite launch velko_launch_tests
  run_suite media velko_media_tests
  run_suite export velko_export_tests
  run_suite app velko_app_tests
  if [ -n "$fake" ]; then
    bash tests/youtube/fake_provider.sh start "$fake" >"$logs/fake-provider.log" 2>&1 || { echo "fake provider did not start"; status=1; }
    (cd "$bin" && ./velko_youtube_tests --gtest_filter=TlsFlow.TrustTestCa) >>"$logs/fake-provider.log" 2>&1
    run_suite youtube velko_youtube_tests '*:-TlsFlow.UntrustedCertificateIsRefused:TlsFlow.TrustTestCa:TlsFlow.DistrustTestCa'
    run_suite ui_youtube velko_ui_youtube_tests
    run_suite ui_auto velko_ui_auto_tests
    (cd "$bin" && ./velko_youtube_tests --gtest_filter=TlsFlow.DistrustTestCa) >>"$logs/fake-provider.log" 2>&1
    bash tests/youtube/fake_provider.sh stop "$fake" >>"$logs/fake-provider.log" 2>&1
  else
    run_suite youtube velko_youtube_tests '-TlsFlow.*'
    run_suite ui_youtube velko_ui_youtube_tests '-YouTubeFlowTls.*'
    run_suite ui_auto velko_ui_auto_tests '-AutoE2E.*'
  fi
}
inner
exit $status
