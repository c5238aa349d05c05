#pragma once
// The settings section of the home screen: the one settings row (device
// name, theme, language, launch at sign-in, notifications, close to tray)
// and the application-wide actions (forced update check, diagnostics to the
// clipboard, the support page, the licence page, setup file export and
// import, the setup code screen), closed by the build label.
//
// Every change is saved at once through the settings notifier; there is no
// apply step. The interface root watches the settings, so theme and
// language change at once. A two-column form on the desktop (from 640
// wide); on compact windows a list of rows that opens a page of its own for
// theme, language and device name.
//
// Threading: event loop only. The actions may outlive the view: they then
// show nothing, except the export and import messages, which appear over
// the window the action started in.

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <string>

#include "app/data/models.h"
#include "app/state/container.h"

class QLineEdit;
class QScrollArea;

namespace tw::ui {

class RebuildHost;

// Pushes the setup code screen over `from`. The interface root supplies it;
// by default nothing opens.
using SetupCodeScreenOpener = std::function<void(QWidget* from)>;
extern const app::Provider<SetupCodeScreenOpener> setupCodeScreenOpenerProvider;

// The maker's support page.
const QUrl& supportUrl();

class SettingsView : public QWidget {
  Q_OBJECT
 public:
  // Follows the settings of `container`, which must outlive the view.
  SettingsView(app::Container& container, QWidget* parent = nullptr);
  ~SettingsView() override;

  // True while a setup export or import started here runs; both file
  // actions are disabled meanwhile.
  bool busy() const { return busy_; }
  // The scroll view of the layout shown (the compact list is the section's
  // primary scroll view).
  QScrollArea* scrollView() const { return scroll_; }

  // The actions, as the buttons and rows run them.
  QCoro::Task<> checkForUpdates();
  QCoro::Task<> copyDiagnostics();
  QCoro::Task<> exportSetup();
  QCoro::Task<> importSetup();
  void showSetupCode();
  void showLicenses();
  void contactSupport();
  void saveDeviceName();
  // The compact pages; each saves what it hands back.
  void pickTheme(data::AppThemeMode current);
  void pickLocale(data::AppLocale current);
  void renameDevice(const std::string& current);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  // Builds again when the layout or the language in force is not the one
  // the content was built for.
  void rebuildIfStale();
  QWidget* buildDesktop(const data::AppSettings& settings);
  QWidget* buildCompact(const data::AppSettings& settings);
  QWidget* desktopDeviceRow();
  void save(const data::AppSettings::Changes& changes);
  void setBusy(bool busy);

  app::Container& container_;
  bool busy_ = false;
  // The desktop device-name field, kept across rebuilds so it keeps what
  // was typed (and its focus).
  QLineEdit* deviceName_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  RebuildHost* host_ = nullptr;
  int builtCompact_ = -1;
  std::string builtLocale_;
};

}  // namespace tw::ui
