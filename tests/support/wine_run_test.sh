#!/usr/bin/env bash
# Checks how scripts/wine-run.sh reads a program's end, with a stand-in for
# `wine` that ends the way each case says.
#   wine_run_test.sh PATH/TO/wine-run.sh
set -u
run=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
cat >"$dir/bin/wine" <<'EOF'
#!/usr/bin/env bash
# --gtest_output=xml:Z:\dir\verdict.xml (or the same in GTEST_OUTPUT) names the
# file a test program writes.
unix_path() { local p=${1#xml:Z:}; echo "${p//\\//}"; }
verdict=
for a in "$@"; do
  case $a in --gtest_output=*) verdict=$(unix_path "${a#--gtest_output=}") ;; esac
done
[ -n "$verdict" ] || verdict=$(unix_path "${GTEST_OUTPUT:-}")
write() { # failures [file]
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="2" failures="%s" disabled="0" errors="0" time="1" name="AllTests">\n</testsuites>\n' "$1" >"${2:-$verdict}"
}
# A test program started by this one, whose test fails: it reads only what its
# environment gives it.
failing_child() { [ -z "${GTEST_OUTPUT:-}" ] || write 1 "$(unix_path "$GTEST_OUTPUT")"; }
echo "[==========] 2 tests ran."
case $1 in
  pass) write 0; exit 0 ;;
  fail) write 1; exit 1 ;;
  pass-then-killed) write 0; kill -9 $$ ;;
  fail-then-killed) write 1; kill -9 $$ ;;
  killed-before-verdict) kill -9 $$ ;;
  crash-exit-0) echo "Unhandled exception: page fault on read access"; exit 0 ;;
  pass-then-crash-killed) write 0; echo "Unhandled exception: page fault on read access"; kill -9 $$ ;;
  pass-after-failing-child-then-killed) write 0; (failing_child); kill -9 $$ ;;
esac
EOF
chmod +x "$dir/bin/wine"

failed=0
# case, the exit code wine-run.sh must give
while read -r case want; do
  PATH=$dir/bin:$PATH bash "$run" "$case" >"$dir/out" 2>"$dir/err"
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAILED: $case: exit $got, expected $want"
    sed 's/^/  /' "$dir/err"
    failed=1
  else
    echo "ok: $case: exit $got"
  fi
done <<'EOF'
pass 0
fail 1
pass-then-killed 0
fail-then-killed 1
killed-before-verdict 137
crash-exit-0 1
pass-then-crash-killed 1
pass-after-failing-child-then-killed 0
EOF
exit $failed
