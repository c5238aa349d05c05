// The resolver against real servers on loopback (tests/servers): Apache
// WebDAV, OpenSSH's SFTP and S3 (s3rver behind the signing proxy). Each test
// makes real conflicts with two-way runs of the engine through a provider
// that buildProvider made, resolves them with each choice while the remote
// fails part of the way, and checks both sides and the next run.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <random>

#include "app/services/conflict_resolver/conflict_resolver.h"
#include "app/services/conflict_resolver/tests/conflict_bench.h"
#include "app/services/provider_factory/provider_factory.h"
#include "app/state/tests/support/run_task.h"
#include "engine/tests/support/test_env.h"
#include "core/errors.h"
#include "providers/http/http_client.h"
#include "providers/webdav/src/uri.h"

namespace tw::app {
namespace {

using data::ConflictRow;
using data::ProviderKind;
using data::ProviderSpec;
using testing::ConflictBench;
using testing::ScriptedRemote;
using testing::Tree;
using R = ConflictResolution;
namespace fs = std::filesystem;
using engine::testing::envOrEmpty;

std::string uniqueFolder() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  return "resolver-" + std::to_string(rd() % 1'000'000) + "-" + std::to_string(counter++);
}

enum class Server { webdav, sftp, s3 };

struct ServerCase {
  Server server;
  const char* name;
  const char* requiredVar;
};

class ConflictResolverServerTest : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    if (engine::testing::withoutServer(GetParam().requiredVar, "no " + std::string(GetParam().name) + " test server"))
      return;
    folder = uniqueFolder();
    environment.knownHostsFile = bench.dir.path() / "known_hosts";
    spec = specFor(GetParam().server);
    provider = buildProvider(spec, environment);
  }

  void TearDown() override {
    if (!provider) return;
    try {
      ConflictBench::clearRemote(*provider);
    } catch (...) {
      // The server's data goes with the test run.
    }
    testing::runTask(disposeProviderOffLoop(std::move(provider)));
  }

  ProviderSpec specFor(Server server) {
    ProviderSpec s;
    s.remotePrefix = folder;
    switch (server) {
      case Server::webdav:
        s.kind = ProviderKind::webdav;
        s.settings["baseUrl"] = envOrEmpty("TW_APACHE_WEBDAV_URL");
        s.settings["username"] = envOrEmpty("TW_APACHE_WEBDAV_USER");
        s.secrets["password"] = envOrEmpty("TW_APACHE_WEBDAV_PASSWORD");
        makeWebDavFolder();
        break;
      case Server::sftp:
        s.kind = ProviderKind::sftp;
        s.settings["host"] = envOrEmpty("SSHD_HOST");
        s.settings["port"] = envOrEmpty("SSHD_PORT");
        s.settings["username"] = envOrEmpty("SSHD_USER");
        s.settings["basePath"] = envOrEmpty("SSHD_ROOT");
        s.secrets["password"] = envOrEmpty("SSHD_PASSWORD");
        break;
      case Server::s3:
        s.kind = ProviderKind::s3;
        s.settings["endpoint"] = envOrEmpty("TW_S3_ENDPOINT");
        s.settings["port"] = envOrEmpty("TW_S3_PORT");
        s.settings["useSsl"] = "false";
        s.settings["region"] = envOrEmpty("TW_S3_REGION");
        s.settings["bucket"] = envOrEmpty("TW_S3_BUCKET");
        s.secrets["accessKey"] = envOrEmpty("TW_S3_ACCESS_KEY");
        s.secrets["secretKey"] = envOrEmpty("TW_S3_SECRET_KEY");
        break;
    }
    return s;
  }

  // A pairing's WebDAV folder exists before its first run; the provider
  // makes only the folders below it.
  void makeWebDavFolder() {
    std::string auth =
        "Basic " + providers::webdav::base64(envOrEmpty("TW_APACHE_WEBDAV_USER") + ":" + envOrEmpty("TW_APACHE_WEBDAV_PASSWORD"));
    auto response = http.send(
        {.method = "MKCOL", .url = envOrEmpty("TW_APACHE_WEBDAV_URL") + folder + "/", .headers = {{"authorization", auth}}});
    ASSERT_EQ(response.status, 201);
  }

  // Makes the S3 proxy fail the next request of `method` below this test's
  // folder with `status`.
  void failNextS3(const std::string& method, int status) {
    providers::HttpRequest request;
    request.method = "POST";
    request.url = "http://" + envOrEmpty("TW_S3_ENDPOINT") + ":" + envOrEmpty("TW_S3_PORT") +
                  "/__tw/fail?status=" + std::to_string(status) + "&count=1&match=" + folder + "&method=" + method;
    request.body = "";
    ASSERT_LT(http.send(request).status, 300);
  }

  ConflictIndex index() const { return {bench.indexPath(), ConflictBench::kPairingId}; }

  ConflictBench bench;
  std::string folder;
  ProviderEnvironment environment;
  ProviderSpec spec;
  std::unique_ptr<engine::RemoteProvider> provider;
  providers::HttpClient http;
};

TEST_P(ConflictResolverServerTest, EachResolutionWhileTheRemoteFailsPartWay) {
  auto rows = bench.makeConflicts(*provider, {{"a.txt", "mine A", "theirs A!"},
                                              {"b.txt", "mine B", "theirs B!"},
                                              {"docs/c.txt", "mine C", "theirs C!"},
                                              {"docs/d.txt", "mine D", "theirs D!"}});
  ASSERT_EQ(rows.size(), 4u);
  const ConflictRow a = rows[0], b = rows[1], c = rows[2], d = rows[3];
  auto remoteTree = [&] { return ConflictBench::remoteTree(*provider); };
  ASSERT_EQ(remoteTree().at(a.conflictRelPath), "mine A");

  // The remote breaks at a's last step (the copy's remote delete, after the
  // local move) and at d's first (keepMine's upload).
  ScriptedRemote flaky(*provider);
  flaky.hook = [&](const std::string& op, const std::string& relPath) {
    if ((op == "delete" && relPath == a.conflictRelPath) || (op == "upload" && relPath == d.relPath))
      throw SocketError("Connection reset by peer");
  };
  auto result = testing::runTask(conflictResolver.resolveAll(
      std::map<int64_t, R>{{a.id, R::keepMine}, {b.id, R::keepTheirs}, {c.id, R::keepBoth}, {d.id, R::keepMine}},
      bench.localRoot(), flaky, rows, index()));
  EXPECT_EQ(result.resolved, (std::vector<std::pair<int64_t, R>>{{b.id, R::keepTheirs}, {c.id, R::keepBoth}}));
  ASSERT_EQ(result.failures.size(), 2u);
  EXPECT_EQ(result.failures.at("a.txt"), "SocketException: Connection reset by peer");
  EXPECT_EQ(result.failures.at("docs/d.txt"), "SocketException: Connection reset by peer");

  // Nothing is lost: a's chosen version is in place on both sides and its
  // remote copy remains; d is untouched.
  Tree local = bench.localTree();
  Tree remote = remoteTree();
  EXPECT_EQ(local.at("a.txt"), "mine A");
  EXPECT_FALSE(local.contains(a.conflictRelPath));
  EXPECT_EQ(remote.at("a.txt"), "mine A");
  EXPECT_EQ(remote.at(a.conflictRelPath), "mine A");
  EXPECT_EQ(local.at("docs/d.txt"), "theirs D!");
  EXPECT_EQ(local.at(d.conflictRelPath), "mine D");
  EXPECT_EQ(remote.at("docs/d.txt"), "theirs D!");
  EXPECT_EQ(remote.at(d.conflictRelPath), "mine D");

  // The server answers again: a's leftover copy goes with keepTheirs (its
  // local copy is already gone), d is kept as mine.
  auto retry = testing::runTask(conflictResolver.resolveAll(
      std::map<int64_t, R>{{a.id, R::keepTheirs}, {d.id, R::keepMine}}, bench.localRoot(), *provider, rows, index()));
  EXPECT_TRUE(retry.failures.empty()) << retry.failures.begin()->second;
  const Tree expected{{"a.txt", "mine A"},
                      {"b.txt", "theirs B!"},
                      {"docs/c.txt", "theirs C!"},
                      {c.conflictRelPath, "mine C"},
                      {"docs/d.txt", "mine D"}};
  EXPECT_EQ(bench.localTree(), expected);
  EXPECT_EQ(remoteTree(), expected);

  // The next two-way run finds everything in step.
  auto next = bench.sync(*provider);
  EXPECT_TRUE(next.conflicts.empty());
  EXPECT_EQ(next.filesTransferred, 0);
  EXPECT_EQ(next.filesDeleted, 0);
  EXPECT_EQ(bench.localTree(), expected);
  EXPECT_EQ(remoteTree(), expected);
}

TEST_P(ConflictResolverServerTest, ResolveOneConflictEachWay) {
  // Bigger than one transfer chunk.
  auto rows = bench.makeConflicts(
      *provider, {{"sub/y.txt", "mine Y", std::string(70'000, 't')}, {"x.bin", std::string(90'000, 'm'), "theirs"}});
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[1].relPath, "x.bin");
  testing::runTask(conflictResolver.resolve(bench.localRoot(), *provider, R::keepTheirs, rows[0], index()));
  testing::runTask(conflictResolver.resolve(bench.localRoot(), *provider, R::keepMine, rows[1], index()));
  const Tree expected{{"sub/y.txt", std::string(70'000, 't')}, {"x.bin", std::string(90'000, 'm')}};
  EXPECT_EQ(bench.localTree(), expected);
  EXPECT_EQ(ConflictBench::remoteTree(*provider), expected);
  EXPECT_TRUE(bench.sync(*provider).conflicts.empty());
}

// The three ways a version moves on after its conflict was found, and a
// server that cannot be reached: each resolution is refused (or fails)
// before anything is touched, and once a run has brought the later version
// to both sides the same choice goes ahead on what the user now sees.
TEST_P(ConflictResolverServerTest, AResolutionActsOnlyOnTheVersionsOfItsConflict) {
  auto rows = bench.makeConflicts(*provider, {{"a.txt", "mine A", "theirs A!"},
                                              {"b.txt", "mine B", "theirs B!"},
                                              {"docs/c.txt", "mine C", "theirs C!"},
                                              {"d.txt", "mine D", "theirs D!"}});
  ASSERT_EQ(rows.size(), 4u);
  auto rowOf = [&](const std::string& relPath) {
    return *std::find_if(rows.begin(), rows.end(), [&](const ConflictRow& r) { return r.relPath == relPath; });
  };
  const ConflictRow a = rowOf("a.txt"), b = rowOf("b.txt"), c = rowOf("docs/c.txt"), d = rowOf("d.txt");
  // The other device edits a.txt again; the user edits b.txt again here; the
  // other device edits c's remote conflict copy.
  bench.putRemote(*provider, "a.txt", "theirs A, later");
  engine::testing::writeFile(bench.local, "b.txt", "mine B, later", 1'800'000'000);
  bench.putRemote(*provider, c.conflictRelPath, "mine C, edited over there");
  const Tree localBefore = bench.localTree();
  const Tree remoteBefore = ConflictBench::remoteTree(*provider);
  for (const auto& [row, choice] : {std::pair{a, R::keepMine}, {b, R::keepMine}, {c, R::keepTheirs}}) {
    SCOPED_TRACE(row.relPath);
    EXPECT_THROW(testing::runTask(conflictResolver.resolve(bench.localRoot(), *provider, choice, row, index())),
                 ConflictChangedError);
  }
  EXPECT_EQ(bench.localTree(), localBefore);
  EXPECT_EQ(ConflictBench::remoteTree(*provider), remoteBefore);

  // The server cannot be reached (a provider of the same storage on a port
  // where nothing listens): a clear failure, nothing touched.
  ProviderSpec gone = spec;
  if (GetParam().server == Server::webdav) {
    gone.settings["baseUrl"] = "http://127.0.0.1:9/dav/";
    auto down = buildProvider(gone, environment);
    auto result = testing::runTask(conflictResolver.resolveAll(
        std::map<int64_t, R>{{d.id, R::keepTheirs}, {b.id, R::keepMine}}, bench.localRoot(), *down, rows, index()));
    testing::runTask(disposeProviderOffLoop(std::move(down)));
    EXPECT_TRUE(result.resolved.empty());
    ASSERT_EQ(result.failures.size(), 2u);
    EXPECT_TRUE(result.failures.at("d.txt").starts_with("SocketException: ")) << result.failures.at("d.txt");
    EXPECT_EQ(bench.localTree(), localBefore);
    EXPECT_EQ(ConflictBench::remoteTree(*provider), remoteBefore);
  }

  // "Keep all mine" leaves the two that moved on and keeps d as mine.
  auto all = testing::runTask(conflictResolver.resolveAll(
      std::map<int64_t, R>{{a.id, R::keepMine}, {b.id, R::keepMine}, {d.id, R::keepMine}}, bench.localRoot(),
      *provider, rows, index()));
  EXPECT_EQ(all.changed, (std::vector<int64_t>{a.id, b.id}));
  EXPECT_EQ(all.resolved, (std::vector<std::pair<int64_t, R>>{{d.id, R::keepMine}}));
  EXPECT_TRUE(all.failures.empty()) << all.failures.begin()->second;

  // The next run brings every later version to both sides; the choices now
  // act on them.
  auto next = bench.sync(*provider);
  EXPECT_TRUE(next.failures.empty()) << next.failures.front().message;
  EXPECT_TRUE(next.conflicts.empty());
  EXPECT_EQ(bench.localTree().at("a.txt"), "theirs A, later");
  EXPECT_EQ(ConflictBench::remoteTree(*provider).at("b.txt"), "mine B, later");
  EXPECT_EQ(bench.localTree().at(c.conflictRelPath), "mine C, edited over there");
  auto again = testing::runTask(conflictResolver.resolveAll(
      std::map<int64_t, R>{{a.id, R::keepMine}, {b.id, R::keepTheirs}, {c.id, R::keepTheirs}}, bench.localRoot(),
      *provider, rows, index()));
  EXPECT_TRUE(again.failures.empty()) << again.failures.begin()->second;
  EXPECT_TRUE(again.changed.empty());
  const Tree expected{{"a.txt", "mine A"}, {"b.txt", "mine B, later"}, {"docs/c.txt", "theirs C!"}, {"d.txt", "mine D"}};
  EXPECT_EQ(bench.localTree(), expected);
  EXPECT_EQ(ConflictBench::remoteTree(*provider), expected);
  EXPECT_TRUE(bench.sync(*provider).conflicts.empty());
}

// "Keep all mine" looks at the server once, when its first row is checked,
// and not again for each row, though its rows run several at once. A file
// that the other device saves after that look (and after the row's own
// check) is not written over: the upload names the version the look saw,
// the server refuses it, and that one conflict is left as it is while the
// others are resolved. A single resolution takes a look of its own.
TEST_P(ConflictResolverServerTest, ABatchLooksOnceAndStillRefusesAFileThatMovedOnAfterTheLook) {
  auto rows = bench.makeConflicts(*provider, {{"a.txt", "mine A", "theirs A!"},
                                              {"b.txt", "mine B", "theirs B!"},
                                              {"docs/c.txt", "mine C", "theirs C!"},
                                              {"docs/d.txt", "mine D", "theirs D!"}});
  ASSERT_EQ(rows.size(), 4u);
  const ConflictRow a = rows[0], b = rows[1], c = rows[2], d = rows[3];
  // The other device, with a connection of its own.
  auto other = buildProvider(spec, environment);
  ScriptedRemote counted(*provider);
  int listings = 0;
  counted.hook = [&](const std::string& op, const std::string& relPath) {
    if (op == "list") ++listings;
    // After the look and c's own check, as its upload starts: c moves on.
    if (op == "upload" && relPath == c.relPath) bench.putRemote(*other, c.relPath, "theirs C, saved after the look");
  };
  std::map<int64_t, R> all;
  for (const auto& row : {a, b, c}) all[row.id] = R::keepMine;
  auto result =
      testing::runTask(conflictResolver.resolveAll(all, bench.localRoot(), counted, rows, index()));
  EXPECT_EQ(listings, 1);
  EXPECT_EQ(result.resolved, (std::vector<std::pair<int64_t, R>>{{a.id, R::keepMine}, {b.id, R::keepMine}}));
  EXPECT_EQ(result.changed, std::vector<int64_t>{c.id});
  EXPECT_TRUE(result.failures.empty()) << result.failures.begin()->second;
  Tree local = bench.localTree();
  Tree remote = ConflictBench::remoteTree(*provider);
  EXPECT_EQ(remote.at("a.txt"), "mine A");
  EXPECT_EQ(remote.at("b.txt"), "mine B");
  EXPECT_EQ(local.at("b.txt"), "mine B");
  EXPECT_EQ(remote.at("docs/c.txt"), "theirs C, saved after the look");
  EXPECT_EQ(local.at("docs/c.txt"), "theirs C!");
  EXPECT_EQ(local.at(c.conflictRelPath), "mine C");
  EXPECT_EQ(remote.at(c.conflictRelPath), "mine C");

  // One resolution looks for itself, also right after a batch.
  counted.hook = [&](const std::string& op, const std::string&) {
    if (op == "list") ++listings;
  };
  testing::runTask(conflictResolver.resolve(bench.localRoot(), counted, R::keepMine, d, index()));
  EXPECT_EQ(listings, 2);
  EXPECT_EQ(ConflictBench::remoteTree(*provider).at("docs/d.txt"), "mine D");
  testing::runTask(disposeProviderOffLoop(std::move(other)));

  // The next run brings c's later version here and keeps the copy; the rest
  // is in step.
  auto next = bench.sync(*provider);
  EXPECT_TRUE(next.failures.empty()) << next.failures.front().message;
  EXPECT_EQ(bench.localTree().at("docs/c.txt"), "theirs C, saved after the look");
  EXPECT_EQ(bench.localTree().at("a.txt"), "mine A");
}

// The S3 server itself refuses a request part-way: keepMine's upload (PUT)
// and, on another conflict, keepTheirs' remote delete.
class ConflictResolverS3Test : public ConflictResolverServerTest {};

TEST_P(ConflictResolverS3Test, ServerRefusingARequestLosesNothing) {
  auto rows = bench.makeConflicts(*provider, {{"a.txt", "mine A", "theirs A!"}, {"b.txt", "mine B", "theirs B!"}});
  ASSERT_EQ(rows.size(), 2u);
  const Tree before = bench.localTree();
  failNextS3("PUT", 403);
  auto mine = testing::runTask(conflictResolver.resolveAll(std::map<int64_t, R>{{rows[0].id, R::keepMine}},
                                                           bench.localRoot(), *provider, rows, index()));
  EXPECT_TRUE(mine.resolved.empty());
  ASSERT_EQ(mine.failures.size(), 1u);
  EXPECT_EQ(mine.failures.at("a.txt"), "S3Exception: Injected failure 403 (InjectedFailure, HTTP 403)");
  EXPECT_EQ(bench.localTree(), before);
  EXPECT_EQ(ConflictBench::remoteTree(*provider), before);

  failNextS3("DELETE", 403);
  auto theirs = testing::runTask(conflictResolver.resolveAll(std::map<int64_t, R>{{rows[1].id, R::keepTheirs}},
                                                             bench.localRoot(), *provider, rows, index()));
  EXPECT_TRUE(theirs.resolved.empty());
  ASSERT_EQ(theirs.failures.size(), 1u);
  // The local copy went as chosen; the remote keeps the same version.
  EXPECT_FALSE(bench.localTree().contains(rows[1].conflictRelPath));
  EXPECT_EQ(ConflictBench::remoteTree(*provider).at(rows[1].conflictRelPath), "mine B");
}

INSTANTIATE_TEST_SUITE_P(Servers, ConflictResolverServerTest,
                         ::testing::Values(ServerCase{Server::webdav, "ApacheWebDav", "TW_APACHE_WEBDAV_URL"},
                                           ServerCase{Server::sftp, "Sshd", "SSHD_PORT"},
                                           ServerCase{Server::s3, "S3rver", "TW_S3_ENDPOINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Servers, ConflictResolverS3Test,
                         ::testing::Values(ServerCase{Server::s3, "S3rver", "TW_S3_ENDPOINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::app
