#pragma once
// The platform's directory chooser behind an interface of ours: the native
// dialog in the application, a scripted answer in tests.

#include <qcoro/qcorotask.h>
#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace tw::ui {

class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // One directory, or none when the chooser was cancelled.
  virtual QCoro::Task<std::optional<QString>> chooseDirectory(QWidget* context) = 0;
};

// QFileDialog in directory mode, with no title and no start directory,
// opened window-modal without blocking the event loop.
class NativeFolderChooser : public FolderChooser {
 public:
  QCoro::Task<std::optional<QString>> chooseDirectory(QWidget* context) override;
};

// The chooser in force (a NativeFolderChooser unless one was installed).
FolderChooser& folderChooser();
// Installs `chooser` (none: the native one again); answers the previous one.
std::shared_ptr<FolderChooser> installFolderChooser(std::shared_ptr<FolderChooser> chooser);

}  // namespace tw::ui
