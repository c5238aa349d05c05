// The resolutions of the conflict review: one conflict or every chosen
// one, each a resolution session of the conflict resolver service; the page
// keeps its own state of what is under way and shows the outcome.
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>
#include <cmath>
#include <filesystem>

#include <qcoro/qcorofuture.h>

#include "app/l10n/localized_sync_error.h"
#include "app/services/conflict_resolver/conflict_resolution_session.h"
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

namespace tw::ui {

using namespace pairing_detail;
using app::ConflictResolution;

namespace {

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

}  // namespace

// Where the messages of a resolution go, taken when it starts, so they still
// appear over the window once the page has closed.
struct PairingDetailScreen::ResolutionMessages {
  std::optional<l10n::AppLocalizations> l10n;
  QPointer<QWidget> host;
  std::function<void(QWidget*, QString)> show;

  void message(const QString& text) const {
    if (!host) return;
    if (show)
      show(host, text);
    else
      showTransientMessage(host, text);
  }
  void refused() const { message(qs(l10n->resolutionWaitsForRunMessage())); }
  // The outcome's message, if it has one.
  void tell(const app::ConflictResolutionOutcome& outcome) const {
    using Kind = app::ConflictResolutionOutcome::Kind;
    if (outcome.kind == Kind::refused) refused();
    if (outcome.kind == Kind::noSpec) message(qs(l10n->accountCredentialsMissing()));
    if (outcome.kind == Kind::failed) message(qs(l10n::localizedSyncError(*l10n, outcome.failure)));
    // Rows left because a version moved on keep their choices.
    if (outcome.kind == Kind::done && !outcome.result.changed.empty())
      message(qs(l10n->conflictsLeftChanged(static_cast<int64_t>(outcome.result.changed.size()))));
  }
};

std::shared_ptr<app::ConflictResolutionSession> PairingDetailScreen::startSession(ResolutionMessages& messages) {
  // The folder of the pairing the page was opened with.
  auto session = std::make_shared<app::ConflictResolutionSession>(container_, pairing_.id, pairing_.localPath,
                                                                  hooks_.buildProvider);
  messages.l10n.emplace(localizationsOf(this));
  messages.host = window();
  messages.show = hooks_.showMessage;
  return session;
}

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
  ResolutionMessages messages;
  auto session = startSession(messages);
  QPointer<PairingDetailScreen> self(this);
  // A run or preview of the pairing is under way: refused like a second run,
  // and told, since a preview leaves the buttons enabled.
  if (session->refused()) {
    messages.refused();
    co_return;
  }
  resolving_.insert(row.id);
  scheduleRedraw();
  const int64_t id = row.id;
  auto task = session->resolve(std::move(row), resolution);
  const app::ConflictResolutionOutcome outcome = co_await std::move(task);
  messages.tell(outcome);
  if (self) {
    self->resolving_.erase(id);
    self->scheduleRedraw();
  }
}

QCoro::Task<> PairingDetailScreen::applyChoices() {
  ResolutionMessages messages;
  auto session = startSession(messages);
  QPointer<PairingDetailScreen> self(this);
  if (applying_) co_return;
  if (session->refused()) {
    messages.refused();
    co_return;
  }
  applying_ = true;
  failures_.clear();
  scheduleRedraw();
  // The rows with the versions the resolver checks, read off the loop: the
  // page lists thousands without them. The choices as they are now, should
  // the page close meanwhile.
  auto held = choices_;
  QFuture<std::vector<data::ConflictRow>> reading =
      QtConcurrent::run([session] { return session->openConflicts(); });
  std::vector<data::ConflictRow> rows;
  try {
    rows = co_await reading;
  } catch (...) {
    if (self) {
      self->applying_ = false;
      self->scheduleRedraw();
    }
    throw;
  }
  auto task = session->resolveAll(liveChoices(self, std::move(held)), std::move(rows));
  const app::ConflictResolutionOutcome outcome = co_await std::move(task);
  messages.tell(outcome);
  if (self) {
    if (outcome.kind == app::ConflictResolutionOutcome::Kind::done) {
      for (const auto& [id, resolution] : outcome.result.resolved) self->choices_.erase(id);
      self->failures_.clear();
      for (const auto& [path, text] : outcome.result.failures) self->failures_.emplace_back(path, text);
    }
    self->applying_ = false;
    self->scheduleRedraw();
  }
}

}  // namespace tw::ui
