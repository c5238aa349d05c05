#!/usr/bin/env bash
# `rclone serve webdav` with a user and password on a free loopback port,
# serving a folder in STATE_DIR.
#   start STATE_DIR  prints TW_RCLONE_WEBDAV_URL/_USER/_PASSWORD/_DIR
# With TW_RCLONE_CASE_FOLDING=1 (rclone_webdav_ci.sh) the server folds case,
# as one on a Windows or macOS file system does, and its variables are
# TW_RCLONE_WEBDAV_CI_*.
#   restart STATE_DIR  stops the server and starts it again on its port,
#                      with its files
#   stop STATE_DIR
set -euo pipefail
cmd=${1:?start|restart|stop}
state=${2:?STATE_DIR}
name=rclone_webdav vars=TW_RCLONE_WEBDAV extra=()
if [ "${TW_RCLONE_CASE_FOLDING:-0}" = 1 ]; then
  name=rclone_webdav_ci vars=TW_RCLONE_WEBDAV_CI extra=(--vfs-case-insensitive)
fi
home="$state/$name"

# shellcheck source=tests/servers/common.bash
. "$(dirname "$0")/common.bash"

# Runs the server on the folder and port of $home and waits until it answers.
launch() {
  local port password code=000
  port=$(cat "$home/port")
  password=$(cat "$home/password")
  RCLONE_CONFIG="$home/rclone.conf" rclone serve webdav "$home/data" --addr "127.0.0.1:$port" \
    --user tw --pass "$password" --etag-hash auto "${extra[@]}" >>"$home/rclone.log" 2>&1 &
  echo $! >"$home/pid"
  for _ in $(seq 1 100); do
    code=$(curl -s -o /dev/null -w '%{http_code}' -u "tw:$password" -X PROPFIND -H 'Depth: 0' \
      "http://127.0.0.1:$port/dav/" || true)
    [ "$code" = 207 ] && break
    kill -0 "$(cat "$home/pid")" 2>/dev/null || { cat "$home/rclone.log" >&2; exit 1; }
    sleep 0.1
  done
  [ "$code" = 207 ] || { echo "rclone webdav did not come up" >&2; cat "$home/rclone.log" >&2; exit 1; }
}

case "$cmd" in
start)
  command -v rclone >/dev/null || { echo "rclone not installed" >&2; exit 1; }
  mkdir -p "$home/data/dav"
  password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
  port=$(free_port)
  # An empty config file keeps the user's own rclone config out of the test.
  : >"$home/rclone.conf"
  echo "$port" >"$home/port"
  (umask 077 && echo "$password" >"$home/password")
  launch
  echo "${vars}_URL=http://127.0.0.1:$port/dav/"
  echo "${vars}_USER=tw"
  echo "${vars}_PASSWORD=$password"
  echo "${vars}_DIR=$home/data/dav"
  ;;
restart)
  stop_pid_file "$home/pid"
  launch
  ;;
stop)
  stop_pid_file "$home/pid"
  rm -rf "$home/data"
  ;;
*)
  echo "usage: $0 start|restart|stop STATE_DIR" >&2
  exit 2
  ;;
esac
