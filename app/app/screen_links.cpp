/*
 * Supplies the container with overrides that let screens open one another without knowing each
 * other's classes. An opener builds the page, hands it callbacks that carry the container, and
 * pushes it on the page stack of the widget it was called from. The callbacks hold the container
 * by reference or pointer, so it must outlive every page and opener made here. A page that has to
 * close itself reaches its own pointer through a shared holder, which is filled only after the
 * page is constructed.
 */
#include "app/app/screen_links.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

#include "app/services/setup_service/setup_service.h"
#include "app/services/sync_coordinator/sync_coordinator_provider.h"
#include "app/ui/design_kit/launch.h"
#include "app/state/clock.h"
#include "app/ui/design_kit/transient_message.h"
#include "app/ui/filter_manager_screen/filter_manager_screen.h"
#include "app/ui/home_screen/delete_pairing.h"
#include "app/ui/home_screen/home_sync_actions.h"
#include "app/ui/home_screen/pairing_texts.h"
#include "app/ui/native_sheet/confirm_delete.h"
#include "app/ui/page_stack/page_stack.h"
#include "app/ui/pairing_form/pairing_form.h"
#include "app/ui/settings_screen/settings_view.h"
#include "app/ui/setup_code_screen/setup_code_screen.h"
#include "app/ui/setup_file_dialog/qt_setup_file_api.h"

namespace tw::ui {
namespace {

void pushFilterManager(app::Container& container, QWidget* from, const std::string& pairingId) {
  // The close callback must be given to the constructor before the page's address is known, so it
  // captures this holder and looks inside only when called.
  auto self = std::make_shared<QPointer<QWidget>>();
  auto* page = new FilterManagerScreen(container, pairingId, [self] { popPage(*self); });
  *self = page;
  pushPage(from, page);
}

// The page is pushed as soon as the opener is called; the returned task ends when that page is
// gone, so a caller can await the visit. The lambda is no coroutine itself and just passes the
// task on.
DetailOpener detailOpener(app::Container& container) {
  return [&container](QWidget* context, data::Pairing pairing) -> QCoro::Task<> {
    return whenPageGone(pushPairingDetail(container, context, pairing));
  };
}

}  // namespace

PairingDetailHooks pairingDetailHooks(app::Container& container, std::shared_ptr<QPointer<QWidget>> page) {
  PairingDetailHooks hooks;
  hooks.runNow = [&container](QWidget* at, const data::Pairing& p) {
    // Started and not awaited, as the hook returns nothing. The delete hooks below return their
    // task instead, so the page can wait for the outcome.
    launch(container.read(homeSyncActionsProvider)->runNow(at, p));
  };
  hooks.previewAndRun = [&container](QWidget* at, const data::Pairing& p) {
    launch(container.read(homeSyncActionsProvider)->previewAndRun(at, p));
  };
  hooks.deletePairing = [&container](QWidget* at, data::Pairing p) {
    return deletePairing(at, container, std::move(p));
  };
  hooks.confirmDelete = [](QWidget* at, QString title, QString body, QString action) {
    return confirmDelete(at, std::move(title), std::move(body), std::move(action));
  };
  hooks.editPairing = [&container](QWidget* at, const data::Pairing& p) {
    launch(showPairingForm(at, container, p.id));
  };
  hooks.openFilters = [&container](QWidget* at, const data::Pairing& p) { pushFilterManager(container, at, p.id); };
  hooks.scheduleText = [&container](const data::Pairing& p, const l10n::AppLocalizations& l) {
    const app::ScheduleRuntimeMap& schedules = container.read(app::scheduleRuntimeProvider);
    const auto it = schedules.find(p.id);
    // A pairing without an entry in the runtime map passes nullopt, so the text function must cope
    // with a schedule that has no runtime state. The time is read from the clock provider on each
    // call, which lets an override set it.
    return desktopScheduleText(p, it != schedules.end() ? std::optional(it->second) : std::nullopt, l,
                               container.read(app::clockProvider).nowMs());
  };
  hooks.listenSchedule = [&container](QObject* context, std::function<void()> onChange) {
    container.read(app::scheduleRuntimeProvider);
    container.listen(app::scheduleRuntimeProvider, context, std::move(onChange));
  };
  hooks.pop = [page] {
    // The QPointer is null before the page exists and after it is destroyed; going back then does
    // nothing.
    if (*page) popPage(*page);
  };
  hooks.showMessage = [](QWidget* at, QString text) { showTransientMessage(at, text); };
  return hooks;
}

QWidget* pushPairingDetail(app::Container& container, QWidget* context, const data::Pairing& pairing) {
  auto self = std::make_shared<QPointer<QWidget>>();
  // The hooks are built while the holder is still empty. The assignment below must stay, or the
  // page's back action would never find its page.
  auto* page = new PairingDetailScreen(container, pairing, pairingDetailHooks(container, self));
  *self = page;
  pushPage(context, page);
  return page;
}

app::Override pairingDetailOpenerOverride() {
  return pairingDetailOpenerProvider.overrideWith([](app::Ref& ref) { return detailOpener(ref.container()); });
}

app::Override setupFileDialogsOverride(QWidget* window) {
  // Guards against a window destroyed before the provider is first built: the dialogs then get a
  // null parent instead of a dangling one. The pointer is resolved at that build, not at each
  // dialog.
  QPointer<QWidget> parent(window);
  return app::setupFileApiProvider.overrideWith([parent](app::Ref& ref) -> std::shared_ptr<app::SetupFileApi> {
    app::Container* container = &ref.container();
    // The label is fetched through a callback whenever it is asked for, not fixed when the object
    // is made.
    return std::make_shared<QtSetupFileApi>([container] { return app::setupFileTypeLabel(*container); }, parent.data());
  });
}

app::Override setupCodeScreenOpenerOverride() {
  return setupCodeScreenOpenerProvider.overrideWith([](app::Ref& ref) -> SetupCodeScreenOpener {
    app::Container* container = &ref.container();
    return [container](QWidget* from) { pushPage(from, new SetupCodeScreen(*container)); };
  });
}

std::vector<app::Override> screenLinkOverrides(QWidget* window) {
  return {pairingDetailOpenerOverride(), setupFileDialogsOverride(window), setupCodeScreenOpenerOverride()};
}

}  // namespace tw::ui
