#!/usr/bin/env bash
# Starts the program on the current X display, waits for its window, takes a
# screenshot and checks that something was drawn. Usage: window-smoke.sh EXE [wine]
set -u
exe=$1
runner=${2:-}
out=${SMOKE_SHOT:-$(mktemp --suffix=.png)}
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY"; exit 1; }
logf=$(mktemp)
if [ "$runner" = wine ]; then
  WINEDEBUG=-all wine "$exe" >"$logf" 2>&1 </dev/null &
else
  # A state folder of its own, so a Velko already running elsewhere on this
  # machine does not take the start over.
  smoke_state=$(mktemp -d)
  APPDATA=$smoke_state "$exe" >"$logf" 2>&1 </dev/null &
fi
pid=$!
cleanup() { kill "$pid" 2>/dev/null; sleep 0.5; kill -9 "$pid" 2>/dev/null; rm -f "$logf"; if [ -n "${smoke_state:-}" ]; then rm -rf "$smoke_state"; fi; }
trap cleanup EXIT

# The limits only catch a hang: a loaded machine may take long to start Wine.
win=
for _ in $(seq 1 400); do
  win=$(xdotool search --onlyvisible --name '^Velko$' 2>/dev/null | head -1)
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "the program ended early:"; cat "$logf"; exit 1; }
  sleep 0.25
done
[ -n "$win" ] || { echo "no window titled Velko appeared"; cat "$logf"; exit 1; }
# A blank or cleared-only window has one or two colours; text brings many more.
colours=0
for _ in $(seq 1 200); do
  import -window "$win" "$out" 2>/dev/null || import -window root "$out"
  colours=$(convert "$out" -format %k info: 2>/dev/null || echo 0)
  [ "$colours" -ge 8 ] && break
  kill -0 "$pid" 2>/dev/null || { echo "the program ended early:"; cat "$logf"; exit 1; }
  sleep 0.25
done
size=$(convert "$out" -format '%wx%h' info:)
echo "window $win: $size, $colours colours, screenshot $out"
[ "$colours" -ge 8 ] || { echo "the window shows nothing"; exit 1; }
