#!/usr/bin/env bash
# Runs the application end-to-end tests: a private D-Bus session with
# gnome-keyring (run_with_keyring.sh, which also points HOME and the XDG
# folders at a temporary folder), and inside it an Xvfb display of its own.
#
#   run_app_e2e.sh TEST_BINARY TARNWICKER_BINARY [GTEST ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" = "--inside" ]; then
  shift
  binary=$1
  export TW_APP_BINARY=$2
  shift 2
  if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "missing: xvfb-run" >&2
    exit 1
  fi
  # The application's own platform: a real X server, never offscreen.
  unset QT_QPA_PLATFORM
  unset LC_ALL LC_MESSAGES
  # The texts the scenarios read are the English ones.
  exec env LANG=en_US.UTF-8 LANGUAGE=en xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" "$binary" "$@"
fi

exec bash "$root/app/data/secrets/tests/run_with_keyring.sh" bash "$here/run_app_e2e.sh" --inside "$@"
