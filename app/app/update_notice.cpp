/*
 * Turns the first paint of a widget into a single release check and, if that finds something, a
 * sheet. The event filter queues the check() coroutine, which awaits the running version, then the
 * service, and hands a found release to showUpdateSheet(); updateSheet() prepares the content for
 * it. setStage() moves stage_ forward and announces the end. The notice can be destroyed during a
 * wait, so check() tests its guarded pointer before it touches a member again.
 */
#include "app/app/update_notice.h"

#include <QEvent>
#include <variant>

#include "app/services/update_service/update_service_provider.h"
#include "app/state/derived_values.h"
#include "app/ui/design_kit/external_link.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/home_screen/home_sync_actions.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/text_style.h"

namespace tw::ui {
namespace {

// Opening a link is fire-and-forget: a refused link is not reported here.
QCoro::Task<> openLink(QString link) {
  co_await openExternalLink(std::move(link));
}

// The sheet's content; built outside any coroutine frame.
NativeSheet::Builder updateSheet(const app::ReleaseInfo& release, const l10n::AppLocalizations& l) {
  const QString title = qs(l.updateAvailableTitle());
  const QString body = qs(l.updateReady(release.version.toString()));
  const QString later = qs(l.laterAction());
  const QString whatsNew = qs(l.whatsNewAction());
  const QString download = qs(l.downloadAction());
  const QString notes = QString::fromStdString(release.notesUrl);
  // Captures copies of the texts, because `release` and `l` are references that need not outlive
  // this call, while the builder runs later.
  return [=](NativeSheet& sheet) -> QWidget* {
    auto* intro = new TextBlock(body, [](const NativeColors& c) { return proseStyle(c, 13); });
    intro->setObjectName(QStringLiteral("updateReady"));
    return new SheetScaffold({.title = title,
                              .intro = intro,
                              .actions = {{.label = later,
                                           .onTap = [&sheet] { sheet.pop(); },
                                           .style = SheetActionStyle::text,
                                           .key = "laterAction"},
                                          {.label = whatsNew,
                                           .onTap = [notes] { launch(openLink(notes)); },
                                           .style = SheetActionStyle::text,
                                           .key = "whatsNewAction"},
                                          {.label = download,
                                           .onTap = [&sheet] { sheet.pop(true); },
                                           .style = SheetActionStyle::text,
                                           .key = "downloadAction"}}});
  };
}

}  // namespace

UpdateNotice::UpdateNotice(app::Container& container, QWidget* root)
    : QObject(root), container_(container), root_(root) {
  setObjectName(QStringLiteral("updateNotice"));
  root->installEventFilter(this);
}

bool UpdateNotice::eventFilter(QObject* watched, QEvent* event) {
  if (watched == root_ && event->type() == QEvent::Paint && stage_ == Stage::waitingForFrame) {
    // Leaving waitingForFrame before anything is queued keeps a further paint from starting a
    // second check.
    setStage(Stage::checking);
    root_->removeEventFilter(this);
    // Queued from the paint, so it runs once the frame is out.
    QMetaObject::invokeMethod(this, [this] { launch(check()); }, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

void UpdateNotice::setStage(Stage stage) {
  stage_ = stage;
  // stage_ is already set here, so a slot that reads stage() sees done.
  if (stage == Stage::done) emit finished();
}

QCoro::Task<> UpdateNotice::check() {
  QPointer<UpdateNotice> self(this);
  try {
    // Both providers are read before the first wait, so container_ is not needed after it; the
    // shared pointer keeps the service alive in the coroutine frame.
    const app::AppVersionFn version = container_.read(app::appVersionProvider);
    const std::shared_ptr<app::UpdateService> service = container_.read(app::updateServiceProvider);
    const std::string running = co_await version();
    if (!self) co_return;
    const std::optional<app::ReleaseInfo> release = co_await service->check(running, false);
    if (!self) co_return;
    if (release && self->root_ && self->root_->isVisible()) {
      self->setStage(Stage::showing);
      co_await showUpdateSheet(self->root_, *release);
    }
  } catch (...) {
    // Version, check and sheet failures end the check without a word.
  }
  // The sheet may have outlived the notice, hence one more test. Failures and a missing release
  // arrive here too.
  if (self) self->setStage(Stage::done);
}

// Takes the release by value: downloadUrl is read after the sheet has closed, when a caller's
// object could be gone.
QCoro::Task<> showUpdateSheet(QWidget* context, app::ReleaseInfo release) {
  const auto builder = updateSheet(release, localizationsOf(context));
  const std::optional<bool> download =
      co_await showNativeSheet<bool>(context, builder, {.dismissible = true, .scrimHeight = 240});
  // An empty result, as from a dismissed sheet, does not equal true, so nothing is opened.
  if (download == true) co_await openExternalLink(QString::fromStdString(release.downloadUrl));
}

}  // namespace tw::ui
