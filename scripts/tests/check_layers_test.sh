#!/usr/bin/env bash
# Checks scripts/check-layers on small trees: a tree whose includes go down
# passes, and each kind of fault is reported by its file and line.
set -euo pipefail
check=$(cd "$(dirname "$0")/.." && pwd)/check-layers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A tree with one file per folder, every include going down.
sound_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/app"/{data/records,state,services/sync,ui/design_kit,ui/home_screen,ui/settings_screen,app}
  cd "$work/tree"
  echo '#include "core/errors.h"' >app/data/records/models.h
  echo '#include "app/data/records/models.h"' >app/state/container.h
  echo '#include "app/state/container.h"' >app/services/sync/controller.h
  echo '#include "app/ui/design_kit/rows.h"' >app/ui/home_screen/home.cpp
  echo '#include "app/ui/home_screen/home.h"' >app/ui/settings_screen/settings.cpp
  echo '#include "app/ui/settings_screen/settings.h"' >app/app/root.cpp
  echo 'tw_library(tw_state DEPS tw_data)' >app/state/CMakeLists.txt
  echo 'tw_library(tw_services DEPS tw_state)' >app/services/CMakeLists.txt
  mkdir -p app/ui/home_screen/tests
  # Tests may reach anything, SQL included.
  printf '#include "app/app/root.h"\nauto q = "SELECT id FROM pairings";\n' >app/ui/home_screen/tests/home_test.cpp
}

expect_fault() { # name, text the report must hold
  local out
  if out=$(bash "$check" "$work/tree" 2>&1); then
    fail "$1: passed"
  elif ! grep -qF "$2" <<<"$out"; then
    fail "$1: the report does not say \"$2\": $out"
  fi
}

sound_tree
bash "$check" "$work/tree" >/dev/null || fail "a sound tree was refused: $(bash "$check" "$work/tree" 2>&1)"

sound_tree
echo '#include "app/services/sync/controller.h"' >>app/state/container.h
expect_fault "state includes a service" "app/state/container.h:2: app/state includes app/services/sync"

sound_tree
echo '#include "app/ui/home_screen/home.h"' >app/services/sync/controller.cpp
expect_fault "a service includes a screen" "app/services/sync/controller.cpp:1: app/services includes app/ui/home_screen"

sound_tree
echo '#include "app/ui/home_screen/home.h"' >app/ui/design_kit/rows.cpp
expect_fault "the kit includes a screen" "the kit folder app/ui/design_kit includes the screen folder app/ui/home_screen"

sound_tree
echo '#include "app/ui/settings_screen/settings.h"' >app/ui/home_screen/home.h
expect_fault "screens include each other" "app/ui/home_screen and app/ui/settings_screen include each other"

sound_tree
echo 'auto q = db.prepare("UPDATE conflicts SET resolution = ? WHERE id = ?");' >app/ui/home_screen/home.cpp
expect_fault "SQL in a screen" "app/ui/home_screen/home.cpp:1: SQL in the interface"

sound_tree
echo 'tw_library(tw_state DEPS tw_data tw_services)' >app/state/CMakeLists.txt
expect_fault "the state links the services" "app/state/CMakeLists.txt:1: the target links tw_services"

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "check-layers: every case as expected"
