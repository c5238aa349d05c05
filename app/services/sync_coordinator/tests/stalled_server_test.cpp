// A server that stalls part way through a run, seen through the application:
// the coordinator's serial chain with the real controllers, the real worker
// and providers that buildProvider made, against the loopback servers
// (tests/servers), one pairing reaching its server through a relay that
// stops reading and forwarding as a stopped server does. The stall limit is
// shortened to a second; the clocks of the chain are fakes. The HTTP
// providers measure that second on the relay's stall clock, which runs only
// while the relay holds traffic back, so a server slowed by a loaded machine
// is never taken for the stalled one; the other pairing reaches the server
// through a relay that never stalls, on the same clock, which stands still
// while that relay waits for the server.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>

#include "app/services/sync_controller/sync_controller.h"
#include "app/services/sync_coordinator/sync_coordinator_provider.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/tests/support/fake_directory_watcher.h"
#include "app/state/tests/support/fake_timer_factory.h"
#include "app/state/tests/support/state_fixture.h"
#include "core/errors.h"
#include "engine/tests/support/test_env.h"
#include "providers/sftp/tests/support/tcp_relay.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::envOrEmpty;
using namespace std::chrono_literals;
using engine::testing::writeFile;
using testing::runTask;

constexpr auto kStallLimit = 1s;
// From the stall to the end of the stalled run: the limit, one more for the
// clean-up on a fresh connection (which the stalled relay holds as well), up
// to a second more until an HTTP transfer looks, and room for a loaded
// machine. A limit waited out per try and per file would take over twenty
// seconds here.
constexpr auto kMostAfterStall = 6 * kStallLimit;
constexpr int kFiles = 8;

// The port of an "http://host:port/..." address.
int portOf(const std::string& url) {
  const auto colon = url.find(':', url.find("://") + 3);
  return std::stoi(url.substr(colon + 1));
}

enum class Server { webdav, sftp, s3 };

struct StallCase {
  Server server;
  const char* name;
  const char* requiredVar;
};
void PrintTo(const StallCase& c, std::ostream* os) {
  *os << c.name;
}

class StalledServer : public testing::StateFixture, public ::testing::WithParamInterface<StallCase> {
 protected:
  void SetUp() override {
    if (engine::testing::withoutServer(GetParam().requiredVar, "no " + std::string(GetParam().name) + " test server"))
      return;
    relay = std::make_unique<providers::testing::TcpRelay>(serverPort());
    direct = std::make_unique<providers::testing::TcpRelay>(serverPort());
    direct->shareStallClock(*relay);
    rebuildContainer({providerEnvironmentProvider.overrideWithValue(
                          ProviderEnvironment{dir.path() / "known_hosts", kStallLimit, relay->stallClock()}),
                      scheduleTimerFactoryProvider.overrideWithValue(timers),
                      directoryWatcherProvider.overrideWithValue(watcher)});
  }

  int serverPort() const {
    switch (GetParam().server) {
      case Server::webdav:
        return portOf(envOrEmpty("TW_APACHE_WEBDAV_URL"));
      case Server::sftp:
        return std::stoi(envOrEmpty("SSHD_PORT"));
      case Server::s3:
        return std::stoi(envOrEmpty("TW_S3_PORT"));
    }
    return 0;
  }

  // An account of the test's server, reached on `port` of the loopback.
  void addAccount(const std::string& id, int port) {
    data::StringMap settings, secrets;
    data::ProviderKind kind{};
    switch (GetParam().server) {
      case Server::webdav:
        kind = data::ProviderKind::webdav;
        settings = {{"baseUrl", "http://127.0.0.1:" + std::to_string(port) + "/dav/"},
                    {"username", envOrEmpty("TW_APACHE_WEBDAV_USER")}};
        secrets = {{"password", envOrEmpty("TW_APACHE_WEBDAV_PASSWORD")}};
        break;
      case Server::sftp:
        kind = data::ProviderKind::sftp;
        settings = {{"host", "127.0.0.1"},
                    {"port", std::to_string(port)},
                    {"username", envOrEmpty("SSHD_USER")},
                    {"basePath", envOrEmpty("SSHD_ROOT")}};
        secrets = {{"password", envOrEmpty("SSHD_PASSWORD")}};
        break;
      case Server::s3:
        kind = data::ProviderKind::s3;
        settings = {{"endpoint", "127.0.0.1"},
                    {"port", std::to_string(port)},
                    {"useSsl", "false"},
                    {"region", envOrEmpty("TW_S3_REGION")},
                    {"bucket", envOrEmpty("TW_S3_BUCKET")}};
        secrets = {{"accessKey", envOrEmpty("TW_S3_ACCESS_KEY")}, {"secretKey", envOrEmpty("TW_S3_SECRET_KEY")}};
        break;
    }
    runTask(container->notifier(accountsProvider).add(data::Account(id, id, kind, settings), secrets));
  }

  // A push pairing of `files` files of `size` bytes into a fresh folder.
  void addPairing(const std::string& id, const std::string& accountId, int files, std::size_t size) {
    auto p = testing::pairingNamed(id, accountId);
    p.localPath = (dir.path() / "local" / id).string();
    p.remotePrefix = "stall-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device()()) + "-" + id;
    p.direction = "push";
    p.concurrency = 2;
    if (GetParam().server == Server::webdav) {
      // The server's own user writes there.
      auto folder = fs::path(envOrEmpty("TW_APACHE_WEBDAV_DIR")) / p.remotePrefix;
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::all);
    }
    fs::create_directories(p.localPath);
    for (int i = 0; i < files; ++i)
      writeFile(p.localPath, "f" + std::to_string(i) + ".bin", std::string(size, static_cast<char>('a' + i)));
    container->notifier(pairingsProvider).add(p);
  }

  const engine::SyncReport& lastReport(const std::string& id) {
    const auto* idle = std::get_if<StatusIdle>(&container->read(syncControllerProvider(id)));
    if (!idle || !idle->lastReport) throw StateError(id + " has no report");
    return *idle->lastReport;
  }

  std::shared_ptr<testing::FakeTimerFactory> timers = std::make_shared<testing::FakeTimerFactory>(1'700'000'000'000);
  std::shared_ptr<testing::FakeDirectoryWatcher> watcher = std::make_shared<testing::FakeDirectoryWatcher>();
  std::unique_ptr<providers::testing::TcpRelay> relay;
  std::unique_ptr<providers::testing::TcpRelay> direct;  // never stalls
};

TEST_P(StalledServer, TheRunEndsWithinAStallLimitTheChainGoesOnAndTheNextRunTriesAgain) {
  addAccount("acc-stalling", relay->port());
  addAccount("acc-direct", direct->port());
  addPairing("p1", "acc-stalling", kFiles, 1u << 20);
  addPairing("p2", "acc-direct", 2, 100);
  // Part way through the uploads, once layout marker and listing are done.
  relay->stallAfter(3ll << 20);

  // When the stalled pairing's run ended: its report arrived.
  std::optional<std::chrono::steady_clock::time_point> ended;
  QObject context;
  container->listen(syncControllerProvider("p1"), &context, [&] {
    const auto* idle = std::get_if<StatusIdle>(&container->read(syncControllerProvider("p1")));
    if (idle && idle->lastReport && !ended) ended = std::chrono::steady_clock::now();
  });
  auto coordinator = container->read(syncCoordinatorProvider);
  runTask(coordinator->syncAll());

  ASSERT_TRUE(relay->stalledAt()) << "the relay never stalled";
  ASSERT_TRUE(ended);
  EXPECT_LT(*ended - *relay->stalledAt(), kMostAfterStall);
  const auto stalled = lastReport("p1");
  EXPECT_EQ(stalled.status, engine::SyncStatus::partial);
  EXPECT_LT(stalled.filesTransferred, kFiles);
  EXPECT_EQ(stalled.filesTransferred + static_cast<int64_t>(stalled.failures.size()), kFiles);
  for (const auto& f : stalled.failures) {
    EXPECT_NE(f.relPath, "");
    EXPECT_TRUE(f.message.starts_with("TimeoutException: ")) << f.relPath << ": " << f.message;
  }
  // The next pairing of the chain ran, on its own connection.
  EXPECT_EQ(lastReport("p2").status, engine::SyncStatus::ok);
  EXPECT_EQ(lastReport("p2").filesTransferred, 2);

  // The next run asks the server again and brings the rest over. (How many
  // it moves depends on the server: an upload whose answer the stall held
  // back may be stored already, one whose revision went unlearned goes
  // again.) The server comes back as one restarted: a request of the
  // stalled run that the relay held back must not land in the middle of the
  // next run, as a change on the server during it.
  relay->resumeRestarted();
  EXPECT_EQ(runTask(coordinator->syncPairing("p1")), SyncAdmissionResult::completed);
  const auto next = lastReport("p1");
  EXPECT_EQ(next.status, engine::SyncStatus::ok);
  for (const auto& f : next.failures) ADD_FAILURE() << f.relPath << ": " << f.message;
  EXPECT_GT(next.filesTransferred, 0);
  EXPECT_EQ(db->listReports("p1").size(), 2u);
  auto plan = runTask(container->notifier(syncControllerProvider("p1")).preview());
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->ops.empty()) << "the pairing is not in step";
}

INSTANTIATE_TEST_SUITE_P(Servers, StalledServer,
                         ::testing::Values(StallCase{Server::webdav, "ApacheWebDav", "TW_APACHE_WEBDAV_URL"},
                                           StallCase{Server::sftp, "Sshd", "SSHD_PORT"},
                                           StallCase{Server::s3, "S3rver", "TW_S3_ENDPOINT"}),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tw::app
