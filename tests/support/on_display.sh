#!/usr/bin/env bash
# Runs a whole-window test on the X display CTest gave it. Such tests move the
# display's pointer and raise their windows, so each needs a display to itself.
# scripts/test.sh starts a pool of Xvfb servers and hands CTest a resource spec
# with one "display" resource per server; CTest then sets
# CTEST_RESOURCE_GROUP_0_DISPLAY=id:<number>,slots:1 for the test.
# Run without the pool (plain ctest), the test keeps the current DISPLAY and
# its entry runs alone (RUN_SERIAL).
#
# Under Wine a display also needs a Wine prefix of its own: one wineserver keeps
# one pointer position and one foreground window for all its processes, whatever
# display they draw on, and two whole-window suites of one prefix on two
# displays take each other's focus. scripts/test.sh names the prefix of each
# display of the pool in VELKO_WINE_PREFIX_<number>.
group=${CTEST_RESOURCE_GROUP_0_DISPLAY:-}
if [ -n "$group" ]; then
  id=${group#id:}
  id=${id%%,*}
  case $id in
    ''|*[!0-9]*) echo "on_display: no display number in '$group'" >&2; exit 1 ;;
  esac
  export DISPLAY=:$id
  prefix=VELKO_WINE_PREFIX_$id
  if [ -n "${!prefix:-}" ]; then
    export WINEPREFIX=${!prefix}
  fi
elif [ -n "${VELKO_DISPLAY_POOL:-}" ]; then
  # The entries run side by side only when the pool is on: without a display
  # each they would share one. (Listing the tests needs none.)
  case " $* " in
    *" --gtest_list_tests "*) ;;
    *) echo "on_display: VELKO_DISPLAY_POOL is set but CTest gave no display: run ctest" \
         "with --resource-spec-file \"\$VELKO_DISPLAY_POOL\"" >&2
       exit 1 ;;
  esac
fi
exec "$@"
