#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds Velko for Linux and starts it with the
# FFmpeg built into the cache.
set -euo pipefail
cd "$(dirname "$0")/.."
export VELKO_CACHE=${VELKO_CACHE:-$HOME/.cache/velko}
bash scripts/deps.sh linux
cmake -S . -B build/linux -G Ninja >/dev/null
ninja -C build/linux velko
export VELKO_FFMPEG_DIR=${VELKO_FFMPEG_DIR:-$(cat "$VELKO_CACHE/ffmpeg-linux.path")}
exec build/linux/velko "$@"
