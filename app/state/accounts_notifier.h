#pragma once
// The shared account list, ordered by label. Each operation writes the
// credential store and the application database first and publishes the
// list read back from the database only when every step has succeeded; a
// failing step ends the operation there and publishes nothing.

#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/models.h"
#include "app/state/container.h"
#include "core/errors.h"

namespace tw::app {

// Refuses to remove an account that pairings still use; `count` (>= 1) is
// the number of those pairings.
class AccountInUse : public StateError {
 public:
  explicit AccountInUse(int count);
  int count() const noexcept { return count_; }

 private:
  int count_;
};

class AccountsNotifier : public StateNotifier<std::vector<data::Account>>,
                         public std::enable_shared_from_this<AccountsNotifier> {
 public:
  // Builds its state from AppDatabase::listAccounts.
  explicit AccountsNotifier(Container& container);

  // Stores the credentials (non-empty values only), inserts the account,
  // then reloads.
  QCoro::Task<> add(data::Account account, data::StringMap secrets);
  // Lays the non-empty values of `secrets` over the stored credentials (the
  // store is not touched when every value is empty, so a blank field keeps
  // its credential), updates the row, reloads, and drops every pairing's
  // provider spec. When the edit changes the connection (another kind,
  // address, user, bucket, ...; see data::connectionChanged), first the
  // index rows of every pairing on the account go, with their runs held off
  // meanwhile, and the stored credential is replaced by the non-empty
  // values alone, or removed when there are none: a credential never
  // follows its account to other storage.
  QCoro::Task<> update(data::Account account, data::StringMap secrets);
  // Fails with AccountInUse while stored pairings use the account (nothing
  // changes); otherwise deletes the row (recording its credential as one to
  // remove, data::AppDatabase::deleteAccountRecordingCredential), then the
  // credentials (clearing the record), reloads and drops every pairing's
  // provider spec. A store that cannot remove the credential now does not
  // fail the removal: the record stays for the credential sweep.
  QCoro::Task<> remove(std::string accountId);
  // Publishes the stored list again and answers it.
  std::vector<data::Account> reload();

 private:
  QCoro::Task<> moveConnection(std::string accountId, data::StringMap given);

  Container& container_;
};

// The shared list of accounts, changed through AccountsNotifier.
extern const NotifierProvider<AccountsNotifier> accountsProvider;

}  // namespace tw::app
