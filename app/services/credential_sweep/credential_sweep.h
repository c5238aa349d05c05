#pragma once
// Removes the credentials that the application database recorded as left
// to remove. Removing an account deletes its row first and its credential
// second, and the row goes together with a record of its id
// (AppDatabase::deleteAccountRecordingCredential; replacing the setup
// records the accounts it drops). When the keyring is locked or absent at
// that moment, or the process ends between the two, the credential stays
// behind with its record. The sweep finds those: once when started, and
// again whenever a keyring may have become usable (the Secret Service
// appears on the bus, or one of its collections changes, e.g. is unlocked).
//
// Only recorded ids are removed, and none that an account has again. An
// entry this database never recorded always stays: the accounts of another
// data folder, of a database moved aside, the update check's
// "commercial.update-check-at", every entry of another service. A record
// goes once its entry is gone; an entry in a locked collection waits (it is
// never removed at the price of asking the user).
//
// Threading: event loop only. Hold it in the shared pointer `create` gives:
// a sweep under way keeps it alive.

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/app_database.h"
#include "app/data/secrets/async_secrets_store.h"
#include "app/services/credential_sweep/secret_service_keys.h"

namespace tw::app {

class CredentialSweep : public QObject, public std::enable_shared_from_this<CredentialSweep> {
  Q_OBJECT
 public:
  // Where the entry under a key of ours stands, or none when the store
  // cannot be asked now.
  using EntryProbe = std::function<QCoro::Task<std::optional<CredentialEntryState>>(std::string key)>;

  struct Parts {
    std::shared_ptr<data::AppDatabase> db;
    std::shared_ptr<data::AsyncSecretsStore> secrets;
    EntryProbe probe;
    // Watched for the Secret Service's arrival and its collections' changes;
    // a disconnected bus watches nothing.
    QDBusConnection bus = QDBusConnection(QString());
  };

  static std::shared_ptr<CredentialSweep> create(Parts parts);
  ~CredentialSweep() override;

  // Starts the first sweep and the watching.
  void start();
  // One sweep (a request while one is under way makes it go round once
  // more); the number of credentials it removed.
  QCoro::Task<int> sweep();

 Q_SIGNALS:
  // After each sweep, with the number removed.
  void swept(int removed);

 private Q_SLOTS:
  void storeMayHaveChanged();

 private:
  explicit CredentialSweep(Parts parts);
  static QCoro::Task<> sweepInBackground(std::shared_ptr<CredentialSweep> self);
  QCoro::Task<int> sweepOnce();

  Parts parts_;
  bool running_ = false;
  bool again_ = false;
  std::unique_ptr<QObject> watcher_;
};

}  // namespace tw::app
