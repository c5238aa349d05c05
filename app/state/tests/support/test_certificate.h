#pragma once
// A self-signed certificate for 127.0.0.1, made once per test process with
// openssl and trusted only by the fetches a test builds with its file, and
// the TLS set-up of a local test server that presents it.
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <stdexcept>

namespace tw::app::testing {

struct TestCertificate {
  QTemporaryDir dir;
  QString certPath, keyPath;
  TestCertificate() {
    certPath = dir.filePath("cert.pem");
    keyPath = dir.filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", keyPath, "-out", certPath, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1"});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
      throw std::runtime_error("openssl failed: " + openssl.readAllStandardError().toStdString());
  }
  static TestCertificate& get() {
    static TestCertificate cert;
    return cert;
  }
  // What a QSslServer on 127.0.0.1 presents.
  static QSslConfiguration serverConfiguration() {
    auto& cert = get();
    QFile certFile(cert.certPath), keyFile(cert.keyPath);
    certFile.open(QIODevice::ReadOnly);
    keyFile.open(QIODevice::ReadOnly);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certFile.readAll()));
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    return config;
  }
};

}  // namespace tw::app::testing
