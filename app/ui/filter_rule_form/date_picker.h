#pragma once
// The date picker behind an interface of ours: a calendar in a sheet in the
// application, a scripted answer in tests.

#include <qcoro/qcorotask.h>
#include <QDate>
#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace tw::ui {

class DatePicker {
 public:
  virtual ~DatePicker() = default;
  // The picked day, or none when the picker was cancelled or dismissed.
  virtual QCoro::Task<std::optional<QDate>> pickDate(QWidget* context, QString title, QDate initial, QDate first,
                                                     QDate last) = 0;
};

// A calendar in the modal sheet with cancel and choose actions; keys
// "date-calendar", "date-cancel", "date-choose".
class SheetDatePicker : public DatePicker {
 public:
  QCoro::Task<std::optional<QDate>> pickDate(QWidget* context, QString title, QDate initial, QDate first,
                                             QDate last) override;
};

// The picker in force (a SheetDatePicker unless one was installed).
DatePicker& datePicker();
// Installs `picker` (none: the default again); answers the previous one.
std::shared_ptr<DatePicker> installDatePicker(std::shared_ptr<DatePicker> picker);

}  // namespace tw::ui
