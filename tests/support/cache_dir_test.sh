#!/usr/bin/env bash
# Checks which dependency cache a tree is configured with: the environment's
# VELKO_CACHE (as scripts/deps.sh fills it), ~/.cache/velko without it, a -D
# value over both; and what a tree configured before takes on its next run.
#   cache_dir_test.sh PATH/TO/SOURCE CMAKE
set -u
src=$1
cmake=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
check() { # what got want
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: got '$2', expected '$3'"
    failed=1
  fi
}
export HOME=$dir/home
mkdir -p "$HOME"

# The project itself, with the environment naming an empty cache: the first
# step that reads the cache names the folder it looked in.
out=$(env VELKO_CACHE="$dir/moved" "$cmake" -S "$src" -B "$dir/project" -G Ninja 2>&1)
check "the project reads the environment's cache" "$(grep -o "[^ ]*/imgui.path" <<<"$out" | head -1)" "$dir/moved/imgui.path"

# A tiny tree that takes the cache as the project does; the run of tree
# "before" configures tree "old" as trees were configured before the default
# was recorded.
mkdir -p "$dir/tiny"
cat >"$dir/tiny/CMakeLists.txt" <<CM
cmake_minimum_required(VERSION 3.25)
project(tiny NONE)
if(EXISTS \${CMAKE_SOURCE_DIR}/old)
  set(VELKO_CACHE "\$ENV{HOME}/.cache/velko" CACHE PATH "")
else()
  include("$src/cmake/cache_dir.cmake")
endif()
CM
# configure TREE ENV-VALUE|- [CMAKE-ARGS...]: prints the tree's VELKO_CACHE.
configure() {
  local tree=$dir/$1 value=$2
  shift 2
  if [ "$value" = - ]; then
    env -u VELKO_CACHE "$cmake" -S "$dir/tiny" -B "$tree" -G Ninja "$@" >/dev/null 2>&1
  else
    env VELKO_CACHE="$value" "$cmake" -S "$dir/tiny" -B "$tree" -G Ninja "$@" >/dev/null 2>&1
  fi
  sed -n 's/^VELKO_CACHE:[A-Z]*=//p' "$tree/CMakeCache.txt"
}

# Runs of one tree in turn: tree, environment (- for none), -D value (- for
# none), the cache the tree then has.
while read -r tree value given want why; do
  args=()
  [ "$given" != - ] && args=(-DVELKO_CACHE="$given")
  [ "$tree" = before ] && tree=old && touch "$dir/tiny/old"
  check "$why" "$(configure "$tree" "$value" "${args[@]}")" "$want"
  rm -f "$dir/tiny/old"
done <<EOF
a - - $HOME/.cache/velko without the environment, the home folder's
a /e1 - /e1 a configured tree follows the environment
a - - /e1 without the environment a tree keeps its cache
a /e2 - /e2 a configured tree follows the environment again
a /e3 /d /d a value given with -D wins over the environment
a /e4 - /d a value given with -D stays
b /e1 /d /d on the first run a value given with -D wins
b /e2 - /d the first run's -D value stays
before - - $HOME/.cache/velko a tree as they were made before
old /e1 - /e1 a tree from before follows the environment
EOF
exit $failed
