// Transfers and listings checked against what was listed and sent, with a
// fault-injecting front (tests/servers/fault_front) between the engine and a
// real server: a PUT body stored cut under a success answer, a GET body cut
// or padded, a login page served with 200, another version's ETag, a 404
// for a folder its parent lists. Each row faults one run and lets the next
// one through. In every row nothing on either side is replaced by less (the
// local files keep their whole content, the server keeps whole files), the
// faulted file fails the run or the listing fails it, and the run after the
// fault brings both sides to the same whole content, with a last run that
// moves nothing.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/digest.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/servers/fault_front/fault_front.h"

namespace tw::e2e {
namespace {

using testing::Fault;
using testing::FaultFront;
using testing::FaultRule;

const char* faultName(Fault fault) {
  switch (fault) {
    case Fault::storeHalf:
      return "StoredHalf";
    case Fault::cutBody:
      return "CutBody";
    case Fault::padBody:
      return "PaddedBody";
    case Fault::cutBodyChunked:
      return "CutChunkedBody";
    case Fault::padBodyChunked:
      return "PaddedChunkedBody";
    case Fault::loginPage:
      return "LoginPage";
    case Fault::loginPageChunked:
      return "ChunkedLoginPage";
    case Fault::otherEtag:
      return "OtherVersionsEtag";
    case Fault::notFound:
      return "FolderNotFound";
    case Fault::dropAnswer:
      return "AnswerLost";
    case Fault::dropRequest:
      return "RequestLost";
    case Fault::status:
      return "Status";
    case Fault::holdRequest:
      return "RequestHeld";
    case Fault::delayRequest:
      return "RequestDelayed";
  }
  return "?";
}

const char* directionName(SyncDirection direction) {
  switch (direction) {
    case SyncDirection::push:
      return "Push";
    case SyncDirection::pull:
      return "Pull";
    case SyncDirection::twoWay:
      return "TwoWay";
  }
  return "?";
}

// What the faulted run has to move.
enum class Scene {
  download,      // another device replaced the in-step file on the server
  uploadNew,     // a new local file
  uploadEdit,    // the in-step file edited locally
  listedFolder,  // nothing: the server's folder "sub" answers its listing with 404
};

struct Row {
  std::string server;
  SyncDirection direction;
  Scene scene;
  Fault fault;
  std::size_t size = 65536;  // of the version the faulted run moves
  int times = -1;            // how many requests the fault hits; -1: all of the run's
};

const char* serverName(const std::string& server) {
  if (server == "s3rver") return "S3";
  if (server == "rclone_webdav") return "Rclone";
  if (server == "nginx_webdav") return "Nginx";
  return "Apache";
}

std::string rowName(const Row& row) {
  std::string name = serverName(row.server);
  name += directionName(row.direction);
  switch (row.scene) {
    case Scene::download:
      name += "Download";
      break;
    case Scene::uploadNew:
      name += "NewUpload";
      break;
    case Scene::uploadEdit:
      name += "EditUpload";
      break;
    case Scene::listedFolder:
      name += "Listing";
      break;
  }
  name += faultName(row.fault);
  if (row.scene != Scene::listedFolder) name += std::to_string(row.size);
  if (row.times > 0) name += "Once";
  return name;
}

void PrintTo(const Row& row, std::ostream* os) {
  *os << rowName(row);
}

// A tree as its files' lengths and hashes, which a failure can show.
std::map<std::string, std::string> shown(const Tree& tree) {
  std::map<std::string, std::string> out;
  for (const auto& [path, content] : tree)
    out[path] = std::to_string(content.size()) + " bytes, md5 " + md5Hex(content);
  return out;
}

constexpr const char* kFile = "docs/file.bin";
const std::vector<std::string> kSubFiles = {"sub/1.txt",        "sub/2.txt",        "sub/3.txt",
                                            "sub/deeper/4.txt", "sub/deeper/5.txt", "sub/6.txt"};

class TransferCheck : public E2eTest, public ::testing::WithParamInterface<Row> {
 public:
  struct Outcome {
    std::optional<EventLog> log;  // none when the run threw
    std::string error;            // what it threw
  };

 protected:
  void SetUp() override {
    useServer(GetParam().server);
    if (IsSkipped() || HasFatalFailure()) return;
    front_.emplace(target().httpOrigin());
  }

  // One run through the front; a failure of the whole run is an outcome too.
  Outcome runThroughFront(const PairingConfig& cfg) {
    auto provider = target().providerVia(front_->origin());
    Outcome out;
    EventLog log;
    engine::SyncEngine engine(store());
    try {
      engine.run(cfg, *provider, 4, log.sink());
      EXPECT_EQ(log.violation(), "");
      out.log = std::move(log);
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    return out;
  }

  FaultRule rule() const {
    const Row& row = GetParam();
    FaultRule r{.fault = row.fault, .times = row.times};
    switch (row.scene) {
      case Scene::download:
        r.method = "GET", r.pathContains = "/file.bin";
        break;
      // The temporary name of an upload begins with the file's own.
      case Scene::uploadNew:
      case Scene::uploadEdit:
        r.method = "PUT", r.pathContains = "/file.bin";
        break;
      case Scene::listedFolder:
        r.method = "PROPFIND", r.pathEndsWith = "/sub/";
        break;
    }
    return r;
  }

  // With the fault gone, one run brings both sides to `expected` and the
  // one after it moves nothing.
  void expectConverges(const PairingConfig& cfg, const fs::path& local, const Tree& expected) {
    front_->clear();
    auto mended = runThroughFront(cfg);
    ASSERT_TRUE(mended.log) << mended.error;
    EXPECT_EQ(mended.log->report().status, engine::SyncStatus::ok);
    EXPECT_EQ(shown(treeOf(local)), shown(expected));
    EXPECT_EQ(shown(remote()), shown(expected));
    auto quiet = runThroughFront(cfg);
    ASSERT_TRUE(quiet.log) << quiet.error;
    EXPECT_EQ(opsOf(*quiet.log), std::vector<std::string>{}) << "the run after the mending one moved something";
    expectNoTemporaryFiles(local);
  }

  std::optional<FaultFront> front_;
};

bool failed(const TransferCheck::Outcome& outcome, const std::string& relPath) {
  if (!outcome.log) return !outcome.error.empty();
  for (const auto& f : outcome.log->report().failures)
    if (f.relPath == relPath) return true;
  return false;
}

TEST_P(TransferCheck, NothingIsReplacedByLessAndTheNextRunConverges) {
  if (IsSkipped() || HasFatalFailure()) return;
  const Row& row = GetParam();
  const auto local = localRoot("local");
  const auto cfg = config("fronted", local, row.direction);
  const std::string first = pseudoRandom(50000, 1);
  const std::string second = pseudoRandom(row.size, 2);

  // Both sides in step before the faulted run.
  Tree inStep;
  if (row.scene == Scene::listedFolder) {
    inStep["top.txt"] = "at the top";
    for (const auto& path : kSubFiles) inStep[path] = "content of " + path;
  } else if (row.scene != Scene::uploadNew) {
    inStep[kFile] = first;
  }
  for (const auto& [path, content] : inStep) {
    if (row.direction == SyncDirection::push)
      writeFile(local, path, content);
    else
      putRemote(*target().provider(), scratch(), path, content);
  }
  if (!inStep.empty()) {
    auto setUp = runThroughFront(cfg);
    ASSERT_TRUE(setUp.log) << setUp.error;
    ASSERT_EQ(shown(treeOf(local)), shown(inStep));
    ASSERT_EQ(shown(remote()), shown(inStep));
  }

  Tree expected = inStep;
  switch (row.scene) {
    case Scene::download:
      putRemote(*target().provider(), scratch(), kFile, second);
      expected[kFile] = second;
      break;
    case Scene::uploadNew:
    case Scene::uploadEdit:
      writeFile(local, kFile, second);
      expected[kFile] = second;
      break;
    case Scene::listedFolder:
      break;
  }

  front_->set({rule()});
  const auto faulted = runThroughFront(cfg);
  EXPECT_GT(front_->hits(), 0) << "the fault never met a request";
  const Tree localAfter = treeOf(local);
  const Tree remoteAfter = remote();
  switch (row.scene) {
    case Scene::download:
      // The local file keeps the version it had; the server keeps its own.
      EXPECT_TRUE(failed(faulted, kFile)) << "the faulted download counted as done";
      EXPECT_EQ(shown(localAfter), shown(inStep));
      EXPECT_EQ(shown(remoteAfter), shown(expected));
      break;
    case Scene::uploadNew:
      EXPECT_TRUE(failed(faulted, kFile)) << "the upload stored cut counted as done";
      EXPECT_EQ(shown(localAfter), shown(expected));
      break;
    case Scene::uploadEdit: {
      EXPECT_TRUE(failed(faulted, kFile)) << "the upload stored cut counted as done";
      EXPECT_EQ(shown(localAfter), shown(expected));
      // The server holds the old whole version or the new one, never a cut;
      // but Apache, which stores a PUT whole or not at all, takes a small
      // replacement in one PUT under its lock, so a front that lies about
      // the body stores that cut. The check under the lock finds it: the
      // upload fails, and the next run sends it again over that version.
      ASSERT_TRUE(remoteAfter.contains(kFile));
      const std::string& onServer = remoteAfter.at(kFile);
      const bool cutUnderLock = row.server == "apache_webdav" && onServer.size() < second.size() &&
                                second.compare(0, onServer.size(), onServer) == 0;
      EXPECT_TRUE(onServer == first || onServer == second || cutUnderLock)
          << "the server holds " << onServer.size() << " bytes";
      break;
    }
    case Scene::listedFolder:
      // A folder asked again that answers once more fails the listing; one
      // 404 is asked again and the run goes on. Either way nothing goes.
      if (row.times < 0) {
        EXPECT_NE(faulted.error.find("the folder sub "), std::string::npos)
            << "the listing did not fail: " << faulted.error;
      } else {
        ASSERT_TRUE(faulted.log) << faulted.error;
      }
      if (faulted.log) {
        EXPECT_EQ(faulted.log->report().filesDeleted, 0);
      }
      EXPECT_EQ(shown(localAfter), shown(inStep));
      EXPECT_EQ(shown(remoteAfter), shown(inStep));
      break;
  }
  expectConverges(cfg, local, expected);
}

std::vector<Row> listingRows() {
  std::vector<Row> rows;
  for (auto direction : {SyncDirection::push, SyncDirection::pull, SyncDirection::twoWay})
    for (int times : {-1, 1})
      rows.push_back({"apache_webdav", direction, Scene::listedFolder, Fault::notFound, 0, times});
  return rows;
}

const char* const kServers[] = {"apache_webdav", "s3rver"};

std::vector<Row> downloadRows() {
  struct Download {
    Fault fault;
    std::size_t size;
  };
  const Download downloads[] = {
      {Fault::cutBody, 2500000},        {Fault::padBody, 65536},   {Fault::cutBodyChunked, 65536},
      {Fault::padBodyChunked, 2500000}, {Fault::loginPage, 65536}, {Fault::loginPageChunked, 65536},
      {Fault::otherEtag, 65536},
  };
  std::vector<Row> rows;
  for (const std::string server : kServers)
    for (auto direction : {SyncDirection::pull, SyncDirection::twoWay})
      for (const auto& d : downloads) rows.push_back({server, direction, Scene::download, d.fault, d.size});
  return rows;
}

std::vector<Row> uploadRows() {
  std::vector<Row> rows;
  // rclone answers a PUT with the MD5 of what it stored as its tag; nginx
  // has no locks and replaces a file through a copy moved aside.
  for (const std::string server : {"apache_webdav", "rclone_webdav", "nginx_webdav", "s3rver"}) {
    for (auto direction : {SyncDirection::push, SyncDirection::twoWay}) {
      // On WebDAV a small new file goes in one PUT; a large one, or an
      // edit, through a temporary name.
      rows.push_back({server, direction, Scene::uploadNew, Fault::storeHalf, 65536});
      rows.push_back({server, direction, Scene::uploadNew, Fault::storeHalf, 2500000});
      rows.push_back({server, direction, Scene::uploadEdit, Fault::storeHalf, 65536});
    }
  }
  return rows;
}

std::string paramName(const ::testing::TestParamInfo<Row>& info) {
  return rowName(info.param);
}

// A listing that loses a folder: the WebDAV provider's own check.
INSTANTIATE_TEST_SUITE_P(Listing, TransferCheck, ::testing::ValuesIn(listingRows()), paramName);

// Downloads: the provider holds the answer to the listed version (its
// ETag, its length, the MD5 of an S3 object) and the executor the bytes to
// the listed size.
INSTANTIATE_TEST_SUITE_P(Downloads, TransferCheck, ::testing::ValuesIn(downloadRows()), paramName);

// Uploads: the provider checks the length (and on S3 the hash) the server
// stored against what it sent, before a temporary file takes the name.
INSTANTIATE_TEST_SUITE_P(Uploads, TransferCheck, ::testing::ValuesIn(uploadRows()), paramName);

}  // namespace
}  // namespace tw::e2e
