#!/usr/bin/env bash
# Runs the suites whose code starts threads under ThreadSanitizer, in a tree of
# its own (build/tsan), each suite pinned to one processor, so that threads
# interleave in many orders. Prints one line per suite and ends with a
# non-zero status when any suite failed, timed out or the sanitizer reported.
#
#   bash scripts/tsan.sh [repeats]     (default 1; 3 or more before a release)
#
# JOBS (default 2) is both the build's parallelism and the number of lanes the
# suites run in side by side, each lane on a processor of its own; the suites
# that open windows share one lane, as they share the display. Each suite run
# ends after SUITE_MINUTES (default 12) per repeat, reported as a failure.
# Needs an X display for the window suites (DISPLAY); the suites that talk to
# the fake provider on 127.0.0.1:443 run only as root.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export VELKO_CACHE=${VELKO_CACHE:-$HOME/.cache/velko}
REPEATS=${1:-1}
SUITE_MINUTES=${SUITE_MINUTES:-12}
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

# The processors the lanes are pinned to: the first JOBS this run may use.
mapfile -t cpus < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
limit=$((SUITE_MINUTES * REPEATS * 60))

run_suite() { # lane name program [filter]
  local lane=$1 name=$2 program=$3 filter=${4:-}
  local log=$logs/$name.log
  local args=()
  [ -n "$filter" ] && args=("--gtest_filter=$filter")
  local cpu=${cpus[$((lane % ${#cpus[@]}))]}
  local began=$SECONDS
  (cd "$bin" && timeout -k 10 "$limit" taskset -c "$cpu" "./$program" "${args[@]}") >"$log" 2>&1
  local rc=$?
  local took=$((SECONDS - began))
  local races failed line
  races=$(grep -c '^WARNING: ThreadSanitizer' "$log")
  failed=$(grep -c '^\[  FAILED  \] [A-Za-z]' "$log")
  if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    line="$name: NOT clean: timed out after $limit s, $races sanitizer reports so far, see $log"
  elif [ "$rc" = 0 ] && [ "$races" = 0 ]; then
    line="$name: clean ($REPEATS runs, $took s)"
  else
    line="$name: NOT clean: $races sanitizer reports, $failed failed tests (exit $rc, $took s), see $log"
  fi
  echo "$line" | tee "$logs/$name.result"
}

# Lane 0: the suites that open windows (they share the display), one after
# another. Lane 1 and up: the others, shared out in turn.
window_suites=(app ui_youtube ui_auto)
other_suites=(platform launch media export youtube)
program_of() { echo "velko_$1_tests"; }
filter_of() {
  case $1 in
  youtube) [ -n "$fake" ] && echo '*:-TlsFlow.UntrustedCertificateIsRefused:TlsFlow.TrustTestCa:TlsFlow.DistrustTestCa' \
                          || echo '-TlsFlow.*' ;;
  ui_youtube) [ -n "$fake" ] || echo '-YouTubeFlowTls.*' ;;
  ui_auto) [ -n "$fake" ] || echo '-AutoE2E.*' ;;
  esac
}
lanes=${JOBS}
[ "$lanes" -lt 1 ] && lanes=1
run_lane() { # lane suites...
  local lane=$1
  shift
  for s in "$@"; do run_suite "$lane" "$s" "$(program_of "$s")" "$(filter_of "$s")"; done
}

started=$SECONDS
if [ -n "$fake" ]; then
  bash tests/youtube/fake_provider.sh start "$fake" >"$logs/fake-provider.log" 2>&1 || echo "fake provider did not start"
  (cd "$bin" && ./velko_youtube_tests --gtest_filter=TlsFlow.TrustTestCa) >>"$logs/fake-provider.log" 2>&1
fi
pids=()
if [ "$lanes" = 1 ]; then
  run_lane 0 "${window_suites[@]}" "${other_suites[@]}"
else
  run_lane 0 "${window_suites[@]}" &
  pids+=($!)
  for ((l = 1; l < lanes; l++)); do
    share=()
    for ((i = l - 1; i < ${#other_suites[@]}; i += lanes - 1)); do share+=("${other_suites[$i]}"); done
    [ ${#share[@]} -gt 0 ] || continue
    run_lane "$l" "${share[@]}" &
    pids+=($!)
  done
  wait "${pids[@]}"
fi
if [ -n "$fake" ]; then
  (cd "$bin" && ./velko_youtube_tests --gtest_filter=TlsFlow.DistrustTestCa) >>"$logs/fake-provider.log" 2>&1
  bash tests/youtube/fake_provider.sh stop "$fake" >>"$logs/fake-provider.log" 2>&1
fi

status=0
for s in "${window_suites[@]}" "${other_suites[@]}"; do
  grep -q ': clean (' "$logs/$s.result" 2>/dev/null || status=1
done
echo "all suites: $((SECONDS - started)) s on $lanes lanes, $([ $status = 0 ] && echo clean || echo NOT clean)"
exit $status
