#!/usr/bin/env bash
# One frame of the segments workspace, headless, with 10, 1,000 and 100,000
# segments: medians, 90th percentiles and the ratio to the 10-segment frame.
#
#   scripts/bench-workspace.sh [BUILD_DIR] [FRAMES]
#
# BUILD_DIR (default build/bench) is configured and built as needed.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${1:-$here/build/bench}
FRAMES=${2:-3000}
cmake -S "$here" -B "$BUILD_DIR" -G Ninja >/dev/null
ninja -C "$BUILD_DIR" velko_workspace_bench >/dev/null
"$BUILD_DIR/bench/velko_workspace_bench" "$FRAMES"
