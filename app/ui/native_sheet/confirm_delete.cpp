/*
 * Asks for confirmation in a native sheet and gives the answer to the awaiting caller as a plain
 * bool. confirmBuilder describes the content, confirmOptions how the sheet behaves, and
 * confirmDelete awaits the result of both.
 */
#include "app/ui/native_sheet/confirm_delete.h"

#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/theme/localizations_scope.h"

namespace tw::ui {
namespace {

NativeSheet::Builder confirmBuilder(const QString& title, const QString& body, const QString& actionLabel,
                                    const QString& cancelLabel) {
  // The strings are captured by copy, so the builder does not depend on the caller's references.
  // The tap handlers hold only a reference to the sheet that shows them and must not outlive it.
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

}  // namespace

QCoro::Task<bool> confirmDelete(QWidget* context, QString title, QString body, QString actionLabel) {
  const auto builder = confirmBuilder(title, body, actionLabel, qs(localizationsOf(context).cancelAction()));
  const std::optional<bool> answer = co_await showNativeSheet<bool>(context, builder, confirmOptions());
  // The optional is empty when the sheet closed without an answer, and an empty optional never
  // equals true. Dismissing therefore counts as cancelling.
  co_return answer == true;
}

}  // namespace tw::ui
