#!/usr/bin/env bash
# rclone serve sftp on a free loopback port: a second SFTP server, written in
# Go, for the SFTP provider's round trip. Usage: rclone_sftp.sh start|restart|stop STATE_DIR
# (restart: stopped and started again on its port, with its folder and cache)
set -euo pipefail
cmd=${1:?start or stop}
state=${2:?state dir}
# With TW_RCLONE_CASE_FOLDING=1 (rclone_sftp_ci.sh) the server keeps
# report.txt and Report.txt as one file, and its variables are RCLONE_SFTP_CI_*.
name=rclone_sftp vars=RCLONE_SFTP extra=()
if [ "${TW_RCLONE_CASE_FOLDING:-0}" = 1 ]; then
  name=rclone_sftp_ci vars=RCLONE_SFTP_CI extra=(--vfs-case-insensitive)
fi
dir="$state/$name"

# shellcheck source=tests/servers/common.bash
. "$(dirname "$0")/common.bash"

# Runs the server on the folder, cache and port of $dir and waits until it
# answers.
launch() {
  local port password
  port=$(cat "$dir/port")
  password=$(cat "$dir/password")
  rclone serve sftp "$dir/data" --config "$dir/rclone.conf" --addr "127.0.0.1:$port" \
    --user tw --pass "$password" --key "$dir/host_ed25519" --vfs-cache-mode writes --vfs-write-back 0s \
    "${extra[@]}" --cache-dir "$dir/cache" --log-file "$dir/rclone.log" >/dev/null 2>&1 &
  echo $! >"$dir/rclone.pid"
  for _ in $(seq 1 100); do
    if ssh-keyscan -T 1 -p "$port" 127.0.0.1 >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  ssh-keyscan -T 2 -p "$port" 127.0.0.1 >/dev/null 2>&1 || { cat "$dir/rclone.log" >&2; exit 1; }
}

case "$cmd" in
  start)
    command -v rclone >/dev/null || { echo "rclone is not installed" >&2; exit 1; }
    rm -rf "$dir"
    mkdir -p "$dir/data"
    : >"$dir/rclone.conf"
    ssh-keygen -q -t ed25519 -N '' -C tw-rclone-host -f "$dir/host_ed25519"
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    port=$(free_port)
    echo "$port" >"$dir/port"
    (umask 077 && echo "$password" >"$dir/password")
    launch
    echo "${vars}_HOST=127.0.0.1"
    echo "${vars}_PORT=$port"
    echo "${vars}_USER=tw"
    echo "${vars}_PASSWORD=$password"
    echo "${vars}_ROOT=$dir/data"
    ;;
  restart)
    stop_pid_file "$dir/rclone.pid"
    launch
    ;;
  stop)
    stop_pid_file "$dir/rclone.pid"
    ;;
  *)
    echo "usage: $0 start|restart|stop STATE_DIR" >&2
    exit 2
    ;;
esac
