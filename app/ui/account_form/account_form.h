#pragma once
// The sheets through which the user connects a storage account and edits
// it later: the provider chooser and the account form, generated from the
// kind's provider descriptor.
//
//   co_await showAccountForm(this, container);           // a new account
//   co_await showAccountForm(this, container, account);  // edit it
//
// Credentials typed into the form go only to the credential store (through
// AccountsNotifier), never into the account's settings. The connection test
// runs on a worker thread; the window keeps answering while it runs.
// Everything else runs on the interface thread.

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/data/models.h"
#include "app/state/container.h"
#include "app/ui/native_sheet/native_sheet.h"

class QVBoxLayout;

namespace tw::ui {

class RebuildHost;

// The provider chooser (S3-compatible, WebDAV, SFTP; GitHub is not
// offered): the chosen kind, or none when it is cancelled or dismissed.
QCoro::Task<std::optional<data::ProviderKind>> chooseProvider(QWidget* context);

// For a new account asks for the kind first (a cancelled chooser opens
// nothing), then opens the account form while `context` is still shown, and
// completes when the form has closed: true when it saved the account. The
// container must outlive the sheet.
QCoro::Task<bool> showAccountForm(QWidget* context, app::Container& container,
                                  std::optional<data::Account> edit = std::nullopt);

// The content of the account form's sheet. Its fields are made again from
// its state whenever a test, a save or a validation changes what it shows,
// so look controls up by their keys ("field-label", "field-<key>",
// "account-form-result", "account-form-test", "account-form-cancel",
// "account-form-save") each time.
class AccountFormSheet : public SheetPart {
  Q_OBJECT
 public:
  AccountFormSheet(NativeSheet& sheet, app::Container& container, data::ProviderKind kind,
                   std::optional<data::Account> edit);
  void applyLayout(bool compact) override;
  int preferredHeight(int width) const override;

  bool testing() const { return testing_; }
  bool saving() const { return saving_; }
  const std::optional<QString>& result() const { return result_; }
  bool resultOk() const { return resultOk_; }
  // True once the form has saved the account.
  bool saved() const { return saved_; }

  // The form's values: trimmed texts, switches as "true" / "false".
  data::StringMap values() const;
  // Every descriptor field whose secret flag equals `secret`, in order,
  // with its form value ("" when none).
  data::StringMap partition(bool secret) const;
  // The kind with the settings and secrets of the form, no remote folder.
  data::ProviderSpec spec() const;

 signals:
  // A test or a save has ended (whether or not the sheet is still open).
  void settled();

 private:
  QCoro::Task<> test();
  QCoro::Task<> save();
  // The Required checks of the label and the fields; true when all pass.
  bool validate();
  // Whether blank secret fields stand for the stored credential: only while
  // an edited account still has the connection it was saved with.
  bool keepsStoredSecrets() const;
  void rebuild();
  QWidget* buildControl(const data::ProviderField& field);
  QWidget* buildTextInput(const data::ProviderField& field);
  void showResult(QString message, bool ok);

  QPointer<NativeSheet> sheet_;
  app::Container& container_;
  data::ProviderKind kind_;
  std::optional<data::Account> edit_;
  const data::ProviderDescriptor& descriptor_;

  QString label_;
  std::map<std::string, QString> textFields_;
  std::map<std::string, bool> switches_;
  // "Required" under an input, by field key ("label" for the label).
  std::map<std::string, QString> errors_;
  std::optional<QString> result_;
  bool resultOk_ = false;
  // The height the result line keeps, the tallest it has been.
  std::shared_ptr<int> tallestResult_ = std::make_shared<int>(0);
  bool testing_ = false;
  bool saving_ = false;
  bool saved_ = false;
  bool compact_ = false;

  RebuildHost* host_ = nullptr;
  SheetScaffold* scaffold_ = nullptr;
};

}  // namespace tw::ui
