#pragma once
// What the pairing page draws from. The open conflicts and the run history
// are read from the database after a change of the shared state and shared
// by every redraw until the next one (thousands of rows, each read parsed).

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/state/pairing_status.h"
#include "app/ui/pairing_detail_screen/pairing_detail_screen.h"

namespace tw::ui {

struct PairingDetailScreen::View {
  const l10n::AppLocalizations& l10n;
  data::Pairing pairing{};
  // Never null.
  PairingDetailScreen::ConflictList conflicts{};
  PairingDetailScreen::ReportList reports{};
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

// Everything the content is built from but what drawInPlace() draws.
struct PairingDetailScreen::Shape {
  bool compact = false;
  std::string localeCode{};
  data::Pairing pairing{};
  // The lists as read: a read that finds the same rows keeps the list it
  // had, so the same pointer means the same rows.
  PairingDetailScreen::ConflictList conflicts{};
  // The choices and the applying state are drawn in place (drawChoices);
  // the file checks' findings measure the review's columns.
  int64_t versionsRevision = 0;
  std::set<int64_t> resolving{};
  std::vector<std::pair<std::string, std::string>> failures{};
  bool runsExpanded = false;
  int64_t activeRules = 0;
  std::optional<data::Account> account{};
  std::string deviceName{};
  // The conflict controls are enabled by the run's state; a bulk review
  // shows the runs in a row of its own.
  bool syncingWithConflicts = false;
  PairingDetailScreen::ReportList bulkReports{};
  bool operator==(const Shape&) const = default;
};

}  // namespace tw::ui
