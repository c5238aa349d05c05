// The setup file dialogs answer what was chosen in them, and none when
// cancelled, also when the dialog's deferred delete runs before the awaiting
// side resumes (as QTest's waits deliver it).
#include "app/ui/setup_file_dialog/qt_setup_file_api.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

#include "app/ui/tests/support/ui_test_support.h"

namespace tw::ui {
namespace {

struct Answer {
  bool done = false;
  std::optional<std::string> path;
};

QCoro::Task<> await(QCoro::Task<std::optional<std::string>> task, std::shared_ptr<Answer> out) {
  out->path = co_await std::move(task);
  out->done = true;
}

TEST(QtSetupFileApi, AnswersTheChosenFileOrNoneWhenCancelled) {
  testing::prepareUi();
  QTemporaryDir dir;
  const QString file = dir.filePath("carried.json");
  for (const bool saving : {true, false}) {
    for (const bool accept : {true, false}) {
      SCOPED_TRACE(std::string(saving ? "save" : "open") + (accept ? " accepted" : " cancelled"));
      if (!saving) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
      }
      auto window = testing::makeWindow({800, 600});
      QtSetupFileApi api([] { return std::string("Tarnwicker setup"); }, window.get());
      auto answer = std::make_shared<Answer>();
      await(saving ? api.save() : api.open(), answer);
      QFileDialog* dialog = nullptr;
      ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = window->findChild<QFileDialog*>()) != nullptr; }, 5000));
      EXPECT_EQ(dialog->acceptMode(), saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
      if (accept) {
        dialog->selectFile(file);
        // Its own accept, which checks the chosen name as a click on Save or Open does.
        QMetaObject::invokeMethod(dialog, "accept");
      } else {
        dialog->reject();
      }
      ASSERT_TRUE(QTest::qWaitFor([&] { return answer->done; }, 5000)) << "the answer never came";
      if (accept) {
        ASSERT_TRUE(answer->path.has_value());
        EXPECT_EQ(QFileInfo(QString::fromStdString(*answer->path)).fileName(), "carried.json");
      } else {
        EXPECT_FALSE(answer->path.has_value());
      }
      EXPECT_TRUE(QTest::qWaitFor([&] { return window->findChild<QFileDialog*>() == nullptr; }, 5000));
    }
  }
}

}  // namespace
}  // namespace tw::ui
