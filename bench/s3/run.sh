#!/usr/bin/env bash
# Pushes 1,000 files of 64 KiB and one of 256 MiB to the S3 test server
# (s3rver behind the signature-checking proxy), first through our provider at
# concurrency 4, then with `rclone copy --transfers 4`, and prints both with
# the requests the server saw.
#   bash bench/s3/run.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d /tmp/tw-bench-s3.XXXXXX)
cleanup() {
  bash "$root/tests/servers/s3rver.sh" stop "$work" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

bash "$root/tests/servers/s3rver.sh" start "$work" >"$work/env"
set -a
# shellcheck disable=SC1091
. "$work/env"
set +a

data="$work/data"
mkdir -p "$data/small"
for i in $(seq 0 999); do head -c 65536 /dev/urandom >"$data/small/$i"; done
head -c $((256 << 20)) /dev/urandom >"$data/large.bin"
export TW_BENCH_DATA="$data"

echo "== tarnwicker S3 provider, 4 transfers"
"$build/bench/s3/tw_bench_s3_push" --benchmark_counters_tabular=true

stats() { curl -s "http://127.0.0.1:$TW_S3_PORT/__tw/stats?match=$1"; }
export RCLONE_CONFIG_TWS3_TYPE=s3 RCLONE_CONFIG_TWS3_PROVIDER=Other \
  RCLONE_CONFIG_TWS3_ENDPOINT="http://127.0.0.1:$TW_S3_PORT" RCLONE_CONFIG_TWS3_REGION="$TW_S3_REGION" \
  RCLONE_CONFIG_TWS3_ACCESS_KEY_ID="$TW_S3_ACCESS_KEY" RCLONE_CONFIG_TWS3_SECRET_ACCESS_KEY="$TW_S3_SECRET_KEY" \
  RCLONE_CONFIG_TWS3_FORCE_PATH_STYLE=true
run_rclone() { # what, source, flags...
  local what=$1 src=$2; shift 2
  local prefix="rclone-$what-$RANDOM$RANDOM"
  local t0 t1
  t0=$(date +%s.%N)
  # A CA bundle for the AWS SDK in the environment makes rclone 1.60 refuse to start; plain HTTP needs none.
  env -u AWS_CA_BUNDLE rclone copy "$src" "tws3:$TW_S3_BENCH_BUCKET/$prefix" --transfers 4 --config /dev/null -q "$@"
  t1=$(date +%s.%N)
  printf '%s: %s ms, requests %s\n' "$what" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", (b - a) * 1000 }')" "$(stats "$prefix")"
}
echo "== rclone copy --transfers 4"
for run in 1 2 3; do
  run_rclone small "$data/small"
  mkdir -p "$work/large-only" && ln -sf "$data/large.bin" "$work/large-only/large.bin"
  run_rclone large "$work/large-only" --copy-links
done
