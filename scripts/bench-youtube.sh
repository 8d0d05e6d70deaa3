#!/usr/bin/env bash
# Upload throughput to the fake provider (TLS on localhost:443) against curl's
# own PUT of the same bytes to the same server, and the peak memory of a 1 GiB
# upload above idle. Needs root for port 443.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/bench}
[ -x "$BUILD/bench/velko_youtube_upload_bench" ] || BUILD=build/linux
BIN=$BUILD/bench/velko_youtube_upload_bench
RUNS=${RUNS:-5}
SIZE_MIB=${SIZE_MIB:-256}
dir=$(mktemp -d)
bash tests/youtube/fake_provider.sh start "$dir"
trap 'bash tests/youtube/fake_provider.sh stop "$dir"; rm -rf "$dir"' EXIT
curl -s --cacert "$dir/ca.pem" -X POST -d '{"hash":false}' https://localhost/_test/reset >/dev/null
head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$dir/data"
# The same bytes as 8 MiB chunks, each on a connection of its own, as the upload sends them.
split -b 8388608 "$dir/data" "$dir/chunk."
chunk_args=()
for c in "$dir"/chunk.*; do chunk_args+=(-T "$c" https://localhost/sink -o /dev/null); done

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
now() { date +%s.%N; }
ours=() whole=() chunked=()
for _ in $(seq "$RUNS"); do
  ours+=("$("$BIN" "$dir/ca.pem" "$dir/data" | awk '{print $2}')")
  whole+=("$(curl -s --cacert "$dir/ca.pem" -o /dev/null -w '%{time_total}' -T "$dir/data" https://localhost/sink)")
  t0=$(now)
  curl -s --cacert "$dir/ca.pem" -H "Connection: close" "${chunk_args[@]}"
  chunked+=("$(awk -v a="$(now)" -v b="$t0" 'BEGIN {print a - b}')")
done
m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_whole=$(printf '%s\n' "${whole[@]}" | median)
m_chunked=$(printf '%s\n' "${chunked[@]}" | median)
awk -v o="$m_ours" -v w="$m_whole" -v c="$m_chunked" -v s="$SIZE_MIB" 'BEGIN {
  printf "upload %d MiB, medians of the runs:\n", s
  printf "  velko upload             %.3f s  %4.0f MiB/s\n", o, s / o
  printf "  curl PUT, 8 MiB chunks   %.3f s  %4.0f MiB/s  ratio %.2f\n", c, s / c, c / o
  printf "  curl PUT, one request    %.3f s  %4.0f MiB/s  ratio %.2f\n", w, s / w, w / o }'

rm -f "$dir/data"
truncate -s 1G "$dir/big"
echo "1 GiB upload: $("$BIN" "$dir/ca.pem" "$dir/big")"
