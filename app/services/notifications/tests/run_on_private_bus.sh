#!/usr/bin/env bash
# Runs a test binary on a private D-Bus session bus of its own, with no
# service folders, so nothing on the bus starts on demand: the tests put
# their own services there. Works as root and without a display.
#
#   run_on_private_bus.sh TEST_BINARY [ARGS...]
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
  shift
  export TW_PRIVATE_SESSION_BUS=1
  exec "$@"
fi

if ! command -v dbus-run-session >/dev/null 2>&1; then
  if [ -n "${TW_TEST_SERVERS:-}" ]; then
    echo "missing: dbus-run-session" >&2
    exit 1
  fi
  # Without it the tests skip themselves (TW_PRIVATE_SESSION_BUS unset).
  exec "$@"
fi

state=$(mktemp -d /tmp/tw-bus.XXXXXX)
trap 'rm -rf "$state"' EXIT
cat >"$state/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$state</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
dbus-run-session --config-file="$state/bus.conf" -- bash "$0" --inside "$@"
