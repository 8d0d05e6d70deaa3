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
