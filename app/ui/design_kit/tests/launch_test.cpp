// launch: a task nobody awaits runs to its end, and its failure is written
// to the log with the error's text instead of being dropped.
#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <stdexcept>

#include "app/state/tests/support/qt_wait.h"
#include "app/ui/design_kit/launch.h"
#include "app/ui/tests/support/ui_test_support.h"

namespace tw::ui {
namespace {

// Both coroutines suspend on a 1 ms timer, so they finish from the event loop after launch has
// returned. Qt's message handler is a plain function without context, which is why record reaches
// the current LogCapture through this pointer; one capture at a time can be live.
QStringList* logged = nullptr;

void record(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (logged && type == QtWarningMsg) logged->append(message);
}

struct LogCapture {
  QStringList lines;
  QtMessageHandler previous;
  // The handler is installed before the pointer is set; record's null check covers a message in
  // between.
  LogCapture() : previous(qInstallMessageHandler(record)) { logged = &lines; }
  ~LogCapture() {
    logged = nullptr;
    qInstallMessageHandler(previous);
  }
};

QCoro::Task<> failLater(bool* reached) {
  QTimer timer;
  timer.start(1);
  co_await timer;
  *reached = true;
  throw std::runtime_error("The remote folder is gone");
}

QCoro::Task<bool> answerLater(bool* done) {
  QTimer timer;
  timer.start(1);
  co_await timer;
  *done = true;
  co_return true;
}

TEST(Launch, AFailureIsLoggedWithItsTextAndGoesNoFurther) {
  testing::prepareUi();
  LogCapture capture;
  bool reached = false;
  launch(failLater(&reached));
  // The flag is set before the throw, so it alone would not show that the warning has arrived.
  TW_WAIT(reached && !capture.lines.isEmpty());
  ASSERT_EQ(capture.lines.size(), 1);
  EXPECT_TRUE(capture.lines.front().contains(QStringLiteral("The remote folder is gone")))
      << capture.lines.front().toStdString();
}

TEST(Launch, ATaskWithAnAnswerNobodyReadsRunsToItsEnd) {
  testing::prepareUi();
  LogCapture capture;
  bool done = false;
  launch(answerLater(&done));
  TW_WAIT(done);
  // One more turn gives a late warning the chance to show up.
  QCoreApplication::processEvents();
  EXPECT_TRUE(capture.lines.isEmpty());
}

}  // namespace
}  // namespace tw::ui
