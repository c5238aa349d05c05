#include "app/data/secrets/async_secrets_store.h"

#include <qcoro/qcorotimer.h>
#include <QTimer>

#include "app/data/secrets/secrets_store.h"

namespace tw::data {

QCoro::Task<std::optional<StringMap>> AsyncSecretsStore::readSecret(std::string accountId) const {
  auto backend = backend_;
  auto text = co_await backend->read(SecretsStore::key(accountId));
  if (!text) co_return std::nullopt;
  co_return SecretsStore::decode(accountId, *text);
}

QCoro::Task<> AsyncSecretsStore::saveSecret(std::string accountId, StringMap secrets) const {
  auto backend = backend_;
  struct InFlight {
    std::shared_ptr<int> count;
    explicit InFlight(std::shared_ptr<int> c) : count(std::move(c)) { ++*count; }
    ~InFlight() { --*count; }
  } inFlight(saves_);
  co_await backend->write(SecretsStore::key(accountId), SecretsStore::encode(secrets));
}

QCoro::Task<> AsyncSecretsStore::deleteSecret(std::string accountId) const {
  auto backend = backend_;
  co_await backend->remove(SecretsStore::key(accountId));
}

std::shared_ptr<void> AsyncSecretBackend::onWaitingChanged(WaitListener listener) {
  auto held = std::make_shared<WaitListener>(std::move(listener));
  listeners_.push_back(held);
  return held;
}

void AsyncSecretBackend::changeWaits(int delta) {
  waiting_ += delta;
  std::vector<std::shared_ptr<WaitListener>> live;
  for (const auto& weak : listeners_)
    if (auto listener = weak.lock()) live.push_back(std::move(listener));
  listeners_.assign(live.begin(), live.end());
  for (const auto& listener : live) (*listener)(waiting_);
}

namespace {

// One turn of the event loop, so callers see the same ordering as with a
// real store (nothing completes inside the call that started it).
QCoro::Task<> nextTurn() {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(0);
  co_await timer;
}

}  // namespace

QCoro::Task<std::optional<std::string>> MemoryAsyncSecretBackend::read(std::string key) {
  co_await nextTurn();
  ++reads;
  if (locked) throw CredentialStoreLocked();
  if (failReads) throw StateError("Credential store error: the keyring is locked");
  co_return entries_->read(key);
}

QCoro::Task<> MemoryAsyncSecretBackend::write(std::string key, std::string value) {
  co_await nextTurn();
  ++writes;
  if (locked) throw CredentialStoreLocked();
  entries_->write(key, value);
}

QCoro::Task<> MemoryAsyncSecretBackend::remove(std::string key) {
  co_await nextTurn();
  if (locked) throw CredentialStoreLocked();
  entries_->remove(key);
}

std::optional<std::string> MemoryAsyncSecretBackend::entry(const std::string& key) const {
  return entries_->read(key);
}

}  // namespace tw::data
