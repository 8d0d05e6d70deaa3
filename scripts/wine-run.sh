#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest. Wine's helper processes outlive
# the program and would hold CTest's pipes open, so the program's output goes
# through files instead.
# CTest kills a run that outlives its entry's limit (900 s for a suite), and
# what the program printed is lost with it; stopped a little earlier here, the
# program's output shows where it stood.
limit=${VELKO_WINE_RUN_LIMIT:-870}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The test program writes its verdict here when its last test has ended: see
# the kill after the end below. Told on its command line, which it alone reads;
# in the environment, every program it starts would see it too, and a test
# program among them would write its own verdict over it.
verdict_arg="--gtest_output=xml:Z:${tmp//\//\\}\\verdict.xml"
for attempt in 1 2 3; do
  started=$SECONDS
  rm -f "$tmp/verdict.xml"
  WINEDEBUG=${WINEDEBUG:--all} timeout -k 10 "$limit" wine "$@" "$verdict_arg" >"$tmp/out" 2>"$tmp/err" </dev/null
  rc=$?
  if [ $rc = 124 ] || [ $rc = 137 ]; then
    # 137 is also a kill from elsewhere, before the limit.
    if [ $((SECONDS - started)) -ge "$limit" ]; then
      echo "wine-run: stopped after $limit s" >>"$tmp/notes"
    else
      echo "wine-run: killed after $((SECONDS - started)) s, exit $rc" >>"$tmp/notes"
    fi
    break
  fi
  # A program that printed nothing at all and failed never started: under load
  # Wine now and then fails to start one. Anything it printed is its own answer.
  if [ $rc = 0 ] || [ -s "$tmp/out" ]; then break; fi
  echo "wine-run: attempt $attempt: exit $rc with no output" >>"$tmp/notes"
  sleep 1
done
# Wine's server kills a program's Unix process when it is still there a second
# after the program's last thread has ended: on a starved machine a clean exit
# then reads as a kill. A test program whose verdict was written was not cut
# short; its verdict stands.
if [ $rc = 137 ] && [ -s "$tmp/verdict.xml" ] && ! grep -q '^wine-run: stopped after' "$tmp/notes" 2>/dev/null; then
  head=$(grep -m1 '<testsuites ' "$tmp/verdict.xml")
  if [[ $head == *' failures="0" '* && $head == *' errors="0" '* ]]; then
    rc=0
    echo "wine-run: killed after the program's tests had passed: their verdict stands" >>"$tmp/notes"
  else
    rc=1
  fi
fi
# A crash ends the program through Wine's debugger (scripts/test.sh turns its
# dialog off), whose exit code may be 0: its report decides.
if grep -qs '^Unhandled exception: ' "$tmp/out" "$tmp/err"; then
  echo "wine-run: the program crashed" >>"$tmp/notes"
  [ $rc != 0 ] || rc=1
fi
cat "$tmp/out"
cat "$tmp/notes" "$tmp/err" >&2 2>/dev/null
exit $rc
