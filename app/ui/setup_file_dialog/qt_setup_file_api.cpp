#include "app/ui/setup_file_dialog/qt_setup_file_api.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

#include "app/ui/theme/native_colors.h"
#include "app/ui/theme/theme.h"

namespace tw::ui {
namespace {

// The documents folder, or the home folder where there is none: the dialog
// ignores a folder that does not exist and would stay in the process's
// working folder, wherever the application was started from.
QString startFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

}  // namespace

QtSetupFileApi::QtSetupFileApi(std::function<std::string()> label, QWidget* parent)
    : label_(std::move(label)), parent_(parent) {}

QCoro::Task<std::optional<std::string>> QtSetupFileApi::open() {
  return choose(false);
}
QCoro::Task<std::optional<std::string>> QtSetupFileApi::save() {
  return choose(true);
}

QCoro::Task<std::optional<std::string>> QtSetupFileApi::choose(bool saving) {
  // Deleted here once its answer is read, not on close: a deferred delete
  // that runs before this coroutine resumes would lose the answer and leave
  // the caller waiting for ever.
  QPointer<QFileDialog> dialog = new QFileDialog(parent_.data());
  dialog->setNameFilter(QString::fromStdString(label_()) + " (*.json)");
  dialog->setDefaultSuffix("json");
  dialog->setDirectory(startFolder());
  if (saving) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(QString::fromUtf8(app::kSuggestedSetupFileName));
  } else {
    dialog->setFileMode(QFileDialog::ExistingFile);
  }
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  // The theme of the window it opens over (a window takes no palette from
  // its parent), for the controls the open dialog has made, its path
  // completer's list among them.
  installTheme(dialog, NativeColors::brightnessOf(parent_.data()));
  const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
  if (!dialog) co_return std::nullopt;
  const QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
  dialog->deleteLater();
  if (chosen.isEmpty()) co_return std::nullopt;
  co_return std::optional<std::string>(chosen.front().toStdString());
}

}  // namespace tw::ui
