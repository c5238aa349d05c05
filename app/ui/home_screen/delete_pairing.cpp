/*
 * Removes a pairing once the user has agreed in the confirmation sheet; a refusal leaves the
 * container untouched, and a removal that throws becomes a message strip on the window.
 */
#include "app/ui/home_screen/delete_pairing.h"

#include <QPointer>

#include "app/state/pairings_notifier.h"
#include "app/ui/design_kit/transient_message.h"
#include "app/ui/native_sheet/confirm_delete.h"
#include "app/ui/theme/localizations_scope.h"

namespace tw::ui {

QCoro::Task<> deletePairing(QWidget* context, app::Container& container, data::Pairing pairing) {
  // The texts are taken before anything can take the screen away.
  const l10n::AppLocalizations l = localizationsOf(context);
  const QString failed = qs(l.deletePairingError());
  // Turns null if the window is destroyed during one of the awaits, in which case the failure is
  // not shown.
  QPointer<QWidget> window = context->window();
  if (!co_await confirmDelete(context, qs(l.deletePairingTitle(pairing.name)), qs(l.deletePairingBody()),
                              qs(l.deletePairingAction())))
    co_return;
  bool ok = true;
  try {
    auto pairings = container.notifierHandle(app::pairingsProvider);
    co_await pairings->remove(pairing.id);
  } catch (...) {
    ok = false;
  }
  if (!ok && window) showTransientMessage(window, failed);
}

}  // namespace tw::ui
