#pragma once
// The pairings section of the home screen: every pairing with its route,
// schedule, live status and last sync, a summary over all of them, the next
// scheduled run, and the actions to run, pause, resume, preview, open and
// add pairings. A table on the desktop, a list on compact windows.
//
// The view watches the pairings, accounts, open conflicts and each
// pairing's status and the coordinator's schedule view; status changes that arrive in a burst (a run's events)
// are drawn once per turn of the event loop.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/data/models.h"
#include "app/state/container.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/design_kit/table.h"
#include "app/ui/home_screen/pairing_texts.h"

class QVBoxLayout;

namespace tw::ui {

class RebuildHost;

// Opens the pairing form for a new pairing over `context`.
using NewPairingOpener = std::function<void(QWidget* context)>;

// A small square button of a table row: icon, tooltip, optional action.
class GhostAction : public Tappable {
  Q_OBJECT
 public:
  GhostAction(Icon icon, QString text, Action onTap, QString key, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
};

class PairingsView : public QWidget {
  Q_OBJECT
 public:
  PairingsView(app::Container& container, NewPairingOpener openNewPairing, QWidget* parent = nullptr);
  ~PairingsView() override;

  // Redraws everything now (tests; the view also does it by itself).
  void refresh();
  bool compactLayout() const { return compact_; }
  // The header's subtitle as shown (summary sentence or the empty text).
  const QString& subtitle() const { return headerSubtitle_; }
  // Number of full rebuilds and of status-only redraws so far.
  int rebuildCount() const { return rebuilds_; }
  int statusRedrawCount() const { return statusRedraws_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Row;
  void scheduleRebuild();
  // Redraws the status of the pairing `id`, or of every row without one.
  void scheduleStatusRedraw(const std::string& id = {});
  // New open-conflict counts: the rows whose count changed and the header.
  void conflictsChanged();
  void rebuild();
  void redrawStatuses();
  // Measures the status and last-sync columns again by what the rows show
  // and lays the header and the rows out in the new widths.
  void relayoutColumns();
  void listenToStatuses();
  QWidget* buildHeader();
  QWidget* buildTable();
  QWidget* buildCompactList();
  QWidget* buildWideRow(const data::Pairing& pairing, const data::Account* account, Row& row);
  QWidget* buildCompactRow(const data::Pairing& pairing, const data::Account* account, Row& row);
  // What a row's status cells show.
  struct RowTexts {
    StatusLine line;
    QString lastSync;
  };
  RowTexts rowTexts(const data::Pairing& pairing);
  QString scheduleText(const data::Pairing& pairing);
  // Works out what the row shows; draws it where its widgets are made.
  void fillStatus(Row& row);
  void drawRow(Row& row);
  app::PairingStatus statusOf(const std::string& id);
  int64_t conflictsOf(const std::string& id) const;
  void syncAll();
  void runNow(const data::Pairing& pairing);
  void previewAndRun(const data::Pairing& pairing);
  void openDetail(const data::Pairing& pairing);
  void togglePause(const data::Pairing& pairing);

  app::Container& container_;
  NewPairingOpener openNewPairing_;
  app::ScheduleRuntimeMap schedules_;
  QVBoxLayout* layout_ = nullptr;
  RebuildHost* host_ = nullptr;
  RebuildHost* header_ = nullptr;
  QString headerSubtitle_;
  QObject* statusListeners_ = nullptr;
  // Shared with the table's row maker, which outlives a rebuild by a turn.
  std::vector<std::shared_ptr<Row>> rows_;
  // The rows whose status changed since the last redraw; all of them when
  // `allDirty_`.
  std::set<std::string> dirty_;
  bool allDirty_ = false;
  // Kept hidden while another section shows: built again when shown.
  bool rebuildPending_ = false;
  // The open-conflict counts the rows and header were drawn with.
  std::map<std::string, int64_t> conflictsDrawn_;
  // The table's columns, measured by what its rows showed when it was
  // built, and the widest status and sync age they were measured for.
  std::vector<TableColumn> tableColumns_;
  qreal statusRoom_ = 0;
  qreal lastSyncRoom_ = 0;
  // A row's status grew past what the columns were measured for.
  bool columnsStale_ = false;
  QPointer<TableHeader> tableHeader_;
  QTimer rebuildTimer_;
  QTimer statusTimer_;
  QTimer clock_;
  bool compact_ = false;
  int rebuilds_ = 0;
  int statusRedraws_ = 0;
};

}  // namespace tw::ui
