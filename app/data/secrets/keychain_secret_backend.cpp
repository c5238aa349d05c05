#include "app/data/secrets/keychain_secret_backend.h"

#include "app/data/secrets/keyring_waits.h"
#include "app/data/secrets/secret_service_locks.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <future>
#include <type_traits>

namespace tw::data {

namespace {

// Runs `job` until it finishes; the caller owns it.
void runJob(QKeychain::Job& job) {
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
}

// The platform store answers through the application's event loop, so every
// job runs on the thread of the QCoreApplication: directly when called there,
// otherwise handed over and waited for (the main loop must be running).
template <class F>
auto onAppThread(F&& fn) -> decltype(fn()) {
  auto* app = QCoreApplication::instance();
  if (!app) throw StateError("The credential store needs a QCoreApplication");
  if (QThread::currentThread() == app->thread()) return fn();
  using R = decltype(fn());
  std::promise<R> promise;
  auto result = promise.get_future();
  QMetaObject::invokeMethod(
      app,
      [&] {
        try {
          if constexpr (std::is_void_v<R>) {
            fn();
            promise.set_value();
          } else {
            promise.set_value(fn());
          }
        } catch (...) {
          promise.set_exception(std::current_exception());
        }
      },
      Qt::QueuedConnection);
  return result.get();
}

class KeychainSecretBackend final : public SecretBackend {
 public:
  explicit KeychainSecretBackend(QString service) : service_(std::move(service)) {}

  std::optional<std::string> read(const std::string& key) override {
    return onAppThread([&] { return readHere(key); });
  }
  void write(const std::string& key, const std::string& value) override {
    onAppThread([&] { writeHere(key, value); });
  }
  void remove(const std::string& key) override {
    onAppThread([&] { removeHere(key); });
  }

 private:
  std::optional<std::string> readHere(const std::string& key) {
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(QString::fromStdString(key));
    runJob(job);
    if (job.error() == QKeychain::EntryNotFound) return std::nullopt;
    check(job);
    return job.textData().toStdString();
  }

  void writeHere(const std::string& key, const std::string& value) {
    QKeychain::WritePasswordJob job(service_);
    job.setKey(QString::fromStdString(key));
    job.setTextData(QString::fromStdString(value));
    runJob(job);
    check(job);
  }

  void removeHere(const std::string& key) {
    QKeychain::DeletePasswordJob job(service_);
    job.setKey(QString::fromStdString(key));
    runJob(job);
    if (job.error() == QKeychain::EntryNotFound) return;
    check(job);
  }

  static void check(const QKeychain::Job& job) {
    if (job.error() != QKeychain::NoError) throw KeychainError(job.error(), job.errorString().toStdString());
  }

  QString service_;
};

// Starts `job` and waits for its `finished` signal without blocking the loop,
// bounded as every wait on the store is: a store that dies while the job is
// under way, or never answers, fails the call with CredentialStoreGone. The
// job is deleted on a later turn once it has finished (after the caller has
// read its result), never before: the store still answers into a job given
// up on.
template <class J>
QCoro::Task<std::unique_ptr<J, void (*)(J*)>> runJobAsync(J* raw, const KeyringWaits& waits,
                                                          SecretServiceLocks& locks) {
  std::unique_ptr<J, void (*)(J*)> job(raw, [](J* j) { j->deleteLater(); });
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  auto gone = locks.watch();
  BoundedWait wait(waits, gone.get());
  QObject::connect(job.get(), &QKeychain::Job::finished, &wait, &BoundedWait::answer);
  job->start();
  if (co_await wait.ended() != BoundedWait::End::answered) {
    J* running = job.release();
    // QtKeychain runs one job at a time, so a job that never finishes (a
    // libsecret call lost with the daemon) holds back every later one: said
    // finished here, it lets the next one start (QtKeychain stops listening
    // to a job once it has finished). It is deleted when the store answers
    // into it after all, if ever.
    Q_EMIT running->finished(running);
    QObject::connect(running, &QKeychain::Job::finished, running, &QObject::deleteLater);
    throw CredentialStoreGone();
  }
  co_return job;
}

void checkJob(const QKeychain::Job& job) {
  if (job.error() != QKeychain::NoError) throw KeychainError(job.error(), job.errorString().toStdString());
}

// A locked keyring's refusal, told apart from other failures of a job.
void checkAsyncJob(const QKeychain::Job& job) {
  if (job.error() == QKeychain::AccessDenied) throw CredentialStoreLocked();
  checkJob(job);
}

class KeychainAsyncSecretBackend final : public AsyncSecretBackend {
 public:
  KeychainAsyncSecretBackend(QString service, KeyringWaits waits)
      : service_(std::move(service)), waits_(waits), locks_(makeSecretServiceLocks(std::move(waits))) {}

  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    co_await unlockFirst(key);
    auto* raw = new QKeychain::ReadPasswordJob(service_);
    raw->setKey(QString::fromStdString(key));
    auto job = co_await runJobAsync(raw, waits_, *locks_);
    if (job->error() == QKeychain::EntryNotFound) {
      // QtKeychain says "not found" also when the keyring stayed locked
      // (its own prompt dismissed): only an entry that is not there at all
      // is missing.
      auto items = co_await locks_->find(service_, QString::fromStdString(key));
      if (items && !items->locked.isEmpty()) throw CredentialStoreLocked();
      co_return std::nullopt;
    }
    checkAsyncJob(*job);
    co_return job->textData().toStdString();
  }

  QCoro::Task<> write(std::string key, std::string value) override {
    co_await unlockFirst(key);
    auto* raw = new QKeychain::WritePasswordJob(service_);
    raw->setKey(QString::fromStdString(key));
    raw->setTextData(QString::fromStdString(value));
    auto job = co_await runJobAsync(raw, waits_, *locks_);
    checkAsyncJob(*job);
  }

  QCoro::Task<> remove(std::string key) override {
    co_await unlockFirst(key);
    auto* raw = new QKeychain::DeletePasswordJob(service_);
    raw->setKey(QString::fromStdString(key));
    auto job = co_await runJobAsync(raw, waits_, *locks_);
    if (job->error() != QKeychain::EntryNotFound) checkAsyncJob(*job);
    // A removal the keyring did not carry out must not pass for one: the
    // callers remove credentials so that they cannot be sent anywhere.
    auto items = co_await locks_->find(service_, QString::fromStdString(key));
    if (items && !items->locked.isEmpty()) throw CredentialStoreLocked();
    if (items && !items->unlocked.isEmpty()) throw KeychainError(QKeychain::OtherError, "the entry is still there");
  }

 private:
  // Unlocks the entries under `key` when the keyring holds them locked,
  // with the waiting counted while the user is asked. Throws
  // CredentialStoreLocked when the unlock is refused.
  QCoro::Task<> unlockFirst(std::string key) {
    auto items = co_await locks_->find(service_, QString::fromStdString(key));
    if (!items || items->locked.isEmpty()) co_return;
    struct Waiting {
      KeychainAsyncSecretBackend* self;
      bool on = false;
      void begin() {
        on = true;
        self->beginWaitForUser();
      }
      ~Waiting() {
        if (on) self->endWaitForUser();
      }
    };
    auto waiting = std::make_shared<Waiting>(Waiting{this});
    bool unlocked = co_await locks_->unlock(items->locked, promptStarted(waiting));
    waiting.reset();
    if (!unlocked) throw CredentialStoreLocked();
  }

  // Made outside the coroutine: g++ 12 mishandles lambdas made inside one.
  template <class W>
  static std::function<void()> promptStarted(std::shared_ptr<W> waiting) {
    return [waiting] { waiting->begin(); };
  }

  QString service_;
  KeyringWaits waits_;
  std::unique_ptr<SecretServiceLocks> locks_;
};

}  // namespace

std::unique_ptr<AsyncSecretBackend> makeKeychainAsyncSecretBackend(const std::string& service, KeyringWaits waits) {
  return std::make_unique<KeychainAsyncSecretBackend>(QString::fromStdString(service), std::move(waits));
}

KeychainError::KeychainError(int code, const std::string& text)
    : StateError("Credential store error (" + std::to_string(code) + "): " + text), code_(code) {}

std::unique_ptr<SecretBackend> makeKeychainSecretBackend(const std::string& service) {
  return std::make_unique<KeychainSecretBackend>(QString::fromStdString(service));
}

}  // namespace tw::data
