// The update check against a local HTTPS server (its certificate made at
// test start and trusted by these tests alone), and its once-a-day rule on a
// fake clock and a fake credential store.
//
// The server runs on the test's event loop while the fetch runs on a worker
// thread: every answered request also shows that the fetch left the loop free.
#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

#include "app/services/update_service/update_service.h"
#include "app/services/update_service/forced_update_check.h"
#include "app/services/update_service/update_service_provider.h"
#include "app/state/container.h"
#include "app/state/derived_values.h"
#include "core/errors.h"
#include "app/state/tests/support/test_certificate.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;

// Waits for a task on a nested event loop and rethrows what it threw
// (QCoro::waitFor alone would never return from a task that throws).
template <typename T>
QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr* error) {
  try {
    co_return co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
  co_return std::nullopt;
}

template <typename T>
T await(QCoro::Task<T>&& task) {
  std::exception_ptr error;
  std::optional<T> result = QCoro::waitFor(catching(std::move(task), &error));
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

// What the server does with one request.
struct Answer {
  QByteArray bytes;          // written at once after the request head
  bool neverAnswer = false;  // read the request, then stay silent
  QByteArray trickle{};      // written in small pieces after `bytes`, one per tick
};

// An HTTPS server on 127.0.0.1 answering from a table of paths.
class LocalHttpsServer {
 public:
  LocalHttpsServer() {
    server_.setSslConfiguration(testing::TestCertificate::serverConfiguration());
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
      while (auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) serve(socket);
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
  }
  void set(const std::string& path, Answer answer) { answers_[path] = std::move(answer); }
  const std::vector<std::string>& requests() const { return requests_; }

  static QByteArray ok(const std::string& body, bool withLength = true) {
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
    if (withLength) head += "Content-Length: " + QByteArray::number(qsizetype(body.size())) + "\r\n";
    return head + "\r\n" + QByteArray::fromStdString(body);
  }

 private:
  void serve(QSslSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
      *buffer += socket->readAll();
      const auto end = buffer->indexOf("\r\n\r\n");
      if (end < 0 || buffer->isEmpty()) return;
      const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
      buffer->clear();
      const std::string path = line.size() > 1 ? line[1].toStdString() : "";
      requests_.push_back(path);
      auto it = answers_.find(path);
      Answer answer = it != answers_.end() ? it->second : Answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
      if (answer.neverAnswer) return;
      socket->write(answer.bytes);
      if (answer.trickle.isEmpty()) {
        socket->disconnectFromHost();
        return;
      }
      auto rest = std::make_shared<QByteArray>(answer.trickle);
      auto* timer = new QTimer(socket);
      QObject::connect(timer, &QTimer::timeout, socket, [socket, rest, timer] {
        socket->write(rest->left(4));
        rest->remove(0, 4);
        if (rest->isEmpty()) {
          timer->stop();
          socket->disconnectFromHost();
        }
      });
      timer->start(40);
    });
  }

  QSslServer server_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
};

std::string manifest(const std::string& version, const std::string& notesUrl = "https://e.test/notes",
                     const std::string& url = "https://e.test/setup.exe",
                     const std::string& sha = std::string(64, 'c')) {
  return R"({"version":")" + version + R"(","notesUrl":")" + notesUrl + R"(","platforms":{"windows":{"url":")" + url +
         R"(","sha256":")" + sha + R"("}}})";
}

// A fetch trusting the test certificate. The connect limit covers the TLS
// handshake, which the server answers from this test's own event loop: a
// loaded machine can hold that up for seconds, so the limit stays generous
// unless it is the one under test (a short one would fail the handshake and
// hide the limit a test means to reach).
ManifestFetch testFetch(std::chrono::milliseconds headLimit = 30s, std::chrono::milliseconds connectLimit = 30s) {
  return manifestFetcher({.connectTimeout = connectLimit,
                          .headTimeout = headLimit,
                          .caFile = testing::TestCertificate::get().certPath.toStdString()});
}

UpdateService::Collaborators collaborators(ManifestFetch fetch) {
  UpdateService::Collaborators c;
  c.fetch = std::move(fetch);
  c.now = [] { return QDateTime::fromString("2026-06-01T12:00:00.000Z", Qt::ISODateWithMs); };
  c.readLastCheck = []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
  c.writeLastCheck = [](std::string) -> QCoro::Task<void> { co_return; };
  return c;
}

std::optional<ReleaseInfo> forced(UpdateService& service, const std::string& current) {
  return await(service.check(current, true));
}
std::optional<ReleaseInfo> automatic(UpdateService& service, const std::string& current) {
  return await(service.check(current));
}

// The text of what a fetch threw.
std::string fetchError(const ManifestFetch& fetch, const std::string& url) {
  try {
    await(fetch(url));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(UpdateService, RefusesAManifestAddressThatIsNotHttps) {
  for (const char* url : {"http://127.0.0.1/latest.json", "https://user:secret@e.test/latest.json", "https:///x"}) {
    try {
      UpdateService service(url, collaborators(testFetch()));
      ADD_FAILURE() << url;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid argument(s) (manifestUrl): must use HTTPS");
    }
  }
  EXPECT_EQ(UpdateService("https://e.test/latest.json", collaborators(testFetch())).manifestUrl(),
            "https://e.test/latest.json");
}

TEST(UpdateService, NewerReleaseOnlyWhenTheManifestIsAhead) {
  LocalHttpsServer server;
  server.set("/latest.json", {LocalHttpsServer::ok(manifest("1.4.3", "https://e.test/n", "https://e.test/s.exe"))});
  UpdateService service(server.url("/latest.json"), collaborators(testFetch()));

  auto release = forced(service, "1.4.2");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version.toString(), "1.4.3");
  EXPECT_EQ(release->downloadUrl, "https://e.test/s.exe");
  EXPECT_EQ(release->notesUrl, "https://e.test/n");
  for (const char* current : {"1.4.3", "1.4.3+build.9", "1.5.0", "2.0.0-rc.1"})
    EXPECT_FALSE(forced(service, current)) << current;
  EXPECT_TRUE(forced(service, "1.4.3-rc.2"));
  // The running version must be one too.
  EXPECT_THROW(forced(service, "1.4"), UpdateCheckException);
  EXPECT_FALSE(automatic(service, "1.4"));
}

TEST(UpdateService, MalformedManifestsFailTheCheck) {
  LocalHttpsServer server;
  const std::map<std::string, std::string> bodies = {
      {"/sha63", manifest("9.0.0", "https://e.test/n", "https://e.test/s", std::string(63, 'a'))},
      {"/plain-url", manifest("9.0.0", "https://e.test/n", "http://e.test/s")},
      {"/plain-notes", manifest("9.0.0", "http://e.test/n")},
      {"/bad-version", manifest("9.0")},
      {"/not-json", "{\"version\":"},
      {"/bad-utf8", "{\"version\":\"9.0.0\xff\"}"},
  };
  for (const auto& [path, body] : bodies) {
    server.set(path, {LocalHttpsServer::ok(body)});
    UpdateService service(server.url(path), collaborators(testFetch()));
    EXPECT_THROW(forced(service, "1.0.0"), UpdateCheckException) << path;
    EXPECT_FALSE(automatic(service, "1.0.0")) << path;
  }
}

TEST(UpdateService, OnlyStatus200IsAnAnswerAndRedirectsAreNotFollowed) {
  LocalHttpsServer server;
  server.set("/moved", {"HTTP/1.1 302 Found\r\nLocation: /latest.json\r\nContent-Length: 0\r\n\r\n"});
  server.set("/latest.json", {LocalHttpsServer::ok(manifest("9.0.0"))});
  server.set("/gone", {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\n\r\nno"});
  auto fetch = testFetch();
  EXPECT_EQ(fetchError(fetch, server.url("/moved")), "ClientException: Unexpected update manifest response");
  EXPECT_EQ(fetchError(fetch, server.url("/gone")), "ClientException: Unexpected update manifest response");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/moved", "/gone"}));

  UpdateService service(server.url("/moved"), collaborators(fetch));
  EXPECT_THROW(forced(service, "1.0.0"), UpdateCheckException);
}

TEST(UpdateService, TheTestCertificateIsTrustedOnlyWhenNamed) {
  LocalHttpsServer server;
  server.set("/latest.json", {LocalHttpsServer::ok(manifest("9.0.0"))});
  auto systemTrust = manifestFetcher({.connectTimeout = 30s, .headTimeout = 30s});
  EXPECT_NE(fetchError(systemTrust, server.url("/latest.json")), "no error");
  EXPECT_EQ(fetchError(testFetch(), server.url("/latest.json")), "no error");
}

TEST(UpdateService, ManifestBodyStopsPastOneMebibyte) {
  LocalHttpsServer server;
  // Exactly the cap, padded with white space: read whole.
  std::string full = manifest("9.0.0");
  full += std::string(kMaxManifestBytes - full.size(), ' ');
  server.set("/full", {LocalHttpsServer::ok(full)});
  // One byte more, announced: refused at the head.
  server.set("/announced", {LocalHttpsServer::ok(full + " ")});
  // Unannounced and far longer: reading stops at the cap.
  server.set("/endless", {LocalHttpsServer::ok(full + std::string(3 * kMaxManifestBytes, ' '), false)});
  auto fetch = testFetch();
  EXPECT_EQ(await(fetch(server.url("/full"))).size(), kMaxManifestBytes);
  EXPECT_EQ(fetchError(fetch, server.url("/announced")), "FormatException: Invalid manifest");
  EXPECT_EQ(fetchError(fetch, server.url("/endless")), "FormatException: Invalid manifest");

  UpdateService service(server.url("/endless"), collaborators(fetch));
  EXPECT_THROW(forced(service, "1.0.0"), UpdateCheckException);
}

TEST(UpdateService, ConnectionsThatNeverAnswerRunIntoTheLimits) {
  // Accepts the TCP connection and never starts TLS: the connect limit.
  QTcpServer mute;
  ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
  const std::string muteUrl = "https://127.0.0.1:" + std::to_string(mute.serverPort()) + "/latest.json";
  const std::string muteError = fetchError(testFetch(30s, 300ms), muteUrl);
  EXPECT_TRUE(muteError.starts_with("TimeoutException: ")) << muteError;

  // Completes TLS, reads the request, never answers: the head limit. Only
  // the head limit is short; the handshake has the connect limit's time.
  auto fetch = testFetch(300ms);
  LocalHttpsServer server;
  server.set("/silent", {.bytes = {}, .neverAnswer = true});
  EXPECT_EQ(fetchError(fetch, server.url("/silent")), "TimeoutException: No response head within 300 ms");
  UpdateService service(server.url("/silent"), collaborators(fetch));
  EXPECT_THROW(forced(service, "1.0.0"), UpdateCheckException);
  EXPECT_FALSE(automatic(service, "1.0.0"));

  // A head in time and a body that takes longer than the limit: read whole.
  const std::string body = manifest("9.0.0");
  QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(qsizetype(body.size())) + "\r\n\r\n";
  server.set("/slow-body", {.bytes = head, .neverAnswer = false, .trickle = QByteArray::fromStdString(body)});
  auto patient = testFetch(1s);
  QElapsedTimer took;
  took.start();
  EXPECT_EQ(await(patient(server.url("/slow-body"))), body);
  EXPECT_GT(took.elapsed(), 1000);
}

// A credential store in memory that records its calls.
struct FakeStore {
  std::optional<std::string> stored;
  int reads = 0, writes = 0;
  bool failRead = false, failWrite = false;
};

// A fetch whose answer the test releases: the check waits until then.
struct HeldFetch {
  QPromise<std::string> promise;
  int calls = 0;
};

struct AutomaticFixture {
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<HeldFetch> held = std::make_shared<HeldFetch>();
  QDateTime now = QDateTime::fromString("2026-06-02T12:00:00.000Z", Qt::ISODateWithMs);
  bool holdFetch = false;
  std::unique_ptr<UpdateService> service;

  AutomaticFixture() {
    held->promise.start();
    UpdateService::Collaborators c;
    c.fetch = [this](std::string) -> QCoro::Task<std::string> {
      auto h = held;
      ++h->calls;
      if (holdFetch) co_return co_await h->promise.future();
      co_return manifest("2.0.0");
    };
    c.now = [this] { return now; };
    c.readLastCheck = [s = store]() -> QCoro::Task<std::optional<std::string>> {
      ++s->reads;
      if (s->failRead) throw std::runtime_error("keyring locked");
      co_return s->stored;
    };
    c.writeLastCheck = [s = store](std::string text) -> QCoro::Task<void> {
      ++s->writes;
      if (s->failWrite) throw std::runtime_error("keyring locked");
      s->stored = std::move(text);
      co_return;
    };
    service = std::make_unique<UpdateService>("https://e.test/latest.json", std::move(c));
  }
};

TEST(UpdateServiceAutomatic, ChecksAtMostOncePer24Hours) {
  struct Case {
    const char* stored;  // nullptr: no entry
    bool fetches;
  };
  const Case cases[] = {
      {nullptr, true},
      {"2026-06-01T12:01:00.000Z", false},  // 23 h 59 min ago
      {"2026-06-01T12:00:00.001Z", false},  // 1 ms short
      {"2026-06-01T12:00:00.000Z", true},   // exactly 24 h
      {"2026-06-01T12:00:00Z", true},
      {"2026-06-01T14:00:00.000+02:00", true},  // the same instant with an offset
      {"2026-06-03T12:00:00.000Z", false},      // in the future
      {"not a time", true},
      {"", true},
  };
  for (const auto& c : cases) {
    AutomaticFixture f;
    if (c.stored) f.store->stored = c.stored;
    auto release = await(f.service->check("1.0.0"));
    EXPECT_EQ(f.held->calls, c.fetches ? 1 : 0) << (c.stored ? c.stored : "none");
    EXPECT_EQ(release.has_value(), c.fetches);
    if (c.fetches) {
      EXPECT_EQ(f.store->stored, "2026-06-02T12:00:00.000Z");
    } else {
      EXPECT_EQ(f.store->writes, 0);
    }
  }
}

TEST(UpdateServiceAutomatic, TheTimeIsStoredBeforeTheFetchAndAFailureGivesNone) {
  AutomaticFixture f;
  f.holdFetch = true;
  auto task = f.service->check("1.0.0");
  // The entry is written while the fetch still waits.
  QCoro::waitFor(QCoro::sleepFor(0ms));
  EXPECT_EQ(f.store->stored, "2026-06-02T12:00:00.000Z");
  f.held->promise.setException(std::make_exception_ptr(std::runtime_error("offline")));
  f.held->promise.finish();
  EXPECT_FALSE(await(std::move(task)));

  AutomaticFixture unreadable;
  unreadable.store->failRead = true;
  EXPECT_FALSE(await(unreadable.service->check("1.0.0")));
  EXPECT_EQ(unreadable.held->calls, 0);

  AutomaticFixture unwritable;
  unwritable.store->failWrite = true;
  EXPECT_FALSE(await(unwritable.service->check("1.0.0")));
  EXPECT_EQ(unwritable.held->calls, 0);
}

TEST(UpdateServiceAutomatic, ConcurrentAutomaticCallsShareOneCheck) {
  AutomaticFixture f;
  f.holdFetch = true;
  auto first = f.service->check("1.0.0");
  auto second = f.service->check("1.0.0");
  QCoro::waitFor(QCoro::sleepFor(0ms));
  f.held->promise.addResult(manifest("3.1.0"));
  f.held->promise.finish();
  auto a = await(std::move(first));
  auto b = await(std::move(second));
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->version.toString(), "3.1.0");
  EXPECT_EQ(f.held->calls, 1);
  EXPECT_EQ(f.store->reads, 1);

  // Once it is done, the next automatic call checks again (and finds the
  // time too recent).
  EXPECT_FALSE(await(f.service->check("1.0.0")));
  EXPECT_EQ(f.store->reads, 2);
  EXPECT_EQ(f.held->calls, 1);
}

TEST(UpdateServiceAutomatic, ACheckOutlivesItsService) {
  AutomaticFixture f;
  f.holdFetch = true;
  auto task = f.service->check("1.0.0");
  f.service.reset();
  f.held->promise.addResult(manifest("1.0.1"));
  f.held->promise.finish();
  auto release = await(std::move(task));
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version.toString(), "1.0.1");
}

TEST(UpdateServiceAutomatic, AForcedCheckIgnoresAndKeepsTheStoredTime) {
  AutomaticFixture f;
  f.store->stored = "2026-06-02T11:00:00.000Z";
  EXPECT_TRUE(await(f.service->check("1.0.0", true)));
  EXPECT_TRUE(await(f.service->check("1.0.0", true)));
  EXPECT_EQ(f.held->calls, 2);
  EXPECT_EQ(f.store->reads, 0);
  EXPECT_EQ(f.store->writes, 0);
  EXPECT_EQ(f.store->stored, "2026-06-02T11:00:00.000Z");
}

TEST(UpdateServiceAutomatic, ProductionKeepsTheTimeUnderItsEntry) {
  struct MemoryStore : CredentialEntryStore {
    std::map<std::string, std::string> entries;
    QCoro::Task<std::optional<std::string>> read(std::string key) override {
      auto it = entries.find(key);
      co_return it == entries.end() ? std::nullopt : std::optional(it->second);
    }
    QCoro::Task<void> write(std::string key, std::string value) override {
      entries[key] = value;
      co_return;
    }
  };
  auto store = std::make_shared<MemoryStore>();
  // Nothing listens on this port, so the check fails quietly after storing
  // its time.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(probe.serverPort()) + "/latest.json";
  probe.close();
  auto service = UpdateService::production(store, url);
  EXPECT_EQ(service->manifestUrl(), url);
  EXPECT_FALSE(await(service->check("1.0.0")));
  ASSERT_EQ(store->entries.count("commercial.update-check-at"), 1u);
  const QDateTime at =
      QDateTime::fromString(QString::fromStdString(store->entries["commercial.update-check-at"]), Qt::ISODateWithMs);
  EXPECT_TRUE(at.isValid());
  EXPECT_EQ(at.timeSpec(), Qt::UTC);
  EXPECT_THROW(UpdateService::production(store, "http://e.test/latest.json"), ArgumentError);
  EXPECT_EQ(UpdateService::production(store)->manifestUrl(), kProductionManifestUrl);
}

// The check the settings ask for, through the shared state: the running
// version, then a forced check of the shared service.
TEST(ForcedUpdateCheck, NewerReleaseUpToDateOrFailed) {
  LocalHttpsServer server;
  server.set("/latest.json", {LocalHttpsServer::ok(manifest("1.4.3", "https://e.test/n", "https://e.test/s.exe"))});
  server.set("/broken.json", {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"});
  struct Case {
    const char* path;
    const char* running;
    bool failed;
    std::optional<std::string> download;
  };
  const Case cases[] = {{"/latest.json", "1.4.2", false, "https://e.test/s.exe"},
                        {"/latest.json", "1.4.3", false, std::nullopt},
                        {"/broken.json", "1.4.2", true, std::nullopt}};
  for (const Case& c : cases) {
    const std::string running = c.running;
    Container container({
        updateServiceProvider.overrideWithValue(
            std::make_shared<UpdateService>(server.url(c.path), collaborators(testFetch()))),
        appVersionProvider.overrideWithValue(
            AppVersionFn([running]() -> QCoro::Task<std::string> { co_return std::string(running); })),
    });
    const auto before = server.requests().size();
    const ForcedUpdateCheck found = await(checkForUpdatesNow(container));
    EXPECT_EQ(server.requests().size(), before + 1) << c.path;
    EXPECT_EQ(found.failed, c.failed) << c.path << " " << c.running;
    ASSERT_EQ(found.release.has_value(), c.download.has_value()) << c.path << " " << c.running;
    if (found.release) {
      EXPECT_EQ(found.release->downloadUrl, *c.download);
    }
  }
}

TEST(ForcedUpdateCheck, AFailingVersionIsRaisedAndNothingIsFetched) {
  LocalHttpsServer server;
  Container container({
      updateServiceProvider.overrideWithValue(
          std::make_shared<UpdateService>(server.url("/latest.json"), collaborators(testFetch()))),
      appVersionProvider.overrideWithValue(
          AppVersionFn([]() -> QCoro::Task<std::string> { throw std::runtime_error("no version"); })),
  });
  EXPECT_THROW(await(checkForUpdatesNow(container)), std::runtime_error);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tw::app
