#!/usr/bin/env bash
# Runs the suites whose code starts threads under ThreadSanitizer, in a tree of
# its own (build/tsan), each suite pinned to one processor, so that threads
# interleave in many orders. Prints one line per job and the totals, and ends
# with a non-zero status when any job failed, timed out or the sanitizer
# reported, in the test program or in any process it started.
#
#   bash scripts/tsan.sh [repeats]     (default 1; 3 or more before a release)
#
# JOBS (default 2) is both the build's parallelism and the number of lanes the
# work runs in side by side, each lane on a processor and an Xvfb display of
# its own; long suites are split into shards that the lanes take in turn. Each
# job ends after SUITE_MINUTES (default 20) per repeat, reported as a failure.
# ONLY="name ..." runs just the jobs of those names (see the list below).
# Needs an X display for the window suites (DISPLAY); the suites that talk to
# the fake provider on 127.0.0.1:443 run only as root.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
source scripts/tsan-lib.sh
export VELKO_CACHE=${VELKO_CACHE:-$HOME/.cache/velko}
REPEATS=${1:-1}
SUITE_MINUTES=${SUITE_MINUTES:-20}
JOBS=${JOBS:-2}
DIR=build/tsan

# VELKO_NO_DEPS=1 leaves the dependency step out when the cache is filled already.
if [ -z "${VELKO_NO_DEPS:-}" ]; then
  bash scripts/deps.sh linux || { echo "dependency setup failed"; exit 1; }
fi

suites=(platform launch youtube ui_youtube ui_auto ui_workspace app journey export media)
targets=()
for s in "${suites[@]}"; do targets+=("velko_${s}_tests"); done

# The run in the namespace (below) is this script again: the tree is built by
# then, and its logs are the first pass's.
if [ -z "${VELKO_TSAN_NETNS:-}" ]; then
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
fi
[ "${VELKO_TSAN_BUILD_ONLY:-}" = 1 ] && exit 0

# One processor: the scheduler then switches threads at many more points than
# when each runs on its own core. Every report fails the program's run.
# The sanitizer clears the shadow of a large freed block with a fresh mapping
# over it by default; each such mapping flushes every processor's address
# cache, which on a virtual machine with busy neighbours made a window test 8
# times slower. Cleared by writing zeros instead, whatever the size.
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 history_size=4 clear_shadow_mmap_threshold=1073741824 suppressions=$ROOT/scripts/tsan.supp ${TSAN_OPTIONS:-}"
export GTEST_REPEAT=$REPEATS
export VELKO_TEST_FFMPEG_DIR
VELKO_TEST_FFMPEG_DIR=$(grep '^VELKO_TEST_FFMPEG_DIR:' "$DIR/CMakeCache.txt" | cut -d= -f2-)
bin=$DIR/tests/bin
logs=$DIR/logs
rm -rf "$logs" && mkdir -p "$logs"

# The provider on port 443 for the suites' TLS tests, when this user may bind it:
# in a network namespace of the run's own, so that other runs on the machine
# keep theirs (and with X sockets of its own: see in_own_namespace).
if [ "$(id -u)" = 0 ] && [ -z "${VELKO_TSAN_NETNS:-}" ] && command -v unshare >/dev/null; then
  VELKO_TSAN_NETNS=1 VELKO_NO_DEPS=1 in_own_namespace "$ROOT/$DIR/host-x11" bash "$ROOT/scripts/tsan.sh" "$REPEATS"
  exit $?
fi
fake=
if [ "$(id -u)" = 0 ] && [ -n "${VELKO_TSAN_NETNS:-}" ]; then
  fake=$ROOT/$DIR/fake-provider
  export VELKO_TEST_FAKE_DIR=$fake
fi

# The work, longest first, as jobs: NAME PROGRAM WINDOW PROVIDER SHARDS FILTER.
# A FILTER that names disabled tests names a probe that races on purpose.
# A job with WINDOW 1 opens windows; each lane has a display of its own, so
# such jobs run side by side without meeting. A job with PROVIDER 1 talks to
# the fake provider, whose state is shared: those run one at a time. A suite
# with SHARDS > 1 is split into that many jobs of about equal time, by the
# times of its tests in scripts/tsan-times.txt (a test without one counts as
# the suite's median). Each run writes the times it measured to
# build/tsan/logs/test-times.txt; copy them there when the suites have changed.
# Measured in three lanes beside a load of about 20, the app suite's tests
# took 2,100 s in all, four of them 150 to 210 s (the two hand-overs between
# real processes, a blocking window, the Auto window): in six shards by Google
# Test's order one shard took 630 s, and the one where the two hand-overs met
# 571 s, which a load of about 47 had made 1,126 s of the 1,200 s limit. By
# their times, eight shards take about 265 s each, and the workspace suite's
# 450 s two of about 225 s.
# The player's frame-step walk is left out: it checks frame arithmetic over a
# hundred and fifty decoder starts, each a fork of the whole sanitized process
# here (4 to 12 minutes), and its threads are those the other player tests run.
# The largest Join on a busy machine is left out too: it checks the second
# start's time limit with busy loops beside it, which a sanitized first
# instance on one shared processor cannot meet (8 of 10 hand-overs refused, 15
# minutes); its threads are those of the other hand-over tests.
jobs=(
  "app velko_app_tests 1 0 8 *"
  "ui_workspace velko_ui_workspace_tests 1 0 2 *"
  "ui_youtube velko_ui_youtube_tests 1 0 1 -YouTubeFlowTls.*"
  "launch velko_launch_tests 0 0 1 -LaunchProcessesBusy.*"
  "journey velko_journey_tests 1 0 1 *"
  "youtube velko_youtube_tests 0 0 1 -TlsFlow.*"
  "export velko_export_tests 0 0 2 *"
  "ui_auto velko_ui_auto_tests 1 0 2 -AutoE2E.*"
  "media velko_media_tests 0 0 1 -PlayerTest.FrameStepsShowEveryFrameOfTheVideoInTurn"
  "platform velko_platform_tests 0 0 1 *"
  # Races on purpose: clean when the race is reported (see probe_marks).
  "texture_probe velko_app_tests 1 0 1 TextureProbe.DISABLED_*"
  "child_probe velko_platform_tests 0 0 1 ChildReportProbe.DISABLED_*"
)
# What the report of each probe's race names: the texture probe's is reported
# where the test's own code reads the picture (see scripts/tsan.supp); the child
# probe's in a child process whose error output nobody reads.
declare -A probe_marks=([texture_probe]=ReadingTextures::read_all [child_probe]=race_on_purpose)
if [ -n "$fake" ]; then
  jobs+=(
    "ui_auto_tls velko_ui_auto_tests 1 1 1 AutoE2E.*"
    "ui_youtube_tls velko_ui_youtube_tests 1 1 1 YouTubeFlowTls.*"
    "youtube_tls velko_youtube_tests 0 1 1 TlsFlow.*:-TlsFlow.UntrustedCertificateIsRefused:TlsFlow.TrustTestCa:TlsFlow.DistrustTestCa"
  )
fi
times=$ROOT/scripts/tsan-times.txt
queue=$logs/queue
: >"$queue"
for j in "${jobs[@]}"; do
  read -r name program window provider shards filter <<<"$j"
  # ONLY="name ..." keeps just those jobs (before sharding), e.g. ONLY=app.
  [ -n "${ONLY:-}" ] && [[ " $ONLY " != *" $name "* ]] && continue
  # A suite's shards take its tests by their recorded times (see times); a
  # program that cannot list them is split by Google Test's own sharding.
  names=
  [ "$shards" -gt 1 ] && names=$(cd "$bin" && list_tests "./$program" "$filter")
  if [ -n "$names" ]; then
    untimed=$(untimed_tests "$times" <<<"$names")
    [ -z "$untimed" ] || echo "$name: no recorded time for $(wc -l <<<"$untimed") tests, each counted as the median:" \
      $untimed "(copy build/tsan/logs/test-times.txt to scripts/tsan-times.txt after a whole run)"
  fi
  for ((i = 0; i < shards; i++)); do
    label=$name
    [ "$shards" -gt 1 ] && label="$name-$((i + 1))of$shards"
    if [ -n "$names" ]; then
      part=$(split_by_times "$times" "$shards" "$i" <<<"$names")
      [ -n "$part" ] && echo "$label $program $window $provider 1 0 $part" >>"$queue"
    else
      echo "$label $program $window $provider $shards $i $filter" >>"$queue"
    fi
  done
done

# The processors the lanes are pinned to: the first JOBS this run may use.
mapfile -t cpus < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
lanes=$JOBS
[ "$lanes" -lt 1 ] && lanes=1
# Lanes side by side need a display each; without Xvfb, one lane on the run's.
command -v Xvfb >/dev/null || lanes=1
limit=$((SUITE_MINUTES * REPEATS * 60))

run_job() { # lane label program window provider shards index filter
  local lane=$1 label=$2 program=$3 window=$4 provider=$5 shards=$6 index=$7 filter=$8
  local log=$logs/$label.log reports=$logs/$label.reports
  local cpu=${cpus[$((lane % ${#cpus[@]}))]}
  local began=$SECONDS rc
  (
    cd "$bin" || exit 1
    export GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index
    # Every sanitized process of the job writes its reports to a file of its
    # own: the test program's children among them, whose error output a test
    # may discard or show only when it fails.
    mkdir -p "$ROOT/$reports" || exit 1
    export TSAN_OPTIONS="$TSAN_OPTIONS log_path=$ROOT/$reports/tsan log_exe_name=1"
    [ -n "$lane_display" ] && export DISPLAY=$lane_display
    cmd=(timeout -k 10 "$limit" taskset -c "$cpu" "./$program" "--gtest_filter=$filter")
    [[ $filter == *DISABLED_* ]] && cmd+=(--gtest_also_run_disabled_tests)
    if [ "$provider" = 1 ]; then flock "$ROOT/$logs/provider.lock" "${cmd[@]}"; else "${cmd[@]}"; fi
  ) >"$log" 2>&1
  rc=$?
  local took=$((SECONDS - began)) races failed line
  races=$(collect_reports "$reports" "$log")
  failed=$(failed_tests "$log" | wc -l)
  echo "$races $failed" >"$logs/$label.counts"
  if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    line="$label: NOT clean: timed out after $limit s, $races sanitizer reports so far, see $log"
  elif [[ $filter == *DISABLED_* ]]; then
    if [ "$failed" = 0 ] && [ "$races" -gt 0 ] && grep -qF "${probe_marks[$label]:-?}" "$log"; then
      line="$label: clean (the race it makes was reported, $took s)"
    else
      line="$label: NOT clean: the race it makes was not reported ($races sanitizer reports, $failed failed tests, exit $rc), see $log"
    fi
  elif [ "$rc" = 0 ] && [ "$races" = 0 ]; then
    line="$label: clean ($REPEATS runs, $took s)"
  else
    line="$label: NOT clean: $races sanitizer reports, $failed failed tests (exit $rc, $took s), see $log"
  fi
  echo "$line" | tee "$logs/$label.result"
}

# Each lane takes the next job from the queue until none is left.
run_lane() { # lane
  local lane=$1 next
  lane_display=
  if [ "$lanes" -gt 1 ]; then
    # A display of the lane's own; Xvfb picks a free number and tells it.
    Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset >"$logs/xvfb-$lane.num" 2>"$logs/xvfb-$lane.log" &
    local xvfb=$!
    trap 'kill $xvfb 2>/dev/null' EXIT
    for _ in $(seq 1 100); do [ -s "$logs/xvfb-$lane.num" ] && break; sleep 0.1; done
    [ -s "$logs/xvfb-$lane.num" ] && lane_display=:$(head -1 "$logs/xvfb-$lane.num")
  fi
  while :; do
    next=$(flock "$queue.lock" bash -c 'n=$(cat "$1.next" 2>/dev/null || echo 0); echo $((n + 1)) >"$1.next"; echo $n' _ "$queue")
    local line
    line=$(sed -n "$((next + 1))p" "$queue")
    [ -z "$line" ] && break
    read -r label program window provider shards index filter <<<"$line"
    run_job "$lane" "$label" "$program" "$window" "$provider" "$shards" "$index" "$filter"
  done
}

started=$SECONDS
if [ -n "$fake" ]; then
  bash tests/youtube/fake_provider.sh start "$fake" >"$logs/fake-provider.log" 2>&1 || echo "fake provider did not start"
  (cd "$bin" && ./velko_youtube_tests --gtest_filter=TlsFlow.TrustTestCa) >>"$logs/fake-provider.log" 2>&1
fi
pids=()
for ((l = 0; l < lanes; l++)); do
  run_lane "$l" &
  pids+=($!)
done
wait "${pids[@]}"
if [ -n "$fake" ]; then
  (cd "$bin" && ./velko_youtube_tests --gtest_filter=TlsFlow.DistrustTestCa) >>"$logs/fake-provider.log" 2>&1
  bash tests/youtube/fake_provider.sh stop "$fake" >>"$logs/fake-provider.log" 2>&1
fi

test_times "$logs"/*.log | sort -k2 >"$logs/test-times.txt"
status=0
count=0 races=0 probed=0 failed=0
while read -r label _; do
  count=$((count + 1))
  grep -q ': clean (' "$logs/$label.result" 2>/dev/null || status=1
  read -r r f <"$logs/$label.counts" 2>/dev/null || { r=0 f=0; }
  if [ -n "${probe_marks[$label]:-}" ]; then probed=$((probed + r)); else races=$((races + r)); fi
  failed=$((failed + f))
done <"$queue"
echo "all $count jobs: $((SECONDS - started)) s in $lanes lanes, $races sanitizer reports ($probed from the probes)," \
  "$failed failed tests, $([ $status = 0 ] && echo clean || echo NOT clean)"
exit $status
