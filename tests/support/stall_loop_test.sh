#!/usr/bin/env bash
# Checks that scripts/stall-loop.sh finds the test child, by default, in the
# tree scripts/test.sh builds, with stand-ins for the child and ffmpeg in a
# copy of the scripts.
#   stall_loop_test.sh PATH/TO/SOURCE
set -u
src=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/scripts" "$dir/ffmpeg"
cp "$src/scripts/stall-loop.sh" "$dir/scripts/"
cat >"$dir/ffmpeg/ffmpeg" <<'SH'
#!/usr/bin/env bash
: >"${@: -1}"
SH
chmod +x "$dir/ffmpeg/ffmpeg"

# The tree scripts/test.sh builds the plain Linux programs in, with the child among them.
tree=$(grep -o 'build build/[a-z]* "${release\[@\]}" -DVELKO_TESTS_PER_SUITE=OFF' "$src/scripts/test.sh" | head -n 1 | cut -d' ' -f2)
[ -n "$tree" ] || { echo "FAILED: no plain Linux tree in scripts/test.sh"; exit 1; }
mkdir -p "$dir/$tree/tests/bin"
cat >"$dir/$tree/tests/bin/velko_test_child" <<'SH'
#!/usr/bin/env bash
echo "child ran: $1"
SH
chmod +x "$dir/$tree/tests/bin/velko_test_child"

out=$(env -u BUILD_DIR FFMPEG_DIR="$dir/ffmpeg" bash "$dir/scripts/stall-loop.sh" 1 0 0 2>&1)
rc=$?
if [ $rc = 0 ] && [[ $out == *"child ran: stall-loop"* ]]; then
  echo "ok: the default tree is $tree"
  exit 0
fi
echo "FAILED: exit $rc, expected the child in $tree to run"
echo "$out" | sed 's/^/  /'
exit 1
