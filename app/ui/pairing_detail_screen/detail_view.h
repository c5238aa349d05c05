#pragma once
// What the pairing page draws from, read afresh at every redraw.

#include <optional>
#include <string>
#include <vector>

#include "app/state/sync_controller.h"
#include "app/ui/pairing_detail_screen/pairing_detail_screen.h"

namespace tw::ui {

struct PairingDetailScreen::View {
  const l10n::AppLocalizations& l10n;
  data::Pairing pairing{};
  std::vector<data::ConflictRow> conflicts{};
  std::vector<engine::SyncReport> reports{};
  app::PairingStatus status{};
  bool syncing = false;
  int64_t activeRules = 0;
  std::optional<data::Account> account{};
  std::string deviceName{};
  // Two or more open conflicts.
  bool bulk = false;
  // Open conflicts with a choice.
  int64_t chosen = 0;
};

}  // namespace tw::ui
