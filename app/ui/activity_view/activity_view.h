#pragma once
// The activity section of the home screen: the recent runs of every pairing,
// newest first, under day headings, each with its time, pairing, result,
// what it moved and how long it took. A table on the desktop, a list of rows
// on compact windows. It only shows; nothing in it can be tapped.

#include <QDate>
#include <QString>
#include <QTimeZone>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/data/app_database.h"
#include "app/l10n/app_localizations.h"
#include "app/state/clock.h"
#include "app/state/container.h"
#include "app/ui/design_kit/actions.h"

class QScrollArea;

namespace tw::ui {

class RebuildHost;

// Where the view reads the time: the current time and the local zone. Tests
// pass a fixed time and zone.
struct ActivityClock {
  std::function<int64_t()> nowMs;
  QTimeZone zone;
  // `clock`'s time in the system's zone.
  static ActivityClock of(app::Clock clock);
};

struct DayGroup {
  QString label;
  std::vector<data::PairingReport> entries;
};

// The entries (in their order) grouped by the local calendar day of their
// start: "Today · Mar 5", "Yesterday · Mar 4", else "Mar 3", in the
// catalogue's language. Groups keep the order in which they were first made
// and are keyed by their label, so the same day of two years shares one.
std::vector<DayGroup> groupActivityByDay(const std::vector<data::PairingReport>& entries,
                                         const l10n::AppLocalizations& l10n, const ActivityClock& clock);

// The abbreviated month and day of `date` in a language ("Mar 5", "5. März").
QString monthDayLabel(const QDate& date, const std::string& localeCode);
// "09:05": the local start time on a 24-hour clock.
QString activityTime(int64_t atMs, const QTimeZone& zone);
// durationMs / 1000 with one decimal and " s" ("12.3 s"); empty for 0.
QString activityDuration(int64_t durationMs);
// What the run did ("3 transferred · 0 deleted", runCounts), then " · 1.5 s"
// with a duration above 0.
QString activityDetail(const engine::SyncReport& report, const l10n::AppLocalizations& l10n, bool withDuration = true);
QString activityStatusLabel(engine::SyncStatus status, const l10n::AppLocalizations& l10n);
ColorRole statusDotColor(engine::SyncStatus status);

class ActivityView : public QWidget {
  Q_OBJECT
 public:
  // Follows the recent runs of `container` (new activity, the pairing list
  // and every pairing's status); the container must outlive the view.
  // Without `clock` the view reads the container's clock in the system's
  // zone.
  ActivityView(app::Container& container, QWidget* parent = nullptr, std::optional<ActivityClock> clock = std::nullopt);

  // The scroll view of the list or table (none while nothing has run).
  QScrollArea* scrollView() const { return scroll_; }
  // Reads the runs again and redraws when they changed.
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  QWidget* buildContent(bool compact);

  app::Container& container_;
  ActivityClock clock_;
  std::vector<data::PairingReport> entries_;
  QScrollArea* scroll_ = nullptr;
  RebuildHost* host_ = nullptr;
  int builtCompact_ = -1;
  // Kept hidden while another section shows: read and built again when
  // shown, not at every status change meanwhile.
  bool stale_ = false;
  QTimer refreshTimer_;
};

}  // namespace tw::ui
