#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest. Wine's helper processes outlive
# the program and would hold CTest's pipes open, so the program's output goes
# through files instead.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
WINEDEBUG=${WINEDEBUG:--all} wine "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
rc=$?
cat "$tmp/out"
cat "$tmp/err" >&2
exit $rc
