/*
 * SIGTERM and SIGINT become an orderly quit: the handler only writes one byte to a socket pair,
 * and a notifier on the other end, running in the event loop, reads it and calls quit.
 */
#include "app/app/quit_signals.h"

#include <QCoreApplication>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#endif

namespace tw::ui {

#ifdef Q_OS_UNIX
namespace {

int gSignalPipe[2] = {-1, -1};
volatile std::sig_atomic_t gSignalled = 0;

// Only async-signal-safe calls here: the event loop does the rest.
void onSignal(int signal) {
  // The exit status is 128 plus the signal number, so 143 for SIGTERM (15). _Exit runs no
  // destructors or atexit handlers, which could deadlock inside a signal handler.
  if (gSignalled != 0) std::_Exit(128 + signal);
  gSignalled = 1;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

}  // namespace

void quitOnTerminationSignals() {
  // The descriptor doubles as the mark of an earlier call, so a repeated call installs no second
  // notifier.
  if (gSignalPipe[0] != -1) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &byte, 1);
    notifier->setEnabled(false);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}
#else
void quitOnTerminationSignals() {}
#endif

}  // namespace tw::ui
