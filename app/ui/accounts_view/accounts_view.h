#pragma once
// The accounts section of the home screen: every storage account with its
// kind, label, where it points and how many pairings use it; add, edit and
// delete. A table on the desktop, a list of rows on compact windows.
// Credentials never appear here.

#include <qcoro/qcorotask.h>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/data/models.h"
#include "app/state/container.h"

class QScrollArea;

namespace tw::ui {

class RebuildHost;

class AccountsView : public QWidget {
  Q_OBJECT
 public:
  // Follows the account and pairing lists of `container`, which must
  // outlive the view.
  AccountsView(app::Container& container, QWidget* parent = nullptr);

  // Where refusals are reported; by default a transient message at the
  // bottom of the window. The home screen passes its own.
  using MessageSink = std::function<void(const QString&)>;
  void setMessageSink(MessageSink sink) { messages_ = std::move(sink); }

  // Asks to confirm, then removes the account and its credentials. An
  // account in use is refused with a message naming how many pairings use
  // it; any other failure is raised from the task.
  QCoro::Task<> deleteAccount(data::Account account);

  // The scroll view of the list or table (none while the list is empty).
  QScrollArea* scrollView() const { return scroll_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  QWidget* buildContent(bool compact);
  void addAccount();
  void editAccount(const data::Account& account);
  void report(const QString& message);

  app::Container& container_;
  MessageSink messages_;
  QScrollArea* scroll_ = nullptr;
  RebuildHost* host_ = nullptr;
  int builtCompact_ = -1;
};

// The destructive confirmation: true only when the destructive action was
// chosen.
QCoro::Task<bool> confirmAccountDelete(QWidget* context, QString title, QString body, QString action);

}  // namespace tw::ui
