#include "app/data/secrets/keychain_secret_backend.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <qt6keychain/keychain.h>

namespace tw::data {

namespace {

// Runs `job` until it finishes; the caller owns it.
void runJob(QKeychain::Job& job) {
  if (!QCoreApplication::instance()) throw StateError("The credential store needs a QCoreApplication");
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
}

class KeychainSecretBackend final : public SecretBackend {
 public:
  explicit KeychainSecretBackend(QString service) : service_(std::move(service)) {}

  std::optional<std::string> read(const std::string& key) override {
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(QString::fromStdString(key));
    runJob(job);
    if (job.error() == QKeychain::EntryNotFound) return std::nullopt;
    check(job);
    return job.textData().toStdString();
  }

  void write(const std::string& key, const std::string& value) override {
    QKeychain::WritePasswordJob job(service_);
    job.setKey(QString::fromStdString(key));
    job.setTextData(QString::fromStdString(value));
    runJob(job);
    check(job);
  }

  void remove(const std::string& key) override {
    QKeychain::DeletePasswordJob job(service_);
    job.setKey(QString::fromStdString(key));
    runJob(job);
    if (job.error() == QKeychain::EntryNotFound) return;
    check(job);
  }

 private:
  static void check(const QKeychain::Job& job) {
    if (job.error() != QKeychain::NoError) throw KeychainError(job.error(), job.errorString().toStdString());
  }

  QString service_;
};

}  // namespace

KeychainError::KeychainError(int code, const std::string& text)
    : StateError("Credential store error (" + std::to_string(code) + "): " + text), code_(code) {}

std::unique_ptr<SecretBackend> makeKeychainSecretBackend(const std::string& service) {
  return std::make_unique<KeychainSecretBackend>(QString::fromStdString(service));
}

}  // namespace tw::data
