#!/usr/bin/env bash
# Runs a test binary against a real Secret Service: a private D-Bus session
# (dbus-run-session) with gnome-keyring-daemon, its login keyring created and
# unlocked with a test password, all state in a temporary folder. Works as
# root and without a display.
#
#   run_with_keyring.sh TEST_BINARY [ARGS...]
#   run_with_keyring.sh --no-service TEST_BINARY [ARGS...]   (a bus without any store)
set -euo pipefail

if [ "${1:-}" = "--bare" ]; then
  # A session bus with no credential store on it.
  shift
  export TW_SECRET_SERVICE_ABSENT=1
  "$@"
  exit $?
fi

if [ "${1:-}" = "--inside" ]; then
  shift
  password="tw-test-password"
  # --unlock reads the password from stdin and creates the login keyring
  # with it when there is none.
  printf '%s' "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets >"$TW_KEYRING_STATE/daemon.log" 2>&1 &
  daemon=$!
  trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT
  ready=0
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      ready=1
      break
    fi
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$ready" != 1 ]; then
    echo "gnome-keyring-daemon did not start:" >&2
    cat "$TW_KEYRING_STATE/daemon.log" >&2 || true
    exit 1
  fi
  export TW_SECRET_SERVICE=1
  "$@"
  exit $?
fi

mode=--inside
if [ "${1:-}" = "--no-service" ]; then
  mode=--bare
  shift
fi

missing=""
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  if [ -n "${TW_TEST_SERVERS:-}" ]; then
    echo "missing:$missing" >&2
    exit 1
  fi
  # Without the tools the tests skip themselves (TW_SECRET_SERVICE unset).
  exec "$@"
fi

state=$(mktemp -d /tmp/tw-keyring.XXXXXX)
trap 'rm -rf "$state"' EXIT
export TW_KEYRING_STATE="$state"
export HOME="$state/home" XDG_RUNTIME_DIR="$state/run" XDG_DATA_HOME="$state/data" \
  XDG_CONFIG_HOME="$state/config" XDG_CACHE_HOME="$state/cache"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
if [ "$mode" = --bare ]; then
  # The standard session bus would start gnome-keyring on demand; this one
  # has no service folders, so nothing answers for the Secret Service.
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
  dbus-run-session --config-file="$state/bus.conf" -- bash "$0" "$mode" "$@"
else
  dbus-run-session -- bash "$0" "$mode" "$@"
fi
