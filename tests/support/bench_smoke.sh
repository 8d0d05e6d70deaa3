#!/usr/bin/env bash
# Runs one timing program once at a small size, as the test command does for
# each of them: it must end with 0 and print a figure, so that a program the
# product has outgrown is seen at once. Among the arguments, @CLIP@ stands for
# a ten-second 320 × 240 H.264 + AAC clip made here with $FFMPEG_DIR/ffmpeg,
# @CLIP1080@ for a ten-second 1920 × 1080 H.264 one, and @WORK@ for a fresh
# folder.
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_clip() { # file ffmpeg-input-args...
  local out=$1
  shift
  [ -f "$out" ] || "$FFMPEG_DIR/ffmpeg" -hide_banner -nostdin -loglevel error -y "$@" "$out" \
    || { echo "bench-smoke: no clip made"; exit 1; }
}
args=()
for a in "$@"; do
  case $a in
    @CLIP@)
      a=$work/clip.mp4
      make_clip "$a" -f lavfi -i testsrc=size=320x240:rate=25:duration=10 -f lavfi -i sine=duration=10 \
        -c:v libopenh264 -g 25 -c:a aac ;;
    @CLIP1080@)
      a=$work/clip1080.mp4
      make_clip "$a" -f lavfi -i color=c=gray:size=1920x1080:rate=25:duration=10 -c:v libopenh264 -g 50 ;;
    @WORK@) mkdir -p "$work/out"; a=$work/out ;;
  esac
  args+=("$a")
done
"${args[@]}" </dev/null >"$work/stdout"
rc=$?
cat "$work/stdout"
if [ $rc != 0 ]; then
  echo "bench-smoke: ${args[0]##*/} ended with $rc"
  exit 1
fi
if ! grep -q '[0-9]' "$work/stdout"; then
  echo "bench-smoke: ${args[0]##*/} printed no figure"
  exit 1
fi
