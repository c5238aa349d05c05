# Helpers shared by the test server scripts (sourced, not run).

# Where ports for test servers come from. Ports in the kernel's range for
# outgoing connections (ip_local_port_range) are no good: any client
# connection may hold one, unseen by a probe that connects, and the server's
# bind then fails. So the ports lie below that range (from 10000, leaving the
# well-known services alone). Several sets of servers may start
# on this machine at once (worktrees, CI jobs): a port is claimed under a
# lock that all of them share, and the claim keeps it from the others until
# its server has had time to bind it; from then on it is in use.
# TW_TEST_PORT_RANGE ("first last") and TW_TEST_PORT_CLAIMS (a folder) stand
# in for the range and the shared folder in tests of these helpers.
port_claims_dir() {
  echo "${TW_TEST_PORT_CLAIMS:-/tmp/tw-test-ports}"
}
# Seconds a claim holds its port: longer than any server here takes to start.
port_claim_seconds=300

# Prints the range "first last" that test servers take ports from.
port_range() {
  if [ -n "${TW_TEST_PORT_RANGE:-}" ]; then
    echo "$TW_TEST_PORT_RANGE"
    return 0
  fi
  local low=32768 high=60999 first=10000
  if [ -r /proc/sys/net/ipv4/ip_local_port_range ]; then
    read -r low high </proc/sys/net/ipv4/ip_local_port_range
  fi
  # A kernel range reaching far down leaves what lies below it from 1024 on,
  # and one reaching down to there what lies above it.
  [ "$low" -gt $((first + 1000)) ] || first=1024
  if [ "$low" -gt "$first" ]; then
    echo "$first $((low - 1))"
  else
    echo "$((high + 1)) 65535"
  fi
}

# Prints the hexadecimal local port of every TCP socket of any state
# (listening, connected, closing) on any address, IPv4 or IPv6.
ports_held_hex() {
  local files=() f
  for f in /proc/net/tcp /proc/net/tcp6; do [ -r "$f" ] && files+=("$f"); done
  [ ${#files[@]} -gt 0 ] || return 0
  awk 'FNR > 1 { n = split($2, a, ":"); print a[n] }' "${files[@]}"
}

# Prints a loopback port that no socket holds and no other server start has
# claimed, and claims it; fails when the range holds none.
free_port() {
  local dir first last total
  dir=$(port_claims_dir)
  # Servers of other users may share the folder and its lock.
  if [ ! -e "$dir/lock" ]; then
    mkdir -p "$dir" && chmod 1777 "$dir" 2>/dev/null || true
    : >>"$dir/lock" && chmod 666 "$dir/lock" 2>/dev/null || true
  fi
  read -r first last < <(port_range)
  total=$((last - first + 1))
  [ "$total" -gt 0 ] || return 1
  (
    flock 8
    declare -A held=()
    while read -r hex; do held[$((16#$hex))]=1; done < <(ports_held_hex)
    now=$(date +%s)
    # From a random port on, each port of the range once.
    start=$(((RANDOM << 15 | RANDOM) % total))
    for ((n = 0; n < total; n++)); do
      port=$((first + (start + n) % total))
      [ -z "${held[$port]:-}" ] || continue
      claim="$dir/$port"
      if [ -e "$claim" ] && [ $((now - $(stat -c %Y "$claim"))) -lt "$port_claim_seconds" ]; then
        continue
      fi
      : >"$claim" || continue
      echo "$port"
      exit 0
    done
    exit 1
  ) 8>>"$dir/lock"
}

# Stops the process whose id is in PID_FILE: a polite signal, up to ten
# seconds' wait, then a hard kill. Removes the file.
stop_pid_file() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$file"
}

# Waits until the WebDAV server whose home is $home (port, password and pid
# in files there) answers a PROPFIND of /dav/; shows its logs and fails when
# it dies or does not come up.
wait_for_dav() { # name
  local name=$1 port password code=000
  port=$(cat "$home/port")
  password=$(cat "$home/password")
  for _ in $(seq 1 100); do
    code=$(curl -s -o /dev/null -w '%{http_code}' -u "tw:$password" -X PROPFIND -H 'Depth: 0' \
      "http://127.0.0.1:$port/dav/" || true)
    [ "$code" = 207 ] && break
    if ! kill -0 "$(cat "$home/pid")" 2>/dev/null; then
      cat "$home/logs/error.log" "$home/logs/stdout.log" >&2 || true
      exit 1
    fi
    sleep 0.1
  done
  [ "$code" = 207 ] || { echo "$name did not come up" >&2; cat "$home/logs/error.log" >&2; exit 1; }
}
