#pragma once
// The pages the compact settings list opens instead of editing in place:
// the theme picker, the language picker and the one-line text editor (the
// device name); and the licence page of both layouts. Each is pushed as a
// full page (pushPage) and hands its one result to `onDone` as it closes;
// leaving by the back chevron hands nothing.
//
// Threading: event loop only.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/data/models.h"
#include "app/l10n/app_localizations.h"

class QLineEdit;
class QScrollArea;

namespace tw::ui {

// The pages are built before they are pushed, so they take the catalogue of
// the screen that opens them.
//
// The shared frame: canvas background, the top inset, the header with the
// title at 32 and a back chevron that closes the page, a gap of 24, then the
// page's body.
class SettingsPage : public QWidget {
  Q_OBJECT
 public:
  SettingsPage(const QString& title, QWidget* parent = nullptr);
  // Closes the page (pops it from its stack, or closes its window).
  void leave();

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Where the body goes.
  QWidget* body() const { return body_; }

 private:
  QWidget* body_;
};

class ThemePickerScreen : public SettingsPage {
  Q_OBJECT
 public:
  using Done = std::function<void(data::AppThemeMode)>;
  ThemePickerScreen(data::AppThemeMode current, const l10n::AppLocalizations& l, Done onDone,
                    QWidget* parent = nullptr);
};

class LocalePickerScreen : public SettingsPage {
  Q_OBJECT
 public:
  using Done = std::function<void(data::AppLocale)>;
  LocalePickerScreen(data::AppLocale current, const l10n::AppLocalizations& l, Done onDone, QWidget* parent = nullptr);
};

class TextEditScreen : public SettingsPage {
  Q_OBJECT
 public:
  using Done = std::function<void(const QString&)>;
  TextEditScreen(const QString& title, const QString& initialText, const QString& help, const QString& saveLabel,
                 Done onDone, QWidget* parent = nullptr);
  // Closes the page with the field's text, trimmed at both ends.
  void submit();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* field_;
  Done onDone_;
  bool done_ = false;
};

// The libraries and fonts the application ships, each with its licence's
// name and copyright; a tap on one opens the full texts of its licence.
class LicensesPage : public SettingsPage {
  Q_OBJECT
 public:
  explicit LicensesPage(const l10n::AppLocalizations& l, QWidget* parent = nullptr);
};

// One library's licence in full: its notice and the licence texts it is
// under, in the resources ("license-text"); titled by the library's name.
class LicenseTextPage : public SettingsPage {
  Q_OBJECT
 public:
  LicenseTextPage(const QString& name, const QString& text, QWidget* parent = nullptr);
};

// The whole text of one shipped part's licence, as LicenseTextPage shows it:
// its resources in order, separated by a blank line; empty for an unknown
// name. The names are those of the licence page's rows ("Qt", "SQLite", ...).
QString licenseTextOf(const QString& name);
// The names of the shipped parts, in the page's order.
QStringList licensedParts();

// A language's label in the settings: its own name, "System" for system.
QString localeLabel(data::AppLocale locale, const l10n::AppLocalizations& l);
QString themeModeLabel(data::AppThemeMode mode, const l10n::AppLocalizations& l);

}  // namespace tw::ui
