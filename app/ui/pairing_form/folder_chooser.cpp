#include "app/ui/pairing_form/folder_chooser.h"

#include <qcoro/qcorosignal.h>
#include <QFileDialog>
#include <QPointer>

#include "app/ui/theme/native_colors.h"
#include "app/ui/theme/theme.h"

namespace tw::ui {
namespace {

std::shared_ptr<FolderChooser>& installed() {
  static std::shared_ptr<FolderChooser> chooser;
  return chooser;
}

QFileDialog* openDialog(QWidget* context) {
  QWidget* over = context != nullptr ? context->window() : nullptr;
  auto* dialog = new QFileDialog(over);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setWindowTitle(QString());
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  // A window takes no palette from its parent: without the theme of the
  // window it opens over, its fields would be painted in that theme's
  // colours with the application's text colour on them. Once open, the
  // dialog has made its controls, its path completer among them.
  installTheme(dialog, NativeColors::brightnessOf(over));
  return dialog;
}

}  // namespace

QCoro::Task<std::optional<QString>> NativeFolderChooser::chooseDirectory(QWidget* context) {
  QPointer<QFileDialog> dialog = openDialog(context);
  const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
  std::optional<QString> chosen;
  if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
    chosen = dialog->selectedFiles().first();
  if (dialog) dialog->deleteLater();
  co_return chosen;
}

FolderChooser& folderChooser() {
  static NativeFolderChooser native;
  return installed() ? *installed() : native;
}

std::shared_ptr<FolderChooser> installFolderChooser(std::shared_ptr<FolderChooser> chooser) {
  auto previous = installed();
  installed() = std::move(chooser);
  return previous;
}

}  // namespace tw::ui
