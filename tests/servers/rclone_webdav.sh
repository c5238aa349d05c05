#!/usr/bin/env bash
# `rclone serve webdav` with a user and password on a free loopback port,
# serving a folder in STATE_DIR.
#   start STATE_DIR  prints TW_RCLONE_WEBDAV_URL/_USER/_PASSWORD/_DIR
#   stop STATE_DIR
set -euo pipefail
cmd=${1:?start|stop}
state=${2:?STATE_DIR}
home="$state/rclone_webdav"

free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

case "$cmd" in
start)
  command -v rclone >/dev/null || { echo "rclone not installed" >&2; exit 1; }
  mkdir -p "$home/data/dav"
  password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
  port=$(free_port)
  # An empty config file keeps the user's own rclone config out of the test.
  : >"$home/rclone.conf"
  RCLONE_CONFIG="$home/rclone.conf" rclone serve webdav "$home/data" --addr "127.0.0.1:$port" \
    --user tw --pass "$password" --etag-hash auto >"$home/rclone.log" 2>&1 &
  echo $! >"$home/pid"
  code=000
  for _ in $(seq 1 100); do
    code=$(curl -s -o /dev/null -w '%{http_code}' -u "tw:$password" -X PROPFIND -H 'Depth: 0' \
      "http://127.0.0.1:$port/dav/" || true)
    [ "$code" = 207 ] && break
    kill -0 "$(cat "$home/pid")" 2>/dev/null || { cat "$home/rclone.log" >&2; exit 1; }
    sleep 0.1
  done
  [ "$code" = 207 ] || { echo "rclone webdav did not come up" >&2; cat "$home/rclone.log" >&2; exit 1; }
  echo "TW_RCLONE_WEBDAV_URL=http://127.0.0.1:$port/dav/"
  echo "TW_RCLONE_WEBDAV_USER=tw"
  echo "TW_RCLONE_WEBDAV_PASSWORD=$password"
  echo "TW_RCLONE_WEBDAV_DIR=$home/data/dav"
  ;;
stop)
  if [ -f "$home/pid" ]; then
    pid=$(cat "$home/pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$home/pid"
  fi
  rm -rf "$home/data"
  ;;
*)
  echo "usage: $0 start|stop STATE_DIR" >&2
  exit 2
  ;;
esac
