#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest. Wine's helper processes outlive
# the program and would hold CTest's pipes open, so the program's output goes
# through files instead.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for attempt in 1 2 3; do
  WINEDEBUG=${WINEDEBUG:--all} wine "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  rc=$?
  # A program that printed nothing at all and failed never started: under load
  # Wine now and then fails to start one. Anything it printed is its own answer.
  if [ $rc = 0 ] || [ -s "$tmp/out" ]; then break; fi
  echo "wine-run: attempt $attempt: exit $rc with no output" >>"$tmp/notes"
  sleep 1
done
cat "$tmp/out"
cat "$tmp/notes" "$tmp/err" >&2 2>/dev/null
exit $rc
