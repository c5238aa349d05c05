// The resolutions of the conflict review: one conflict or every chosen
// one, through the conflict resolver, recorded in the database and the
// run history.
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include "app/l10n/localized_sync_error.h"
#include "app/services/provider_factory/provider_factory.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/clock.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/table.h"
#include "app/ui/pairing_detail_screen/detail_parts.h"
#include "app/ui/pairing_detail_screen/detail_view.h"
#include "app/ui/pairing_detail_screen/pairing_detail_screen.h"
#include "app/ui/pairing_detail_screen/run_history.h"
#include "app/ui/run_formats/run_formats.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "core/errors.h"
#include "engine/src/util/hash.h"

namespace tw::ui {

using namespace pairing_detail;
using app::ConflictResolution;

namespace {

QString resolutionNote(int64_t count) {
  return QStringLiteral("resolved %1 %2").arg(count).arg(count == 1 ? "conflict" : "conflicts");
}

}  // namespace

// What a resolution holds on to, so it runs to its end when the page closes.
struct PairingDetailScreen::Resolution {
  app::Container* container = nullptr;
  std::shared_ptr<data::AppDatabase> db;
  std::shared_ptr<app::ConflictsNotifier> conflicts;
  std::shared_ptr<app::ActivityRevisionNotifier> activity;
  std::shared_ptr<app::ResolutionsUnderWay> underWay;
  std::shared_ptr<app::SyncController> controller;
  std::optional<l10n::AppLocalizations> l10n;
  QPointer<QWidget> messageHost;
  std::function<void(QWidget*, QString)> showMessage;
  std::function<std::unique_ptr<engine::RemoteProvider>(const data::ProviderSpec&)> build;
  std::string pairingId;
  std::string localRoot;
  std::string indexPath;

  void message(const QString& text) const {
    if (!messageHost) return;
    if (showMessage)
      showMessage(messageHost, text);
    else
      showTransientMessage(messageHost, text);
  }
  void failed(const std::exception_ptr& error) const {
    message(qs(l10n::localizedSyncError(*l10n, app::firstLine(errorText(error), 200))));
  }
  void noteResolved(int64_t count, int64_t nowMs) const {
    engine::SyncReport report;
    report.pairingId = pairingId;
    report.startedAtMs = nowMs;
    report.status = engine::SyncStatus::ok;
    report.notes = {resolutionNote(count).toStdString()};
    db->insertReport(pairingId, report);
  }
};

namespace {

// The provider of a resolution, built from the pairing's storage settings.
std::unique_ptr<engine::RemoteProvider> defaultBuild(app::Container& container, const data::ProviderSpec& spec) {
  return app::buildProvider(spec, container.read(app::providerEnvironmentProvider));
}

}  // namespace

std::shared_ptr<PairingDetailScreen::Resolution> PairingDetailScreen::takeHold() {
  auto r = std::make_shared<Resolution>();
  r->container = &container_;
  r->db = container_.read(app::appDatabaseProvider);
  r->conflicts = container_.notifierHandle(app::conflictsProvider);
  r->activity = container_.notifierHandle(app::activityRevisionProvider);
  r->underWay = container_.read(app::resolutionsUnderWayProvider);
  r->controller = container_.notifierHandle(app::syncControllerProvider(pairing_.id));
  r->l10n.emplace(localizationsOf(this));
  r->messageHost = window();
  r->showMessage = hooks_.showMessage;
  if (hooks_.buildProvider) {
    r->build = hooks_.buildProvider;
  } else {
    app::Container* c = &container_;
    r->build = [c](const data::ProviderSpec& spec) { return defaultBuild(*c, spec); };
  }
  r->pairingId = pairing_.id;
  // The folder of the pairing the page was opened with.
  r->localRoot = pairing_.localPath;
  r->indexPath = container_.read(app::syncIndexDbPathProvider);
  return r;
}

namespace {

enum class Outcome { done, noSpec };

// The tasks the sequences await, started outside the coroutine frames (g++ 12
// mishandles temporaries built inside an awaited expression).
auto specOf(const PairingDetailScreen::Resolution& r) {
  return r.container->readAsync(app::remoteSpecForPairingProvider(r.pairingId));
}
QCoro::Task<> startResolve(const PairingDetailScreen::Resolution& r, engine::RemoteProvider& provider,
                           ConflictResolution resolution, const data::ConflictRow& row) {
  return app::conflictResolver.resolve(
      r.localRoot, provider, resolution, row,
      app::ConflictIndex{r.indexPath, r.pairingId, r.container->read(app::clockProvider)});
}
QCoro::Task<app::ConflictBatchResult> startResolveAll(const PairingDetailScreen::Resolution& r,
                                                      engine::RemoteProvider& provider,
                                                      app::ConflictResolver::ChoiceFn choices,
                                                      std::vector<data::ConflictRow> rows) {
  return app::conflictResolver.resolveAll(
      std::move(choices), r.localRoot, provider, std::move(rows),
      app::ConflictIndex{r.indexPath, r.pairingId, r.container->read(app::clockProvider)});
}
QCoro::Task<> dispose(std::unique_ptr<engine::RemoteProvider>& provider) {
  return app::disposeProviderOffLoop(std::move(provider));
}

QCoro::Task<Outcome> runSingle(std::shared_ptr<PairingDetailScreen::Resolution> r, data::ConflictRow row,
                               ConflictResolution resolution) {
  auto spec = co_await specOf(*r);
  if (!spec) co_return Outcome::noSpec;
  auto provider = r->build(*spec);
  std::exception_ptr failure;
  try {
    co_await startResolve(*r, *provider, resolution, row);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await dispose(provider);
  if (failure) std::rethrow_exception(failure);
  const int64_t now = r->container->read(app::clockProvider).nowMs();
  r->db->resolveConflict(row.id, std::string(app::kConflictResolutionNames.name(resolution)), now);
  r->noteResolved(1, now);
  r->conflicts->reload();
  r->activity->refresh();
  co_return Outcome::done;
}

// The page's choices as the resolver asks for them: the live map while the
// page is open, what it held at the start once it is closed.
app::ConflictResolver::ChoiceFn liveChoices(QPointer<PairingDetailScreen> page,
                                            std::map<int64_t, ConflictResolution> snapshot) {
  return [page, snapshot = std::move(snapshot)](int64_t id) -> std::optional<ConflictResolution> {
    const auto& choices = page ? page->choices() : snapshot;
    auto it = choices.find(id);
    if (it == choices.end()) return std::nullopt;
    return it->second;
  };
}

struct BatchOutcome {
  bool noSpec = false;
  app::ConflictBatchResult result;
};

QCoro::Task<BatchOutcome> runBatch(std::shared_ptr<PairingDetailScreen::Resolution> r,
                                   app::ConflictResolver::ChoiceFn choices, std::vector<data::ConflictRow> rows) {
  BatchOutcome out;
  auto spec = co_await specOf(*r);
  if (!spec) {
    out.noSpec = true;
    co_return out;
  }
  auto provider = r->build(*spec);
  std::exception_ptr failure;
  try {
    auto task = startResolveAll(*r, *provider, std::move(choices), std::move(rows));
    out.result = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await dispose(provider);
  if (failure) std::rethrow_exception(failure);
  const int64_t now = r->container->read(app::clockProvider).nowMs();
  const auto held = r->db->lock();
  auto update = r->db->connection().prepare("UPDATE conflicts SET resolved_at_ms = ?, resolution = ? WHERE id = ?");
  for (const auto& [id, resolution] : out.result.resolved) {
    update.bindAll(now, std::string(app::kConflictResolutionNames.name(resolution)), id);
    update.run();
  }
  if (!out.result.resolved.empty()) r->noteResolved(static_cast<int64_t>(out.result.resolved.size()), now);
  r->conflicts->reload();
  r->activity->refresh();
  co_return out;
}

}  // namespace

QCoro::Task<> PairingDetailScreen::resolveOne(data::ConflictRow row, ConflictResolution resolution) {
  QPointer<PairingDetailScreen> self(this);
  if (resolution == ConflictResolution::keepTheirs) {
    if (!hooks_.confirmDelete) co_return;
    const auto& l = localizationsOf(this);
    auto asked =
        hooks_.confirmDelete(this, qs(l.deleteConflictCopyTitle()), qs(l.deleteConflictCopyBody(row.conflictRelPath)),
                             qs(l.deleteConflictCopyAction()));
    const bool yes = co_await std::move(asked);
    if (!yes || !self) co_return;
  }
  auto resolving = self->resolveConflict(std::move(row), resolution);
  co_await std::move(resolving);
}

QCoro::Task<> PairingDetailScreen::resolveConflict(data::ConflictRow row, ConflictResolution resolution) {
  auto r = takeHold();
  QPointer<PairingDetailScreen> self(this);
  // A run or preview of the pairing is under way: refused like a second run,
  // and told, since a preview leaves the buttons enabled.
  if (r->controller->busy()) {
    r->message(qs(r->l10n->resolutionWaitsForRunMessage()));
    co_return;
  }
  r->underWay->begin(r->pairingId);
  resolving_.insert(row.id);
  scheduleRedraw();
  std::exception_ptr failure;
  Outcome outcome = Outcome::done;
  try {
    auto task = runSingle(r, row, resolution);
    outcome = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  r->underWay->end(r->pairingId);
  if (outcome == Outcome::noSpec) r->message(qs(r->l10n->accountCredentialsMissing()));
  if (failure) r->failed(failure);
  if (self) {
    self->resolving_.erase(row.id);
    self->scheduleRedraw();
  }
}

QCoro::Task<> PairingDetailScreen::applyChoices() {
  auto r = takeHold();
  QPointer<PairingDetailScreen> self(this);
  if (applying_) co_return;
  if (r->controller->busy()) {
    r->message(qs(r->l10n->resolutionWaitsForRunMessage()));
    co_return;
  }
  auto rows = r->db->listOpenConflicts(r->pairingId);
  r->underWay->begin(r->pairingId);
  applying_ = true;
  failures_.clear();
  scheduleRedraw();
  std::exception_ptr failure;
  BatchOutcome outcome;
  try {
    auto task = runBatch(r, liveChoices(self, choices_), std::move(rows));
    outcome = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  r->underWay->end(r->pairingId);
  if (outcome.noSpec) r->message(qs(r->l10n->accountCredentialsMissing()));
  if (failure) r->failed(failure);
  if (self) {
    if (!failure && !outcome.noSpec) {
      for (const auto& [id, resolution] : outcome.result.resolved) self->choices_.erase(id);
      self->failures_.clear();
      for (const auto& [path, text] : outcome.result.failures) self->failures_.emplace_back(path, text);
    }
    self->applying_ = false;
    self->scheduleRedraw();
  }
}

}  // namespace tw::ui
