#!/usr/bin/env bash
# Checks the functions of scripts/tsan.sh: how it counts failed tests and the
# sanitizer's reports, and that X servers started in its namespace leave the
# machine's X sockets alone (as root, with unshare and Xvfb; skipped otherwise).
#   tsan_lib_test.sh PATH/TO/tsan-lib.sh
set -u
source "$1"
dir=$(mktemp -d)
pids=()
cleanup() {
  [ ${#pids[@]} = 0 ] || kill "${pids[@]}" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
failed=0
check() { # what got want
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: got '$2', expected '$3'"
    failed=1
  fi
}

# A plain and a parameterised test that failed, each named where it ended and
# in the summary, and a test that passed.
cat >"$dir/log" <<'LOG'
[ RUN      ] Process.ExitCodeIsReported
[       OK ] Process.ExitCodeIsReported (3 ms)
[ RUN      ] Process.DeadlineKillsASleepingChild
x.cpp:1: Failure
[  FAILED  ] Process.DeadlineKillsASleepingChild (12 ms)
[ RUN      ] Kinds/JobFailureOfKind.CancelDuringEveryRun/copyjoin
[  FAILED  ] Kinds/JobFailureOfKind.CancelDuringEveryRun/copyjoin, where GetParam() = 4-byte object <03-00 00-00> (10023 ms)
[==========] 3 tests from 2 test suites ran. (10040 ms total)
[  PASSED  ] 1 test.
[  FAILED  ] 2 tests, listed below:
[  FAILED  ] Process.DeadlineKillsASleepingChild
[  FAILED  ] Kinds/JobFailureOfKind.CancelDuringEveryRun/copyjoin, where GetParam() = 4-byte object <03-00 00-00>

 2 FAILED TESTS
LOG
check "failed tests named" "$(failed_tests "$dir/log" | tr '\n' ' ')" \
  "Kinds/JobFailureOfKind.CancelDuringEveryRun/copyjoin Process.DeadlineKillsASleepingChild "
check "failed tests counted" "$(failed_tests "$dir/log" | wc -l)" 2

# Each test's time from the same log: one that passed, a parameterised one
# that failed; the summary's lines name no time.
check "each test's time" "$(test_times "$dir/log" | tr '\n' ' ')" \
  "0.0 Process.ExitCodeIsReported 0.0 Process.DeadlineKillsASleepingChild 10.0 Kinds/JobFailureOfKind.CancelDuringEveryRun/copyjoin "

# The tests a program lists for a filter, without the disabled ones.
cat >"$dir/lister" <<'SH'
#!/usr/bin/env bash
cat <<'LIST'
Running main() from gtest_main.cc
AppWindow.
  TheTitleBarsButtonsDoWhatTheySay
  DISABLED_Shot
Kinds/JobFailureOfKind.
  EveryRunFailsCleanly/trim  # GetParam() = 4-byte object <00-00 00-00>
DISABLED_Probe.
  Races
LIST
SH
chmod +x "$dir/lister"
check "the tests listed" "$(list_tests "$dir/lister" '*' | tr '\n' ' ')" \
  "AppWindow.TheTitleBarsButtonsDoWhatTheySay Kinds/JobFailureOfKind.EveryRunFailsCleanly/trim "

# Shards by recorded times: the two long tests apart, every test in one shard
# once, one without a record counted as the median, and no shard more than
# one test's time above another.
printf '%s\n' '# seconds test' '200 A.Long' '170 A.Longer' '50 B.m1' '50 B.m2' '50 B.m3' '50 B.m4' '50 B.m5' '1 B.m6' >"$dir/times"
printf '%s\n' A.Long A.Longer B.m1 B.m2 B.m3 B.m4 B.m5 B.m6 C.New >"$dir/names"
for i in 0 1 2; do split_by_times "$dir/times" 3 "$i" <"$dir/names" >"$dir/shard$i"; done
check "the long tests in shards apart" "$(grep -l -E '(^|:)A\.Long(:|$)|(^|:)A\.Longer(:|$)' "$dir"/shard? | wc -l)" 2
check "every test in one shard once" "$(tr ':' '\n' <"$dir/shard0" | cat - <(tr ':' '\n' <"$dir/shard1") <(tr ':' '\n' <"$dir/shard2") | sort | tr '\n' ' ')" \
  "A.Long A.Longer B.m1 B.m2 B.m3 B.m4 B.m5 B.m6 C.New "
check "the tests without a recorded time" "$(untimed_tests "$dir/times" <"$dir/names" | tr '\n' ' ')" "C.New "
check "the shards' times" "$(for i in 0 1 2; do tr ':' '\n' <"$dir/shard$i" | awk 'NR == FNR { t[$2] = $1; next } { s += ($1 in t) ? t[$1] : 50 } END { print s }' "$dir/times" -; done | sort -n | tr '\n' ' ')" \
  "201 220 250 "

# A job's log with a report of its own, and the files of two processes: one
# with two reports, one that wrote only its summary line; each file's text
# lands in the log under its name, and every report is counted.
mkdir "$dir/reports"
report() { printf 'WARNING: ThreadSanitizer: data race (pid=%s)\n  Write of size 4 at %s\n' "$1" "$2"; }
{ echo "[ RUN      ] Probe.Child"; report 10 main_write; echo "[       OK ] Probe.Child (5 ms)"; } >"$dir/job.log"
{ report 11 race_on_purpose; report 11 other_write; echo "ThreadSanitizer: reported 2 warnings"; } \
  >"$dir/reports/tsan.velko_test_child.11"
echo "ThreadSanitizer: reported 0 warnings" >"$dir/reports/tsan.velko_launch_child.12"
check "reports in the log and the processes' files counted" "$(collect_reports "$dir/reports" "$dir/job.log")" 3
check "a child's report is in the log under its file's name" \
  "$(grep -A2 '^== ThreadSanitizer output of tsan.velko_test_child.11 ==$' "$dir/job.log" | grep -c race_on_purpose)" 1
check "no files, no reports" "$(: >"$dir/empty.log"; collect_reports "$dir/none" "$dir/empty.log")" 0

# Waits up to a minute for a file to have content.
await() { for _ in $(seq 1 600); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }
id_of() { stat -c %d:%i "$1" 2>/dev/null; }

if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v Xvfb >/dev/null; then
  echo "skipped: X servers in the namespace (needs root, unshare and Xvfb)"
  exit $failed
fi
# A server outside, as a user's or another run's.
Xvfb -displayfd 3 -screen 0 320x200x24 -nolisten tcp -noreset 3>"$dir/outside.num" >/dev/null 2>&1 &
pids+=($!)
await "$dir/outside.num" || { echo "FAILED: the outside X server did not start"; exit 1; }
outside=$(head -1 "$dir/outside.num")
outside_id=$(id_of "/tmp/.X11-unix/X$outside")

# A server inside, as a lane's: it tells the id of its socket file, then waits
# until the checks below are done.
export DIR_UNDER_TEST=$dir
DISPLAY=:$outside in_own_namespace "$dir/host-x11" bash -c '
  d=$DIR_UNDER_TEST
  Xvfb -displayfd 3 -screen 0 320x200x24 -nolisten tcp -noreset 3>"$d/inside.num" >/dev/null 2>&1 &
  x=$!
  for _ in $(seq 1 600); do [ -s "$d/inside.num" ] && break; sleep 0.1; done
  n=$(head -1 "$d/inside.num")
  if command -v xdpyinfo >/dev/null; then
    DISPLAY=:$n xdpyinfo >/dev/null 2>&1 && echo yes >"$d/inside.reached" || echo no >"$d/inside.reached"
    xdpyinfo >/dev/null 2>&1 && echo yes >"$d/given.reached" || echo no >"$d/given.reached"
  fi
  stat -c %d:%i "/tmp/.X11-unix/X$n" >"$d/inside.id.tmp" && mv "$d/inside.id.tmp" "$d/inside.id"
  for _ in $(seq 1 600); do [ -e "$d/checked" ] && break; sleep 0.1; done
  kill $x' &
inside_run=$!
if await "$dir/inside.id"; then
  check "the outside server keeps its socket" "$(id_of "/tmp/.X11-unix/X$outside")" "$outside_id"
  shared=
  for f in /tmp/.X11-unix/*; do [ "$(id_of "$f")" = "$(cat "$dir/inside.id")" ] && shared=$f; done
  check "the inside server's socket is not among the machine's" "$shared" ""
  if [ -e "$dir/inside.reached" ]; then
    check "the inside server is reached inside" "$(cat "$dir/inside.reached")" yes
    check "the display the run was given is reached inside" "$(cat "$dir/given.reached")" yes
  fi
else
  echo "FAILED: the inside X server did not start"
  failed=1
fi
touch "$dir/checked"
wait "$inside_run"
exit $failed
