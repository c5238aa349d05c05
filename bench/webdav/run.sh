#!/usr/bin/env bash
# Push benchmark against Apache httpd (mod_dav) on loopback: WebDavProvider
# at concurrency 4 next to curl -T and rclone copy --transfers 4, on the same
# data in the same run.
#   bench/webdav/run.sh [BUILD_DIR]     (default: build)
# TW_BENCH_SKIP_RCLONE=1 leaves rclone out (it takes over a minute).
# Data: 1,000 files of 64 KiB, and one file of 256 MiB, random bytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
bench="$build/bench/webdav/tw_bench_webdav"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target tw_bench_webdav)" >&2; exit 1; }

state=$(mktemp -d /tmp/tw-bench-state.XXXXXX)
data=$(mktemp -d /tmp/tw-bench-data.XXXXXX)
cleanup() {
  bash "$root/tests/servers/apache_webdav.sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$state" "$data"
}
trap cleanup EXIT

while IFS= read -r line; do export "${line?}"; done < <(bash "$root/tests/servers/apache_webdav.sh" start "$state")
url=$TW_APACHE_WEBDAV_URL
user=$TW_APACHE_WEBDAV_USER
pass=$TW_APACHE_WEBDAV_PASSWORD
davdir=$TW_APACHE_WEBDAV_DIR

mkdir -p "$data/small" "$data/large"
head -c $((1000 * 65536)) /dev/urandom | (cd "$data/small" && split -b 65536 -a 4 -d - f)
head -c $((256 * 1024 * 1024)) /dev/urandom >"$data/large/big.bin"
small_files=$(ls "$data/small" | wc -l)

clear_server() { find "$davdir" -mindepth 1 -delete; sync; }
now() { date +%s.%N; }
mkcol() { curl -s -o /dev/null -u "$user:$pass" -X MKCOL "$url$1"; }
results=()
record() { results+=("$(printf '%-44s %8.2f s' "$1" "$2")"); }

# curl -T: the small files split over 4 processes (each reusing its
# connection), the large file in one.
curl_small() {
  local dir=$1
  mkcol "$dir"
  (cd "$data/small" && ls) >"$state/files"
  split -n l/4 "$state/files" "$state/part."
  local pids=()
  for part in "$state"/part.*; do
    (cd "$data/small" && curl -s --fail -o /dev/null -u "$user:$pass" -T "{$(paste -sd, "$part")}" "$url$dir/") &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
  rm -f "$state"/part.*
}
curl_large() {
  mkcol "$1"
  curl -s --fail -o /dev/null -u "$user:$pass" -T "$data/large/big.bin" "$url$1/big.bin"
}

export RCLONE_CONFIG="$state/rclone.conf"
: >"$RCLONE_CONFIG"
export RCLONE_CONFIG_TWBENCH_TYPE=webdav
export RCLONE_CONFIG_TWBENCH_URL="$url"
export RCLONE_CONFIG_TWBENCH_VENDOR=other
export RCLONE_CONFIG_TWBENCH_USER="$user"
RCLONE_CONFIG_TWBENCH_PASS=$(rclone obscure "$pass")
export RCLONE_CONFIG_TWBENCH_PASS

time_it() { # runs label, command...: the median wall time of `runs` runs
  local runs=$1 label=$2; shift 2
  local times=() t0 t1
  for _ in $(seq 1 "$runs"); do
    clear_server
    t0=$(now)
    "$@"
    t1=$(now)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  done
  record "$label" "$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
}

# Ours as Google Benchmark runs (one push per invocation), alternating with
# curl on a cleared and synced server so that disk write-back of one run does
# not land on the next; each figure is the median of `runs`.
runs=${TW_BENCH_RUNS:-5}
ours() { # filter
  TW_BENCH_WEBDAV_URL=$url TW_BENCH_WEBDAV_USER=$user TW_BENCH_WEBDAV_PASSWORD=$pass TW_BENCH_WEBDAV_DATA=$data \
    "$bench" --benchmark_filter="$1" 2>/dev/null | awk '/^BM_/ { print $2 / 1000 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
elapsed() { # command...: wall seconds
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
: >"$state/ours-small"; : >"$state/ours-large"; : >"$state/curl-small"; : >"$state/curl-large"
for i in $(seq 1 "$runs"); do
  clear_server; ours BM_PushSmallFiles >>"$state/ours-small"
  clear_server; elapsed curl_small "c-small-$i" >>"$state/curl-small"
  clear_server; ours BM_PushLargeFile >>"$state/ours-large"
  clear_server; elapsed curl_large "c-large-$i" >>"$state/curl-large"
done
record "WebDavProvider, $small_files x 64 KiB, 4 threads" "$(median <"$state/ours-small")"
record "curl -T, $small_files x 64 KiB, 4 processes" "$(median <"$state/curl-small")"
record "WebDavProvider, 1 x 256 MiB" "$(median <"$state/ours-large")"
record "curl -T, 1 x 256 MiB" "$(median <"$state/curl-large")"
echo "runs (s): ours small $(paste -sd' ' "$state/ours-small"); curl small $(paste -sd' ' "$state/curl-small")"
echo "runs (s): ours large $(paste -sd' ' "$state/ours-large"); curl large $(paste -sd' ' "$state/curl-large")"

if [ "${TW_BENCH_SKIP_RCLONE:-0}" != 1 ]; then
  time_it 1 "rclone copy --transfers 4, small (defaults)" rclone copy "$data/small" twbench:r-small --transfers 4
  time_it 1 "rclone copy --transfers 4, large (defaults)" rclone copy "$data/large" twbench:r-large --transfers 4
  time_it 1 "rclone copy --transfers 4 --ignore-checksum, small" \
    rclone copy "$data/small" twbench:r2-small --transfers 4 --ignore-checksum
  time_it 1 "rclone copy --transfers 4 --ignore-checksum, large" \
    rclone copy "$data/large" twbench:r2-large --transfers 4 --ignore-checksum
fi

echo
echo "== wall times"
for r in "${results[@]}"; do echo "$r"; done
