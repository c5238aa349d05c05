// The tarnwicker executable: start-up only.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <qcoro/qcorotask.h>

#include "app/app/quit_signals.h"
#include "app/app/single_instance.h"
#include "app/app/startup.h"

#ifndef TW_APP_VERSION
#define TW_APP_VERSION ""
#endif

namespace {

// Runs the steps after the launch screen; a failure is told to the user and
// ends the application with exit code 1.
QCoro::Task<> startUp(tw::ui::Startup& startup, int& exitCode) {
  try {
    co_await startup.launchScreenDrawn();
    startup.openState();
    co_await startup.startInterface();
  } catch (const tw::ui::StartupFailure& failure) {
    exitCode = 1;
    tw::ui::reportStartupFailure(failure);
    QCoreApplication::exit(exitCode);
  } catch (const std::exception& e) {
    exitCode = 1;
    tw::ui::reportStartupFailure(tw::ui::StartupFailure(std::string("Tarnwicker could not start: ") + e.what()));
    QCoreApplication::exit(exitCode);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarnwicker"));
  QApplication::setApplicationVersion(QStringLiteral(TW_APP_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("tarnwicker"));
  // The application lives on in the tray when its window is closed; only
  // the desktop shell ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  tw::ui::quitOnTerminationSignals();

  // A second start shows the running one's window and ends at once, before
  // it has shown anything or opened a database. One that cannot tell
  // whether another runs says so and ends too.
  tw::ui::SingleInstance instance(tw::ui::Startup::dataFolder({}));
  switch (instance.claim()) {
    case tw::ui::SingleInstance::Claim::first:
      break;
    case tw::ui::SingleInstance::Claim::another:
      return 0;
    case tw::ui::SingleInstance::Claim::unknown:
      tw::ui::reportStartupFailure(tw::ui::StartupFailure(instance.refusal().toStdString()));
      return 1;
  }

  int exitCode = 0;
  auto startup = std::make_unique<tw::ui::Startup>();
  instance.setOnShowRequested([&startup] {
    if (startup) startup->bringToFront();
  });
  startup->showLaunchScreen();
  // Started once the loop runs, so the launch screen is drawn first.
  QMetaObject::invokeMethod(
      &app, [&] { startUp(*startup, exitCode); }, Qt::QueuedConnection);
  int code = QApplication::exec();
  if (exitCode != 0) code = exitCode;
  // A run under way gets a few seconds to stop cleanly; the worker closes
  // its own index store and provider.
  const bool stopped = tw::ui::stopSyncWorkers(std::chrono::seconds(3));
  startup.reset();
  if (!stopped) {
    std::fprintf(stderr, "Tarnwicker: a sync run did not stop in time; quitting anyway.\n");
    std::fflush(stderr);
    // No static destructor may run under a worker that is still going.
    std::_Exit(code);
  }
  return code;
}
