#pragma once
// Removes the credentials of ours that belong to no account. Removing an
// account deletes its row first and its credential second; when the keyring
// is locked or absent at that moment the credential stays behind. The sweep
// finds those: once when started, and again whenever a keyring may have
// become usable (the Secret Service appears on the bus, or one of its
// collections changes, e.g. is unlocked).
//
// Only entries named "account.<id>" whose id no account has are removed;
// every other entry of ours (the update check's "commercial.update-check-at")
// and every entry of another service stays.
//
// Threading: event loop only. Hold it in the shared pointer `create` gives:
// a sweep under way keeps it alive.

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/app_database.h"
#include "app/data/secrets/async_secrets_store.h"

namespace tw::app {

// The account ids of the credential entries among `keys` whose id is not in
// `accountIds`.
std::vector<std::string> orphanCredentialIds(const std::vector<std::string>& keys,
                                             const std::set<std::string>& accountIds);

class CredentialSweep : public QObject, public std::enable_shared_from_this<CredentialSweep> {
  Q_OBJECT
 public:
  // The keys of the store's entries under our service name, or none when
  // the store cannot be asked now.
  using KeyLister = std::function<QCoro::Task<std::optional<std::vector<std::string>>>()>;

  struct Parts {
    std::shared_ptr<data::AppDatabase> db;
    std::shared_ptr<data::AsyncSecretsStore> secrets;
    KeyLister listKeys;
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
