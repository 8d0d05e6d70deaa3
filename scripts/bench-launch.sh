#!/usr/bin/env bash
# The hand-over benchmark: 50 second starts against one first instance, and
# the first instance's processor time while idle. Linux build; with "wine"
# also the Windows build under Wine (WINEPREFIX as for the tests). Then the
# frames of the window while it takes in a Join of 1,000,000 short paths.
set -euo pipefail
cd "$(dirname "$0")/.."
ninja -C build/linux velko_launch_bench velko_launch_child velko_app_launch_intake_bench >/dev/null
echo "== Linux"
(cd build/linux/bench && ./velko_launch_bench ../tests/bin/velko_launch_child)
echo "== A Join of 1,000,000 short paths taken in by the window"
build/linux/bench/velko_app_launch_intake_bench 1000000 7
if [ "${1:-}" = wine ]; then
  # The test command's Windows tree leaves the timing programs out: they are added here.
  cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DVELKO_BENCHES=ON >/dev/null
  ninja -C build/win velko_launch_bench velko_launch_child >/dev/null
  echo "== Windows build under Wine"
  (cd build/win/tests/bin && WINEDEBUG=-all wine ../../bench/velko_launch_bench.exe velko_launch_child.exe)
fi
