/*
 * Asks before something is deleted and, for a pairing, carries the removal out. deletePairing
 * awaits confirmDelete, whose sheet pops false or true, and goes on to the notifier's remove only
 * after true. A removal that throws ends in a message strip at the foot of the window, which
 * deletes itself after a while. Widgets can disappear while the coroutines are suspended, so the
 * texts and a guarded window pointer are taken before the first co_await.
 */
#include "app/ui/home_screen/confirm_delete.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "app/state/pairings_notifier.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/theme/localizations_scope.h"

namespace tw::ui {
namespace {

constexpr int kMessageMs = 4000;

NativeSheet::Builder confirmBuilder(const QString& title, const QString& body, const QString& actionLabel,
                                    const QString& cancelLabel) {
  // The strings are captured by value because the builder runs after this function has returned.
  // The taps hold the sheet by reference and so rely on it outliving its buttons.
  return [=](NativeSheet& sheet) -> QWidget* {
    auto* intro = new TextBlock(body, [](const NativeColors& c) { return proseStyle(c, 13); });
    return new SheetScaffold({.title = title,
                              .intro = intro,
                              .actions = {{.label = cancelLabel,
                                           .onTap = [&sheet] { sheet.pop(false); },
                                           .style = SheetActionStyle::outlined,
                                           .key = "cancelAction",
                                           .weight = 1},
                                          {.label = actionLabel,
                                           .onTap = [&sheet] { sheet.pop(true); },
                                           .style = SheetActionStyle::danger,
                                           .key = "confirmDeleteAction",
                                           .weight = 1}},
                              .stackActions = true});
  };
}

SheetOptions confirmOptions() {
  return {.dismissible = true, .scrimHeight = 240};
}

// The message strip; one per window.
class TransientMessage : public QWidget {
 public:
  TransientMessage(QWidget* window, QString text) : QWidget(window), text_(std::move(text)) {
    setObjectName("transientMessage");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    place();
    // A child widget does not follow its parent's size by itself, so the strip watches the
    // window's resize events.
    window->installEventFilter(this);
    // With the strip as the timer's context, the call is dropped if the strip is deleted earlier.
    QTimer::singleShot(kMessageMs, this, &QObject::deleteLater);
  }
  QString text() const { return text_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) place();
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const auto& c = NativeColors::of(this);
    p.fillRect(rect(), c.ink);
    const TextStyle style = plainStyle(13, c.canvas, 500);
    drawText(p, QRectF(16, (height() - style.lineBox()) / 2, width() - 32, height()), text_, style, {.wrap = false});
  }

 private:
  void place() {
    QWidget* w = parentWidget();
    // Leaves 12 pixels at both sides up to a width of 520: a window 400 wide gives 376, one 800
    // wide gives 520 starting at x = 140.
    const int width = std::min(w->width() - 24, 520);
    setGeometry((w->width() - width) / 2, w->height() - 48 - 16, width, 48);
    raise();
  }
  QString text_;
};

}  // namespace

QCoro::Task<bool> confirmDelete(QWidget* context, QString title, QString body, QString actionLabel) {
  const auto builder = confirmBuilder(title, body, actionLabel, qs(localizationsOf(context).cancelAction()));
  const std::optional<bool> answer = co_await showNativeSheet<bool>(context, builder, confirmOptions());
  // An empty answer is not equal to true, so it counts as a refusal just as cancel does.
  co_return answer == true;
}

QCoro::Task<> deletePairing(QWidget* context, app::Container& container, data::Pairing pairing) {
  QPointer<QWidget> screen(context);
  // The texts are taken before anything can take the screen away.
  const l10n::AppLocalizations l = localizationsOf(context);
  const QString failed = qs(l.deletePairingError());
  QPointer<QWidget> window = context->window();
  if (!co_await confirmDelete(context, qs(l.deletePairingTitle(pairing.name)), qs(l.deletePairingBody()),
                              qs(l.deletePairingAction())))
    co_return;
  bool ok = true;
  try {
    auto pairings = container.notifierHandle(app::pairingsProvider);
    co_await pairings->remove(pairing.id);
  } catch (...) {
    // The exception stops here, so the caller's await ends normally even when the removal failed.
    ok = false;
  }
  if (!ok && window) showTransientMessage(window, failed);
}

void showTransientMessage(QWidget* context, const QString& text) {
  QWidget* window = context->window();
  // Finds earlier strips by the object name their constructor sets, so the two names must stay the
  // same.
  for (auto* old : window->findChildren<QWidget*>("transientMessage", Qt::FindDirectChildrenOnly)) old->deleteLater();
  (new TransientMessage(window, text))->show();
}

}  // namespace tw::ui
