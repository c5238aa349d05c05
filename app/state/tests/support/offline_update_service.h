#pragma once
// An update service for tests and benchmarks of the whole application: the
// production service on a loopback address where nothing listens, with the
// last-check time kept in memory, so an automatic check fails quietly at
// once and never reaches the maker's host or the real credential store.
#include "app/state/container.h"

namespace tw::app::testing {

Override offlineUpdateServiceOverride();

}  // namespace tw::app::testing
