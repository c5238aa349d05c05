#!/usr/bin/env bash
# S3 test server: s3rver behind the signature-checking proxy in tests/s3proxy.
#   s3rver.sh start STATE_DIR   prints TW_S3_* variables once the proxy answers
#   s3rver.sh restart STATE_DIR  stops it and starts it again on its port,
#                                with its objects
#   s3rver.sh stop STATE_DIR
# TW_S3_DIRECT_PORT is s3rver itself, for benchmarks only: no signature
# checks of the proxy, no injected failures, no request counts.
# TW_S3_CONDITIONS=ignore|refuse in the environment of start makes the
# proxy drop If-Match / If-None-Match as s3rver does, or refuse them with
# 501, for every request (tests switch it per key prefix instead).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
proxy_dir=$(cd "$here/../s3proxy" && pwd)
cmd=${1:?start or stop}
state=${2:?state directory}
dir="$state/s3rver"

# Runs the proxy with s3rver on the objects in $dir (on the port of
# $dir/port when there is one) and waits until it listens.
launch() {
  local access secret port=0
  { read -r access; read -r secret; } <"$dir/keys"
  if [ -s "$dir/port" ]; then port=$(cat "$dir/port"); fi
  rm -f "$dir/port"
  TW_S3_DIR="$dir" TW_S3_ACCESS_KEY="$access" TW_S3_SECRET_KEY="$secret" TW_S3_REGION=us-east-1 \
    TW_S3_BUCKETS="tw-test,tw-bench" TW_S3_PROXY_PORT="$port" \
    nohup node "$proxy_dir/proxy.js" >>"$dir/log" 2>&1 </dev/null &
  echo $! >"$dir/pid"
  for _ in $(seq 1 200); do
    if [ -s "$dir/port" ]; then break; fi
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      cat "$dir/log" >&2
      exit 1
    fi
    sleep 0.1
  done
  [ -s "$dir/port" ] || { echo "s3rver proxy did not start" >&2; cat "$dir/log" >&2; exit 1; }
}

halt() {
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/pid"
  fi
}

case "$cmd" in
start)
  if [ ! -d "$proxy_dir/node_modules/s3rver" ] || [ ! -d "$proxy_dir/node_modules/aws4" ]; then
    (cd "$proxy_dir" && npm ci --no-audit --no-fund --loglevel=error) >&2
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  # Test-only keys for a server that lives as long as the test run.
  access="twtest$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
  secret="$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')"
  (umask 077 && printf '%s\n%s\n' "$access" "$secret" >"$dir/keys")
  launch
  port=$(cat "$dir/port")
  echo "TW_S3_ENDPOINT=127.0.0.1"
  echo "TW_S3_PORT=$port"
  echo "TW_S3_REGION=us-east-1"
  echo "TW_S3_ACCESS_KEY=$access"
  echo "TW_S3_SECRET_KEY=$secret"
  echo "TW_S3_BUCKET=tw-test"
  echo "TW_S3_BENCH_BUCKET=tw-bench"
  # s3rver's own port, without the proxy (its built-in keys "S3RVER").
  echo "TW_S3_DIRECT_PORT=$(cat "$dir/direct-port")"
  ;;
restart)
  halt
  launch
  ;;
stop)
  halt
  ;;
*)
  echo "usage: $0 start|restart|stop STATE_DIR" >&2
  exit 2
  ;;
esac
