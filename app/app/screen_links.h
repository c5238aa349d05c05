#pragma once
// How the screens reach one another: the values start-up supplies to the
// container so that opening a pairing pushes its detail page (with run,
// preview, edit, filters, delete and back wired to the other screens), the
// settings open the setup code screen, and the setup service's file choices
// use the native dialogs.
//
// Threading: event loop only.

#include <QWidget>
#include <vector>

#include "app/data/models.h"
#include "app/state/container.h"
#include "app/ui/pairing_detail_screen/pairing_detail_screen.h"

namespace tw::ui {

// The detail page's actions through the home sync actions, the pairing
// form, the filter manager, the delete confirmation and the window's page
// stack. `page` is the page once it exists.
PairingDetailHooks pairingDetailHooks(app::Container& container, std::shared_ptr<QPointer<QWidget>> page);

// Pushes the pairing's detail page over `context` (on its page stack) and
// returns it.
QWidget* pushPairingDetail(app::Container& container, QWidget* context, const data::Pairing& pairing);

// Opening a pairing pushes its detail page.
app::Override pairingDetailOpenerOverride();
// The setup service's file choices in the native dialogs, parented to
// `window` (which may be none or go away).
app::Override setupFileDialogsOverride(QWidget* window);
// The settings' setup code action pushes the setup code screen.
app::Override setupCodeScreenOpenerOverride();
// All of them, as start-up supplies them.
std::vector<app::Override> screenLinkOverrides(QWidget* window);

}  // namespace tw::ui
