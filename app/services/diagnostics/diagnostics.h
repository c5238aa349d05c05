#pragma once
// The diagnostics text the settings screen copies to the clipboard. There is
// no log file: this short text is assembled on request and reveals no names,
// paths, hosts, credentials or error texts; errors are reduced to a
// category.
//
// Threading: pure; any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/provider_kinds.h"

namespace tw::app {

// Six lines joined by "\n" (none after the last): the heading, "App version:
// <appVersion>", "OS: windows" (fixed on every platform), "Provider: " with
// the distinct kinds in order of first appearance ("none" without accounts),
// "Pairings: <pairingCount>" and "Errors: " with the distinct categories of
// `errors` in order of first appearance ("none" without errors).
// `errors` are the error texts of the pairings in their error state, in
// pairing order; `kinds` the kind of every account, in account order.
std::string buildDiagnostics(std::string_view appVersion, const std::vector<std::string>& errors, int64_t pairingCount,
                             const std::vector<data::ProviderKind>& kinds);

}  // namespace tw::app
