#!/usr/bin/env bash
# Checks the port choice of the test server scripts: below the kernel's range
# for outgoing connections, never a port a socket holds, never one another
# start has claimed, and distinct for starts at the same time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/servers/common.bash
. "$here/common.bash"

work=$(mktemp -d)
holder=""
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# A claims folder of the test's own, so servers starting beside it play no part.
fresh_claims() {
  TW_TEST_PORT_CLAIMS=$(mktemp -d "$work/claims.XXXXXX")
  export TW_TEST_PORT_CLAIMS
}

echo "== ports lie below the kernel's range for outgoing connections"
fresh_claims
read -r low _ </proc/sys/net/ipv4/ip_local_port_range
declare -A seen=()
for _ in $(seq 1 20); do
  port=$(free_port) || { fail "no port"; break; }
  [ "$port" -ge 1024 ] && [ "$port" -lt "$low" ] || fail "port $port is not below $low"
  [ -z "${seen[$port]:-}" ] || fail "port $port handed out twice"
  seen[$port]=1
done

echo "== a claimed port is not handed out again; a full range yields none"
fresh_claims
base=$(free_port)
export TW_TEST_PORT_RANGE="$base $((base + 2))"
fresh_claims
got=()
for _ in 1 2 3; do got+=("$(free_port)"); done
[ "$(printf '%s\n' "${got[@]}" | sort -u | wc -l)" = 3 ] || fail "three claims gave ${got[*]}"
for p in "${got[@]}"; do
  [ "$p" -ge "$base" ] && [ "$p" -le $((base + 2)) ] || fail "port $p is outside $TW_TEST_PORT_RANGE"
done
if extra=$(free_port); then fail "a full range gave $extra"; fi

echo "== a claim older than its hold time is taken again"
touch -d "@$(($(date +%s) - port_claim_seconds - 5))" "$TW_TEST_PORT_CLAIMS/${got[1]}"
[ "$(free_port)" = "${got[1]}" ] || fail "the stale claim of ${got[1]} was not taken"

echo "== starts at the same time get different ports"
fresh_claims
export TW_TEST_PORT_RANGE="$base $((base + 7))"
for i in $(seq 1 8); do free_port >"$work/parallel.$i" & done
wait
[ "$(cat "$work"/parallel.* | sort -u | wc -l)" = 8 ] || fail "parallel starts gave $(cat "$work"/parallel.* | tr '\n' ' ')"
rm -f "$work"/parallel.*

# A client connection bound to the port (as the kernel binds outgoing ones)
# and a listener elsewhere: neither port may be handed out.
echo "== ports held by a client connection or a listener are not handed out"
fresh_claims
unset TW_TEST_PORT_RANGE
client=$(free_port)
fresh_claims
node -e '
  const net = require("net"), fs = require("fs");
  const server = net.createServer(() => {}).listen(0, "127.0.0.1", () => {
    const c = net.connect({ host: "127.0.0.1", port: server.address().port,
                            localAddress: "127.0.0.1", localPort: Number(process.argv[1]) }, () => {
      fs.writeFileSync(process.argv[2], String(server.address().port));
    });
  });
  setInterval(() => {}, 1000);' "$client" "$work/held" &
holder=$!
for _ in $(seq 1 200); do
  [ -s "$work/held" ] && break
  sleep 0.05
done
[ -s "$work/held" ] || fail "the socket holder did not start"
listener=$(cat "$work/held")
for p in "$client" "$listener"; do
  if extra=$(TW_TEST_PORT_RANGE="$p $p" free_port); then fail "port $p is held, yet handed out"; fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all passed"
