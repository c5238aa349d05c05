#!/usr/bin/env bash
# Overwrites and removals of listed files (BM_WriteListed) against Apache,
# rclone serve webdav and nginx on loopback, for one build or several side
# by side: each round runs every build once per server, in turn, so a
# machine that gets busier weighs on all of them alike.
#   bench/webdav/writes_run.sh [BUILD_DIR ...]     (default: build)
# TW_BENCH_ROUNDS=3 by default. Prints ms/op and requests/op per round.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -gt 0 ] || set -- "$root/build"
for build in "$@"; do
  [ -x "$build/bench/webdav/tw_bench_webdav" ] ||
    { echo "build $build/bench/webdav/tw_bench_webdav first (--target tw_bench_webdav)" >&2; exit 1; }
done
rounds=${TW_BENCH_ROUNDS:-3}
state=$(mktemp -d /tmp/tw-bench-writes.XXXXXX)
servers="apache_webdav rclone_webdav nginx_webdav"
cleanup() {
  for s in $servers; do bash "$root/tests/servers/$s.sh" stop "$state" >/dev/null 2>&1 || true; done
  rm -rf "$state"
}
trap cleanup EXIT
for s in $servers; do bash "$root/tests/servers/$s.sh" start "$state" >"$state/$s.env"; done

echo "server build round case ms/op requests/op"
for round in $(seq 1 "$rounds"); do
  for s in $servers; do
    stem=$(echo "${s%_webdav}" | tr a-z A-Z)
    # shellcheck disable=SC1090
    while IFS= read -r line; do export "${line?}"; done <"$state/$s.env"
    url_var="TW_${stem}_WEBDAV_URL" user_var="TW_${stem}_WEBDAV_USER" pass_var="TW_${stem}_WEBDAV_PASSWORD"
    export TW_BENCH_WEBDAV_URL=${!url_var} TW_BENCH_WEBDAV_USER=${!user_var} TW_BENCH_WEBDAV_PASSWORD=${!pass_var}
    for build in "$@"; do
      "$build/bench/webdav/tw_bench_webdav" --benchmark_filter=WriteListed --benchmark_format=json 2>/dev/null |
        python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    case = "overwrite" if b["name"].startswith("BM_WriteListed/0") else "removal"
    print(sys.argv[1], sys.argv[2], sys.argv[3], case, "%.2f" % b["ms/op"], "%.2f" % b["requests/op"])
' "$s" "$build" "$round"
    done
  done
done
