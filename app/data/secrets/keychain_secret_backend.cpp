#include "app/data/secrets/keychain_secret_backend.h"

#include <qcoro/qcorosignal.h>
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

// Starts `job` and waits for its `finished` signal without blocking the loop.
// The job is deleted on a later turn, after the caller has read its result.
template <class J>
QCoro::Task<std::unique_ptr<J, void (*)(J*)>> runJobAsync(J* raw) {
  std::unique_ptr<J, void (*)(J*)> job(raw, [](J* j) { j->deleteLater(); });
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->start();
  co_await qCoro(static_cast<QKeychain::Job*>(job.get()), &QKeychain::Job::finished);
  co_return job;
}

void checkJob(const QKeychain::Job& job) {
  if (job.error() != QKeychain::NoError) throw KeychainError(job.error(), job.errorString().toStdString());
}

class KeychainAsyncSecretBackend final : public AsyncSecretBackend {
 public:
  explicit KeychainAsyncSecretBackend(QString service) : service_(std::move(service)) {}

  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    auto* raw = new QKeychain::ReadPasswordJob(service_);
    raw->setKey(QString::fromStdString(key));
    auto job = co_await runJobAsync(raw);
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    checkJob(*job);
    co_return job->textData().toStdString();
  }

  QCoro::Task<> write(std::string key, std::string value) override {
    auto* raw = new QKeychain::WritePasswordJob(service_);
    raw->setKey(QString::fromStdString(key));
    raw->setTextData(QString::fromStdString(value));
    auto job = co_await runJobAsync(raw);
    checkJob(*job);
  }

  QCoro::Task<> remove(std::string key) override {
    auto* raw = new QKeychain::DeletePasswordJob(service_);
    raw->setKey(QString::fromStdString(key));
    auto job = co_await runJobAsync(raw);
    if (job->error() == QKeychain::EntryNotFound) co_return;
    checkJob(*job);
  }

 private:
  QString service_;
};

}  // namespace

std::unique_ptr<AsyncSecretBackend> makeKeychainAsyncSecretBackend(const std::string& service) {
  return std::make_unique<KeychainAsyncSecretBackend>(QString::fromStdString(service));
}

KeychainError::KeychainError(int code, const std::string& text)
    : StateError("Credential store error (" + std::to_string(code) + "): " + text), code_(code) {}

std::unique_ptr<SecretBackend> makeKeychainSecretBackend(const std::string& service) {
  return std::make_unique<KeychainSecretBackend>(QString::fromStdString(service));
}

}  // namespace tw::data
