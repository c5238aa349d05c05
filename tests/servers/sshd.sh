#!/usr/bin/env bash
# OpenSSH sshd on a free loopback port for the SFTP tests, with its own
# config, host key and authorised keys, serving internal-sftp to a non-root
# user. Usage: sshd.sh start|restart|stop STATE_DIR
# (restart: the server and its connections stopped, then started again on its
# port, with its files)
set -euo pipefail
cmd=${1:?start or stop}
state=${2:?state dir}
dir="$state/sshd"

# shellcheck source=tests/servers/common.bash
. "$(dirname "$0")/common.bash"

# Starts sshd on the configuration in $dir and waits until it answers.
launch() {
  local port
  port=$(cat "$dir/port")
  # TW_TRACE_DIR: the server's log in TW_TRACE_DIR/sshd.<port>.log and
  # the file calls of its sessions (directory reads, looks, renames,
  # removals; strace, one line each with its time and process) in
  # TW_TRACE_DIR/calls.<port>.log, to read a failing seed's story.
  if [ -n "${TW_TRACE_DIR:-}" ]; then
    strace -f -ttt -qq -e trace=openat,getdents64,newfstatat,lstat,statx,rename,renameat,renameat2,unlink,unlinkat,mkdir,rmdir \
      -o "$TW_TRACE_DIR/calls.$port.log" /usr/sbin/sshd -f "$dir/sshd_config" -E "$(log_file)" </dev/null >/dev/null 2>&1 &
  else
    /usr/sbin/sshd -f "$dir/sshd_config" -E "$(log_file)"
  fi
  for _ in $(seq 1 100); do
    if ssh-keyscan -T 1 -p "$port" 127.0.0.1 >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  ssh-keyscan -T 2 -p "$port" 127.0.0.1 >/dev/null 2>&1 || { cat "$(log_file)" >&2; exit 1; }
}

log_file() {
  if [ -n "${TW_TRACE_DIR:-}" ]; then echo "$TW_TRACE_DIR/sshd.$(cat "$dir/port").log"; else echo "$dir/sshd.log"; fi
}

# Stops the listening sshd and, as a machine going down would, the sshd of
# each of its connections.
halt() {
  local pid child
  [ -f "$dir/sshd.pid" ] || return 0
  pid=$(cat "$dir/sshd.pid")
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do kill -9 "$child" 2>/dev/null || true; done
  stop_pid_file "$dir/sshd.pid"
}

case "$cmd" in
  start)
    command -v /usr/sbin/sshd >/dev/null || { echo "sshd is not installed" >&2; exit 1; }
    rm -rf "$dir"
    mkdir -p "$dir" /run/sshd
    # sshd reads the authorised keys as the user, who must pass through here.
    chmod 0711 "$state" "$dir"
    # A user of this run's own: several runs of this script may serve at the
    # same time (worktrees, CI), and a user's password is the machine's.
    # Users whose run has gone without "stop" are removed here.
    registry=/var/lib/tw-test-sshd
    mkdir -p -m 0700 "$registry"
    exec 9>"$registry/lock"
    flock 9
    for entry in "$registry"/tws*; do
      [ -e "$entry" ] || continue
      if [ ! -d "$(cat "$entry")" ]; then
        userdel "$(basename "$entry")" >/dev/null 2>&1 || true
        rm -f "$entry"
      fi
    done
    user="tws$(printf '%s' "$state" | sha256sum | cut -c1-8)"
    if ! id "$user" >/dev/null 2>&1; then
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
    fi
    echo "$state" >"$registry/$user"
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    echo "$user:$password" | chpasswd
    flock -u 9
    exec 9>&-

    ssh-keygen -q -t ed25519 -N '' -C tw-host -f "$dir/host_ed25519"
    ssh-keygen -q -t ed25519 -N '' -C tw-client -f "$dir/client_ed25519"
    ssh-keygen -q -t ed25519 -N '' -C tw-stranger -f "$dir/stranger_ed25519"
    passphrase=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
    ssh-keygen -q -t rsa -b 2048 -m PEM -N "$passphrase" -C tw-rsa -f "$dir/client_rsa"
    cat "$dir/client_ed25519.pub" "$dir/client_rsa.pub" >"$dir/authorized_keys"
    chmod 0644 "$dir/authorized_keys"

    mkdir -p "$dir/root"
    chown "$user" "$dir/root"
    chmod 0755 "$dir/root"

    port=$(free_port)
    cat >"$dir/sshd_config" <<CFG
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_ed25519
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
AllowUsers $user
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
StrictModes no
MaxStartups 100:30:200
MaxSessions 50
MaxAuthTries 10
LogLevel VERBOSE
Subsystem sftp internal-sftp
CFG
    echo "$port" >"$dir/port"
    launch
    echo "SSHD_HOST=127.0.0.1"
    echo "SSHD_PORT=$port"
    echo "SSHD_USER=$user"
    echo "SSHD_PASSWORD=$password"
    echo "SSHD_ROOT=$dir/root"
    echo "SSHD_KEY_ED25519=$dir/client_ed25519"
    echo "SSHD_KEY_RSA=$dir/client_rsa"
    echo "SSHD_KEY_RSA_PASSPHRASE=$passphrase"
    echo "SSHD_KEY_STRANGER=$dir/stranger_ed25519"
    echo "SSHD_HOST_KEY_PUB=$dir/host_ed25519.pub"
    echo "SSHD_LOG=$(log_file)"
    ;;
  restart)
    halt
    launch
    ;;
  stop)
    if [ -f "$dir/sshd.pid" ]; then
      kill "$(cat "$dir/sshd.pid")" 2>/dev/null || true
      rm -f "$dir/sshd.pid"
    fi
    user="tws$(printf '%s' "$state" | sha256sum | cut -c1-8)"
    if [ -e "/var/lib/tw-test-sshd/$user" ]; then
      exec 9>"/var/lib/tw-test-sshd/lock"
      flock 9
      userdel "$user" >/dev/null 2>&1 || true
      rm -f "/var/lib/tw-test-sshd/$user"
      flock -u 9
    fi
    ;;
  *)
    echo "usage: $0 start|restart|stop STATE_DIR" >&2
    exit 2
    ;;
esac
