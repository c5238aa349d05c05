#pragma once
// A small HTTPS server on 127.0.0.1 for the screens' update checks:
// a certificate made once per test run with openssl and trusted only by the
// fetch these tests build, and a table of answers by path.

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

#include "app/services/update_service/manifest_fetch.h"
#include "app/state/tests/support/test_certificate.h"

namespace tw::ui::testing {

class LocalHttpsServer {
 public:
  LocalHttpsServer() {
    server_.setSslConfiguration(app::testing::TestCertificate::serverConfiguration());
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
      while (auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) serve(socket);
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
  }
  // The whole answer (head and body) to a GET of `path`.
  void set(const std::string& path, QByteArray answer) { answers_[path] = std::move(answer); }
  int requests() const { return requests_; }
  // Stops listening: a later request to url() is refused.
  void close() { server_.close(); }

  static QByteArray ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           QByteArray::number(qsizetype(body.size())) + "\r\n\r\n" + QByteArray::fromStdString(body);
  }

  // A fetch that trusts this server's certificate. The server answers on
  // the test's own event loop, so on a loaded machine its TLS handshake can
  // take seconds: the limits are generous, no test here waits them out.
  static app::ManifestFetch fetch() {
    using namespace std::chrono_literals;
    return app::manifestFetcher(
        {.connectTimeout = 30s, .headTimeout = 30s, .caFile = app::testing::TestCertificate::get().certPath.toStdString()});
  }

 private:
  void serve(QSslSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
      *buffer += socket->readAll();
      if (buffer->indexOf("\r\n\r\n") < 0) return;
      const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
      buffer->clear();
      ++requests_;
      const std::string path = line.size() > 1 ? line[1].toStdString() : "";
      auto it = answers_.find(path);
      socket->write(it != answers_.end() ? it->second
                                         : QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
      socket->disconnectFromHost();
    });
  }

  QSslServer server_;
  std::map<std::string, QByteArray> answers_;
  int requests_ = 0;
};

}  // namespace tw::ui::testing
