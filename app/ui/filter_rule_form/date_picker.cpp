/*
 * Supplies the date picker that forms ask for a day. A caller gets the picker in force from a
 * process-wide holder, falling back to a built-in one, and awaits its answer. The built-in picker
 * shows a calendar in a modal sheet, whose controls close the sheet either with a date or with
 * nothing, and that becomes the awaited result.
 */
#include "app/ui/filter_rule_form/date_picker.h"

#include <QCalendarWidget>

#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/theme/localizations_scope.h"

namespace tw::ui {
namespace {

// Returns a reference so that installing can assign through it; null means that the fallback
// applies.
std::shared_ptr<DatePicker>& installed() {
  static std::shared_ptr<DatePicker> picker;
  return picker;
}

// The builder copies its arguments, since it may run after this function has returned. The sheet
// is captured by reference and must outlive the controls built here.
NativeSheet::Builder calendarSheet(QString title, QString cancel, QString choose, QDate initial, QDate first,
                                   QDate last) {
  return [=](NativeSheet& sheet) {
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName("date-calendar");
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(initial);
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // Activating a day, for example by double-clicking it, answers at once without the choose
    // button.
    QObject::connect(calendar, &QCalendarWidget::activated, calendar, [&sheet](QDate d) { sheet.pop(d); });
    return new SheetScaffold({.title = title,
                              .children = {new SheetSection(std::nullopt, {calendar})},
                              .actions = {{.label = cancel, .onTap = [&sheet] { sheet.pop(); }, .key = "date-cancel"},
                                          {.label = choose,
                                           .onTap = [&sheet, calendar] { sheet.pop(calendar->selectedDate()); },
                                           .style = SheetActionStyle::filled,
                                           .key = "date-choose",
                                           .weight = 1.4}}});
  };
}

}  // namespace

QCoro::Task<std::optional<QDate>> SheetDatePicker::pickDate(QWidget* context, QString title, QDate initial, QDate first,
                                                            QDate last) {
  const auto& l = localizationsOf(context);
  return showNativeSheet<QDate>(
      context, calendarSheet(std::move(title), qs(l.cancelAction()), qs(l.chooseAction()), initial, first, last),
      {.scrimHeight = 158});
}

// The reference carries no ownership: an installed picker must stay owned for as long as a caller
// uses it.
DatePicker& datePicker() {
  static SheetDatePicker fallback;
  return installed() ? *installed() : fallback;
}

// Keep the returned pointer and pass it back to restore the earlier state; null restores the
// fallback.
std::shared_ptr<DatePicker> installDatePicker(std::shared_ptr<DatePicker> picker) {
  auto previous = installed();
  installed() = std::move(picker);
  return previous;
}

}  // namespace tw::ui
