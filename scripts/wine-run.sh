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
for attempt in 1 2 3; do
  WINEDEBUG=${WINEDEBUG:--all} timeout -k 10 "$limit" wine "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  rc=$?
  if [ $rc = 124 ] || [ $rc = 137 ]; then
    echo "wine-run: stopped after $limit s" >>"$tmp/notes"
    break
  fi
  # A program that printed nothing at all and failed never started: under load
  # Wine now and then fails to start one. Anything it printed is its own answer.
  if [ $rc = 0 ] || [ -s "$tmp/out" ]; then break; fi
  echo "wine-run: attempt $attempt: exit $rc with no output" >>"$tmp/notes"
  sleep 1
done
# A crash ends the program through Wine's debugger (scripts/test.sh turns its
# dialog off), whose exit code may be 0: its report decides.
if grep -qs '^Unhandled exception: ' "$tmp/out" "$tmp/err"; then
  echo "wine-run: the program crashed" >>"$tmp/notes"
  [ $rc != 0 ] || rc=1
fi
cat "$tmp/out"
cat "$tmp/notes" "$tmp/err" >&2 2>/dev/null
exit $rc
