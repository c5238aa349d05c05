// Windows keeps credentials in its data-protection service, which has no
// lock of its own to tell apart: QtKeychain's answers stand.
#include "app/data/secrets/secret_service_locks.h"

namespace tw::data {

namespace {

class NoSecretServiceLocks final : public SecretServiceLocks {
 public:
  QCoro::Task<std::optional<Items>> find(QString, QString) override { co_return std::nullopt; }
  QCoro::Task<bool> unlock(QList<QString>, std::function<void()>) override { co_return true; }
  std::unique_ptr<StoreWatch> watch() override { return std::make_unique<StoreWatch>(); }
};

}  // namespace

std::unique_ptr<SecretServiceLocks> makeSecretServiceLocks(KeyringWaits) {
  return std::make_unique<NoSecretServiceLocks>();
}

}  // namespace tw::data
