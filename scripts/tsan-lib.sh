# Functions of scripts/tsan.sh, sourced by it and by its check
# (tests/support/tsan_lib_test.sh).

# The names of the tests that failed in a Google Test log, each once: a failed
# test is named both where it ends and in the summary at the end.
failed_tests() { # log
  sed -nE 's/^\[  FAILED  \] ([A-Za-z_][^ ,]*).*/\1/p' "$1" | sort -u
}

# Runs a command as root in a network namespace of its own, so that the fake
# provider's port 443 stays the run's, with a folder of X sockets of its own:
# X servers started there pick a number that is free among the namespace's
# own sockets, and in the machine's folder they would take numbers that
# servers outside hold and replace those servers' socket files. The machine's
# folder stays reachable at HOST_DIR, and the display in DISPLAY through it.
in_own_namespace() { # host-dir command...
  unshare -n -m --propagation private bash -c '
    set -e
    host=$1
    shift
    ip link set lo up
    mkdir -p "$host" /tmp/.X11-unix
    mount --bind /tmp/.X11-unix "$host"
    mount -t tmpfs -o mode=1777 velko-x11 /tmp/.X11-unix
    n=${DISPLAY:-}
    n=${n#:}
    n=${n%%.*}
    if [[ ${DISPLAY:-} == :* ]] && [ -S "$host/X$n" ]; then ln -s "$host/X$n" "/tmp/.X11-unix/X$n"; fi
    exec "$@"' _ "$@"
}

# Appends what the sanitized processes of a job wrote to files of their own
# (TSAN_OPTIONS log_path: one file a process, named after its program and pid)
# to the job's log, each under a line naming the file, and prints how many
# reports the log then holds: the test program's and its children's alike.
collect_reports() { # dir log
  local f
  for f in "$1"/*; do
    [ -f "$f" ] || continue
    printf '\n== ThreadSanitizer output of %s ==\n' "${f##*/}" >>"$2"
    cat "$f" >>"$2"
  done
  grep -c '^WARNING: ThreadSanitizer' "$2"
}

# The names of the tests a Google Test program runs with a filter, one a line,
# from its --gtest_list_tests (suite lines end with a dot, their tests follow
# indented, parameters after a #), which also names the disabled ones.
list_tests() { # program filter
  "$1" --gtest_list_tests "--gtest_filter=$2" \
    | awk '/^[^ ].*\.( |$)/ { suite = $1; next } /^  [^ ]/ && suite != "" { print suite $1 }' \
    | grep -v -E '(^|[./])DISABLED_'
}

# The tests each of a job's processes took, from Google Test's log lines: one
# "SECONDS NAME" line for each test that ended.
test_times() { # log...
  sed -nE 's/^\[ *(OK|FAILED|SKIPPED) *\] ([^ ,]+)(,.*)? \(([0-9]+) ms\)$/\4 \2/p' "$@" | awk '{ printf "%.1f %s\n", $1 / 1000, $2 }'
}

# One shard of a job's tests, split by the times a record holds: the longest
# test first, each to the shard with the least time so far; a test the record
# does not hold counts as the median of those it does. Reads the names on
# standard input and prints shard INDEX's as a --gtest_filter.
split_by_times() { # record shards index
  python3 -c '
import statistics, sys
record, shards, index = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
times = {}
try:
    with open(record) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2 and not line.startswith("#"):
                times[parts[1]] = float(parts[0])
except OSError:
    pass
names = sorted({l.strip() for l in sys.stdin if l.strip()})
known = [times[n] for n in names if n in times]
default = statistics.median(known) if known else 1.0
load = [0.0] * shards
mine = []
for n in sorted(names, key=lambda n: (-times.get(n, default), n)):
    s = min(range(shards), key=lambda s: (load[s], s))
    load[s] += times.get(n, default)
    if s == index:
        mine.append(n)
print(":".join(mine))
' "$@"
}

# The tests of a job that the record holds no time for, one a line: each
# counts as the median, so a long one unrecorded unbalances its shards.
untimed_tests() { # record < names
  awk 'NR == FNR { if ($0 !~ /^#/ && NF == 2) t[$2] = 1; next } NF && !($1 in t) { print $1 }' "$1" - | sort -u
}
