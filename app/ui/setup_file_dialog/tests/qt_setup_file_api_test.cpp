// The setup file dialogs answer what was chosen in them, and none when
// cancelled, also when the dialog's deferred delete runs before the awaiting
// side resumes (as QTest's waits deliver it).
#include "app/ui/setup_file_dialog/qt_setup_file_api.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "app/state/tests/support/scoped_env.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/native_colors.h"
#include "app/ui/theme/theme.h"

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

// The dialogs open in the documents folder, and in the home folder where
// there is none (a folder that does not exist would leave them in whatever
// folder the application was started from).
TEST(QtSetupFileApi, OpensInTheDocumentsFolderOrTheHomeFolderWithoutOne) {
  testing::prepareUi();
  QTemporaryDir home;
  // No user-dirs.dirs under it: the documents folder is the home's "Documents".
  const tw::testing::ScopedEnv homeEnv("HOME", home.path());
  const tw::testing::ScopedEnv configEnv("XDG_CONFIG_HOME", QDir(home.path()).filePath("config"));
  const QString documents = QDir(home.path()).filePath("Documents");
  for (const bool withDocuments : {false, true}) {
    if (withDocuments) {
      ASSERT_TRUE(QDir().mkpath(documents));
    }
    for (const bool saving : {true, false}) {
      SCOPED_TRACE(std::string(saving ? "save" : "open") + (withDocuments ? " with" : " without") + " Documents");
      auto window = testing::makeWindow({800, 600});
      QtSetupFileApi api([] { return std::string("Tarnwicker setup"); }, window.get());
      auto answer = std::make_shared<Answer>();
      await(saving ? api.save() : api.open(), answer);
      QFileDialog* dialog = nullptr;
      ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = window->findChild<QFileDialog*>()) != nullptr; }, 5000));
      EXPECT_EQ(dialog->directory().canonicalPath().toStdString(),
                QDir(withDocuments ? documents : home.path()).canonicalPath().toStdString());
      dialog->reject();
      ASSERT_TRUE(QTest::qWaitFor([&] { return answer->done; }, 5000));
    }
  }
}

// The path completer of the dialog lists its matches in the theme of the
// window the dialog opens over: dark over a dark window, not white.
TEST(QtSetupFileApi, ThePathCompleterTakesTheThemeOfTheWindow) {
  testing::prepareUi();
  QTemporaryDir dir;
  for (const char* name : {"carried.json", "cargo.json"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(testing::brightnessName(brightness).toStdString());
    auto window = testing::makeWindow({800, 600}, brightness);
    QtSetupFileApi api([] { return std::string("Tarnwicker setup"); }, window.get());
    auto answer = std::make_shared<Answer>();
    await(api.open(), answer);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = window->findChild<QFileDialog*>()) != nullptr; }, 5000));
    dialog->setDirectory(dir.path());
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    QCompleter* completer = edit->completer();
    ASSERT_NE(completer, nullptr);
    edit->setFocus();
    QWidget* popup = nullptr;
    // The dialog lists the folder on a thread of its own; the completer
    // shows once it knows the names.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          if (!edit->text().startsWith("car")) QTest::keyClicks(edit, "car");
          if (completer->popup()->isVisible()) popup = completer->popup();
          if (popup == nullptr && completer->completionCount() > 0) completer->complete();
          return popup != nullptr && popup->isVisible();
        },
        10000));
    QApplication::processEvents();
    const QImage shown = popup->grab().toImage();
    const QColor middle = shown.pixelColor(shown.width() - 6, shown.height() - 4);
    EXPECT_EQ(NativeColors::brightnessOf(popup), brightness);
    EXPECT_EQ(popup->palette().color(QPalette::Base), themeFor(brightness).palette.color(QPalette::Base));
    // Its background reads as the theme's: dark under the dark theme.
    EXPECT_EQ(middle.lightness() < 128, brightness == Brightness::dark) << middle.name().toStdString();
    shown.save(testing::screenshotDir("setup_file_dialog")
                   .filePath(QStringLiteral("completer-%1.png").arg(testing::brightnessName(brightness))));
    completer->popup()->hide();
    dialog->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->done; }, 5000));
  }
}

}  // namespace
}  // namespace tw::ui
