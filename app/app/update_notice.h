#pragma once
// The automatic update check of the running application, once per
// interface root: after the root's first frame it asks for the running
// version, runs an automatic (not forced) check and, when a newer release
// came back and the root is still shown, offers it in a sheet with
// "Later", "What's new" (opens the release notes and keeps the sheet) and
// "Download" (closes it, then opens the installer's address). Every failure
// ends the check silently; it never runs again while the notice exists.
//
// Threading: event loop only.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/services/update_service/release_manifest.h"
#include "app/state/container.h"

namespace tw::ui {

class UpdateNotice : public QObject {
  Q_OBJECT
 public:
  enum class Stage { waitingForFrame, checking, showing, done };

  // Watches `root` (which owns the notice) for its first frame.
  UpdateNotice(app::Container& container, QWidget* root);

  Stage stage() const { return stage_; }

 signals:
  // The check has ended, with or without a sheet.
  void finished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCoro::Task<> check();
  void setStage(Stage stage);

  app::Container& container_;
  QPointer<QWidget> root_;
  Stage stage_ = Stage::waitingForFrame;
};

// The sheet offering `release` over `context`; completes when it closed.
QCoro::Task<> showUpdateSheet(QWidget* context, app::ReleaseInfo release);

}  // namespace tw::ui
