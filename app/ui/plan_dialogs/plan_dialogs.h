#pragma once
// The two sheets that show a sync plan before anything changes: the preview
// of what a run would do, and the delete guard's question when a run would
// delete a large share of one side. The home sync actions open them and act
// on the answer.

#include <qcoro/qcorotask.h>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "engine/src/model/sync_types.h"

namespace tw::ui {

// Operations listed by the preview; the rest is counted in one line.
inline constexpr size_t kPreviewRows = 200;
// Deletions listed by the delete guard.
inline constexpr size_t kAttentionPaths = 6;

// True when the user chose to run, false for the close action, none when
// the sheet was dismissed otherwise (Escape, the scrim).
QCoro::Task<std::optional<bool>> showPreviewDialog(QWidget* context, engine::SyncPlan plan);

// True when the user approved the deletions, false for the keep action,
// none when the sheet went away otherwise. The scrim does not close it.
QCoro::Task<std::optional<bool>> showAttentionDialog(QWidget* context, engine::SyncPlan plan, QString pairingName);

// One planned operation in the preview: a mark, the path, and the size of a
// transfer.
class LedgerRow : public QWidget {
  Q_OBJECT
 public:
  explicit LedgerRow(engine::SyncOp op, QWidget* parent = nullptr);
  const engine::SyncOp& op() const { return op_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  engine::SyncOp op_;
};

// The delete guard's list of paths, as shown: at most six lines prefixed
// with "− ", then "… and N more" (exposed for tests).
std::vector<QString> attentionLines(const engine::SyncPlan& plan, const l10n::AppLocalizations& l10n);

}  // namespace tw::ui
