#pragma once
// The page of one pairing: its folders and facts, pause and resume, run and
// preview, parallel transfers, filters, edit and delete, its open conflicts
// (the single-conflict card or the bulk review) and its recent runs.
//
// The page reads the shared state through the container after every change
// of what it shows. A change of the run's status, the schedule or the run
// history is drawn in place (the same widgets, new texts and enabled states);
// any other change builds the content anew and puts it in place of the old
// in the same turn of the event loop, so no frame shows the page without
// its content. It changes the state only through the notifiers,
// the conflict resolution session and the actions it is given
// (PairingDetailHooks).
// Threading: event loop only.

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/models.h"
#include "app/l10n/app_localizations.h"
#include "app/services/conflict_resolver/conflict_resolution_session.h"
#include "app/state/container.h"
#include "app/ui/design_kit/actions.h"
#include "app/ui/design_kit/table.h"
#include "engine/src/model/report.h"
#include "engine/src/provider/remote_provider.h"

namespace tw::ui {

class RebuildHost;
class SegmentedGridBase;

// What the page does through other screens and services.
struct PairingDetailHooks {
  using PairingAction = std::function<void(QWidget* page, const data::Pairing& pairing)>;
  // The home sync actions' run and preview, with the page and the current
  // pairing; the page awaits nothing of them.
  PairingAction runNow{};
  PairingAction previewAndRun{};
  // Asks with confirmDelete, removes the pairing and reports its own failure.
  std::function<QCoro::Task<>(QWidget* page, data::Pairing pairing)> deletePairing{};
  // confirmDelete: true only when the destructive action was chosen.
  std::function<QCoro::Task<bool>(QWidget* context, QString title, QString body, QString action)> confirmDelete{};
  // The pairing form with the pairing to edit.
  PairingAction editPairing{};
  // Pushes the filter manager of the pairing.
  PairingAction openFilters{};
  // The schedule text of the desktop pairings view (with the pairing's
  // schedule runtime); without it the schedule kind's own text.
  std::function<QString(const data::Pairing& pairing, const l10n::AppLocalizations& l10n)> scheduleText{};
  // Calls `onChange` after every change of the schedule view until `context`
  // is gone.
  std::function<void(QObject* context, std::function<void()> onChange)> listenSchedule{};
  // Pops the page.
  std::function<void()> pop{};
  // Builds the storage provider of a conflict resolution; without it
  // buildProvider with the shared provider environment. The resolution
  // session disposes it when the resolution ends.
  std::function<std::unique_ptr<engine::RemoteProvider>(const data::ProviderSpec& spec)> buildProvider{};
  // The transient message at the bottom of the window; without it the
  // page's own.
  std::function<void(QWidget* page, QString text)> showMessage{};
};

class PairingDetailScreen : public QWidget {
  Q_OBJECT
 public:
  PairingDetailScreen(app::Container& container, data::Pairing pairing, PairingDetailHooks hooks,
                      QWidget* parent = nullptr);
  ~PairingDetailScreen() override;

  const data::Pairing& pairing() const { return pairing_; }
  // The entry of the pairing list with this page's id, else the pairing the
  // page was opened with.
  data::Pairing currentPairing() const;

  // The page's own actions, as its controls run them.
  void togglePause();
  void openFilters();
  QCoro::Task<> chooseConcurrency();
  QCoro::Task<> openMenuChoice(QString value);
  // Resolves one conflict, asking first for keep theirs.
  QCoro::Task<> resolveOne(data::ConflictRow row, app::ConflictResolution resolution);
  // Resolves every open conflict that has a choice.
  QCoro::Task<> applyChoices();
  // Makes `resolution` the choice of every open conflict.
  void chooseAll(app::ConflictResolution resolution);
  // Sets or, for the current choice, clears the choice of a conflict.
  void toggleChoice(int64_t conflictId, app::ConflictResolution resolution);
  void clearChoices();
  void toggleRuns();

  // State, for the page's sections.
  const std::set<int64_t>& resolving() const { return resolving_; }
  const std::map<int64_t, app::ConflictResolution>& choices() const { return choices_; }
  bool applying() const { return applying_; }
  bool runsExpanded() const { return runsExpanded_; }
  // The bulk review's file checks (each conflict's two versions on disk)
  // are under way on a worker; their rows show the versions once done.
  bool checkingFiles() const { return checking_ > 0; }
  // How often the open conflicts and the runs were read from the database.
  int listReads() const { return listReads_; }

  // Reads the state again and redraws now (normally after the event that
  // changed the state).
  void redraw();

  // Where a resolution's messages go (the page's own sequences use it).
  struct ResolutionMessages;
  // What a check of the review's files found.
  struct FileChecks;
  // A conflict's versions on disk ("yours", "theirs"): size and time, none
  // for a missing file.
  using Versions = std::pair<std::optional<QString>, std::optional<QString>>;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  using ConflictList = std::shared_ptr<const std::vector<data::ConflictRow>>;
  using ReportList = std::shared_ptr<const std::vector<engine::SyncReport>>;
  struct View;
  // What, when it changes, needs the content built anew.
  struct Shape;
  View view() const;
  Shape shapeOf(const View& v) const;
  void scheduleRedraw();
  // After a change of the shared state: the lists are read again first.
  void stateChanged();
  void redrawNow();
  // The open conflicts and the run history, read again if the shared state
  // changed since the last read.
  const ConflictList& openConflicts() const;
  const ReportList& recentReports() const;
  void readLists() const;
  void build(const View& v);
  // Draws the status, the schedule, the run action and the run history of
  // `v` into the content built for the same shape.
  void drawInPlace(const View& v);
  QWidget* runsSection(const View& v, bool compact) const;
  QString scheduleValue(const View& v) const;
  Action syncAction(const View& v);
  QWidget* buildDesktop(const View& v);
  QWidget* buildCompact(const View& v);
  QWidget* singleCard(const View& v, bool compact);
  QWidget* desktopBulk(const View& v);
  QWidget* compactBulk(const View& v);
  QWidget* choiceControl(const data::ConflictRow& row, bool phone);
  QWidget* desktopConflictRow(const data::ConflictRow& row, const std::vector<TableColumn>& columns,
                              const QString& file, const QString& yours, const QString& theirs);
  QWidget* compactConflictRow(const data::ConflictRow& row, const QString& mine, const QString& theirs);
  // The bulk review's foot: the summary of the choices and the apply action.
  QWidget* applyBar(const View& v, bool compact);
  // The choices, the summary and the apply action of `v`, in place.
  void drawChoices(const View& v);
  // Checks both versions of each row on a worker; a finding that differs
  // from the one shown builds the review again.
  void checkFiles(const ConflictList& rows, const data::Pairing& current);
  void takeFileChecks(const FileChecks& found);
  // What a row shows of the versions the last check found, in `l`'s words.
  std::pair<QString, QString> versionTexts(int64_t conflictId, const l10n::AppLocalizations& l) const;
  // The widest of the review's file names, as widestText measures them.
  qreal widestFileName(const QStringList& names);
  QWidget* failureText() const;
  QWidget* pauseAction(const View& v, bool footer);
  QWidget* menuButton(bool footerCell);
  QString describeLine(const data::Pairing& current, const std::string& relPath) const;
  QString statusText(const View& v) const;

  // The session of a resolution that starts now, and where its messages go.
  std::shared_ptr<app::ConflictResolutionSession> startSession(ResolutionMessages& messages);
  QCoro::Task<> resolveConflict(data::ConflictRow row, app::ConflictResolution resolution);
  void showMessage(const QString& text);

  app::Container& container_;
  data::Pairing pairing_;
  PairingDetailHooks hooks_;
  RebuildHost* host_ = nullptr;
  QWidget* content_ = nullptr;
  bool redrawPending_ = false;
  bool builtCompact_ = false;
  std::unique_ptr<Shape> builtShape_;
  // The parts of the content drawn in place; null where the shape has none.
  QPointer<QWidget> statusCell_;
  QPointer<QWidget> scheduleCell_;
  QPointer<QWidget> syncControl_;
  QPointer<RebuildHost> runs_;
  ReportList builtReports_;
  // The lists as last read; stale after a change of the shared state.
  mutable ConflictList conflicts_;
  mutable ReportList reports_;
  mutable bool listsStale_ = true;
  mutable int listReads_ = 0;
  // The pairing was syncing at its last status change.
  bool wasSyncing_ = false;

  // The bulk review's controls drawn in place: the choice controls of the
  // rows made so far, and the foot with what it was drawn for.
  std::map<int64_t, QPointer<SegmentedGridBase>> choiceGrids_;
  QPointer<RebuildHost> applyBar_;
  std::tuple<int64_t, int64_t, bool, bool> barDrawn_{};
  // Conflict id -> its versions ("yours", "theirs") as the last file check
  // found them, and the rows that check was for.
  std::map<int64_t, Versions> versions_;
  ConflictList checkedConflicts_;
  int64_t versionsRevision_ = 0;
  QHash<QString, qreal> fileNameWidths_;
  // The last table was measured with some names' widths estimated.
  bool fileNamesEstimated_ = false;
  int checking_ = 0;

  std::set<int64_t> resolving_;
  std::map<int64_t, app::ConflictResolution> choices_;
  bool applying_ = false;
  std::vector<std::pair<std::string, std::string>> failures_;
  bool runsExpanded_ = false;
};

}  // namespace tw::ui
