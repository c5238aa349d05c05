// Launch at sign-in on Windows: a value named after the application under
// the per-user Run key, holding the quoted executable path.
#include <QDir>
#include <QSettings>

#include "app/services/desktop_shell/desktop_platform.h"
#include "core/errors.h"

namespace tw::app {
namespace {

constexpr const char* kRunKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Counts as enabled only while the stored command equals the configured one, so configure has to
// run before the other methods.
class RunKeyAutostart : public LaunchAtStartupService {
 public:
  void configure(const QString& appName, const QString& executablePath) override {
    appName_ = appName;
    // C:/My Apps/t.exe is stored as "C:\My Apps\t.exe", quotes included, so the space does not
    // split the path.
    command_ = QLatin1Char('"') + QDir::toNativeSeparators(executablePath) + QLatin1Char('"');
  }
  QCoro::Task<bool> isEnabled() override {
    QSettings run(QString::fromLatin1(kRunKey), QSettings::NativeFormat);
    // A missing value reads as an empty string, which never equals a command that has at least its
    // two quotes.
    co_return run.value(appName_).toString() == command_;
  }
  QCoro::Task<void> enable() override {
    QSettings run(QString::fromLatin1(kRunKey), QSettings::NativeFormat);
    run.setValue(appName_, command_);
    // setValue may only buffer the change; sync writes it out, so that status can report a
    // failure.
    run.sync();
    if (run.status() != QSettings::NoError) throw FileSystemError("Cannot write registry value", kRunKey);
    co_return;
  }
  QCoro::Task<void> disable() override {
    QSettings run(QString::fromLatin1(kRunKey), QSettings::NativeFormat);
    run.remove(appName_);
    run.sync();
    if (run.status() != QSettings::NoError) throw FileSystemError("Cannot remove registry value", kRunKey);
    co_return;
  }

 private:
  QString appName_;
  QString command_;
};

}  // namespace

std::unique_ptr<LaunchAtStartupService> makePlatformLaunchAtStartupService() {
  return std::make_unique<RunKeyAutostart>();
}

}  // namespace tw::app
