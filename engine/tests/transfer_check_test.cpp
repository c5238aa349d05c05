// Transfers that the server did not carry as asked: a download whose body is
// cut, padded or a page served in the file's place, an upload stored at
// another length. End-to-end runs with a real index database and the
// folder-backed remote made to misbehave; each case checks that no file on
// either side is replaced by less, that the index keeps what it had, and
// that once the fault is gone the next run brings both sides together.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/errors.h"
#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/src/util/paths.h"
#include "engine/tests/support/engine_run.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::engine {
namespace {

using testing::EventLog;
using testing::FolderProvider;
using testing::TempDir;
using testing::treeOf;
using testing::writeFile;
namespace fs = std::filesystem;
using testing::NoWait;
using testing::plannedOps;
using testing::Tree;

const std::string kMismatch = std::string("Bad state: ") + kTransferMismatchMessage;
const std::string kNotStored = std::string("Bad state: ") + kUploadNotStoredMessage;
const std::string kLoginPage =
    "<!DOCTYPE html><html><head><title>Sign in</title></head><body><form action=\"/login\" method=\"post\">"
    "<input name=\"user\"><input name=\"password\" type=\"password\"></form></body></html>\n";

// What the faulty server does to the bodies of the case's file.
// cutUploadLearned: the upload answers no revision, and the batch that
// learns it from the folder's listing finds the file stored short.
enum class Fault { cutDownload, padDownload, loginPage, cutUpload, cutUploadNoRef, cutUploadLearned };

// The folder-backed remote, with a batch on demand that learns the uploads'
// revisions from a listing and compares the listed length with the bytes
// sent, as a server without ETags on PUT makes the providers do.
class LearningProvider : public FolderProvider {
 public:
  using FolderProvider::FolderProvider;
  bool batching = false;

  class Batch : public ProviderBatch {
   public:
    explicit Batch(LearningProvider& p) : p_(p) {}
    std::vector<std::optional<std::string>> revisionsOf(const std::vector<std::string>& relPaths,
                                                        std::stop_token stop) override {
      std::vector<std::optional<std::string>> refs;
      for (auto& learned : learn(relPaths, stop)) refs.push_back(learned.storedOtherwise ? std::nullopt : learned.ref);
      return refs;
    }
    std::vector<Learned> learn(const std::vector<std::string>& relPaths, std::stop_token stop) override {
      std::map<std::string, RemoteEntry> listed;
      p_.list([&](RemoteEntry e) { listed[e.relPath] = e; }, stop);
      std::vector<Learned> out;
      std::lock_guard lock(p_.mutex_);
      for (const auto& path : relPaths) {
        const auto it = listed.find(path);
        const auto sent = p_.sent_.find(path);
        if (it == listed.end() || sent == p_.sent_.end())
          out.push_back({});
        else
          out.push_back({it->second.ref, it->second.size != sent->second});
      }
      return out;
    }

   private:
    LearningProvider& p_;
  };

  std::unique_ptr<ProviderBatch> beginBatch(int workers) override {
    FolderProvider::beginBatch(workers);
    if (!batching) return nullptr;
    return std::make_unique<Batch>(*this);
  }
  using FolderProvider::upload;
  RemoteEntry upload(HashingFileSource& source, const WriteBase& base, std::stop_token stop) override {
    RemoteEntry entry = FolderProvider::upload(source, base, stop);
    if (!batching) return entry;
    std::lock_guard lock(mutex_);
    sent_[entry.relPath] = source.length();
    // The answer tells neither the stored length nor the revision.
    return RemoteEntry{entry.relPath, source.length(), std::nullopt, std::nullopt, ""};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int64_t> sent_;
};

// Where the case starts from: what each side holds before the faulty run.
enum class Start {
  remoteOnly,   // a first run; the file only on the server
  localOnly,    // a first run; the file only here
  remoteEdit,   // in step, then the server's copy edited
  localEdit,    // in step, then the local copy edited
  bothEdited,   // in step, then both edited: a conflict
};

struct Case {
  const char* name;
  SyncDirection direction;
  Start start;
  Fault fault;
  // The failure the faulty run reports for the file.
  const std::string& failure;
};

const std::string kOld(40'000, 'o');
const std::string kLocalNew = std::string(90'000, 'L') + "local edit";
const std::string kRemoteNew = std::string(120'000, 'R') + "remote edit";

class TransferCheckTest : public ::testing::TestWithParam<Case> {
 protected:
  TransferCheckTest()
      : localRoot(dir.path() / "local"), remoteRoot(dir.path() / "remote"), store(pathToUtf8(dir.path() / "i.db")) {
    fs::create_directories(localRoot);
  }

  EventLog run(SyncDirection direction, RemoteProvider& provider) {
    return testing::runChecked(store, PairingConfig{"p", pathToUtf8(localRoot), direction, {}, "laptop"}, provider, 2,
                               {}, &sleeper);
  }

  void expectNoTemporaryFiles() {
    for (auto& e : fs::recursive_directory_iterator(localRoot))
      EXPECT_FALSE(IgnoreRules::ignoresFile(pathToUtf8(e.path().filename()))) << e.path();
  }

  static void expectEveryContentKept(const Tree& before, const Tree& after) {
    for (const auto& [path, content] : before) {
      bool kept = false;
      for (const auto& [p, now] : after) kept = kept || now == content;
      EXPECT_TRUE(kept) << path << " lost its content of " << content.size() << " bytes";
    }
  }

  static void expectOnlyWholeContents(const Tree& tree) {
    for (const auto& [path, content] : tree)
      EXPECT_TRUE(content == kOld || content == kLocalNew || content == kRemoteNew || content == "stays\n")
          << path << " holds what the server sent in error (" << content.size() << " bytes)";
  }

  void installFault(LearningProvider& provider, Fault fault) {
    const auto cut = [](std::string body) { return body.substr(0, body.size() / 2); };
    switch (fault) {
      case Fault::cutDownload:
        provider.servedBody = [=](const std::string&, std::string body) { return cut(std::move(body)); };
        break;
      case Fault::padDownload:
        provider.servedBody = [](const std::string&, std::string body) { return body + std::string(700, '\0'); };
        break;
      case Fault::loginPage:
        provider.servedBody = [](const std::string&, std::string) { return kLoginPage; };
        break;
      case Fault::cutUpload:
      case Fault::cutUploadNoRef:
      case Fault::cutUploadLearned:
        provider.storedBody = [=](const std::string&, std::string body) { return cut(std::move(body)); };
        provider.answerWithoutRef = fault == Fault::cutUploadNoRef;
        provider.batching = fault == Fault::cutUploadLearned;
        break;
    }
  }

  TempDir dir;
  fs::path localRoot, remoteRoot;
  SqliteIndexStore store;
  NoWait sleeper;
};

TEST_P(TransferCheckTest, NothingIsReplacedByLessAndTheNextRunConverges) {
  const Case& c = GetParam();
  LearningProvider provider(remoteRoot);
  switch (c.start) {
    case Start::remoteOnly:
      writeFile(remoteRoot, "doc.txt", kRemoteNew);
      break;
    case Start::localOnly:
      writeFile(localRoot, "doc.txt", kLocalNew);
      break;
    default:
      // Another file in step, which the faults leave alone.
      writeFile(localRoot, "other.txt", "stays\n");
      writeFile(localRoot, "doc.txt", kOld);
      ASSERT_EQ(run(c.direction == SyncDirection::pull ? SyncDirection::push : c.direction, provider)
                    .report()
                    .failures.size(),
                0u);
      ASSERT_EQ(treeOf(remoteRoot), treeOf(localRoot));
      if (c.start == Start::remoteEdit || c.start == Start::bothEdited) writeFile(remoteRoot, "doc.txt", kRemoteNew);
      if (c.start == Start::localEdit || c.start == Start::bothEdited) writeFile(localRoot, "doc.txt", kLocalNew);
      break;
  }
  const Tree localBefore = treeOf(localRoot);
  const auto indexBefore = store.loadAll("p");

  installFault(provider, c.fault);
  const EventLog faulty = run(c.direction, provider);
  const SyncReport report = faulty.report();
  ASSERT_EQ(report.failures.size(), 1u) << testing::eventName(faulty.events().back());
  EXPECT_EQ(report.failures[0].relPath, "doc.txt");
  EXPECT_EQ(report.failures[0].message, c.failure);
  EXPECT_EQ(report.status, SyncStatus::partial);
  expectNoTemporaryFiles();

  // Every local content of before is still there, whole, under some name,
  // and no local file holds what the server sent in error.
  expectEveryContentKept(localBefore, treeOf(localRoot));
  expectOnlyWholeContents(treeOf(localRoot));
  // A failed download leaves the index as it was.
  if (c.fault != Fault::cutUpload && c.fault != Fault::cutUploadLearned && c.start != Start::bothEdited) {
    EXPECT_EQ(store.loadAll("p"), indexBefore);
  }

  provider.servedBody = nullptr;
  provider.storedBody = nullptr;
  provider.answerWithoutRef = false;
  provider.batching = false;
  const EventLog next = run(c.direction, provider);
  EXPECT_EQ(next.report().failures.size(), 0u) << next.report().failures.front().message;
  EXPECT_EQ(treeOf(localRoot), treeOf(remoteRoot));
  if (c.start != Start::remoteEdit) expectEveryContentKept(localBefore, treeOf(localRoot));
  if (c.fault == Fault::cutUploadNoRef) {
    // The answer named no version, so the index kept its row, and the
    // server's cut copy meets the local edit as a conflict: the original
    // stays as the conflict copy on both sides.
    EXPECT_EQ(next.report().conflicts.size(), 1u);
  } else {
    expectOnlyWholeContents(treeOf(localRoot));
  }
  // The upload that was stored short is sent again, never fetched over the
  // local original nor turned into a conflict.
  if (c.fault == Fault::cutUpload || c.fault == Fault::cutUploadLearned) {
    EXPECT_EQ(plannedOps(next), std::vector<std::string>{"upload:doc.txt"});
    EXPECT_EQ(treeOf(localRoot).at("doc.txt"), localBefore.at("doc.txt"));
  }
  const EventLog quiet = run(c.direction, provider);
  EXPECT_EQ(plannedOps(quiet), std::vector<std::string>{});
  EXPECT_EQ(treeOf(localRoot), treeOf(remoteRoot));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TransferCheckTest,
    ::testing::Values(
        Case{"PullCutBodyOfAnEdit", SyncDirection::pull, Start::remoteEdit, Fault::cutDownload, kMismatch},
        Case{"PullPaddedBodyOfAnEdit", SyncDirection::pull, Start::remoteEdit, Fault::padDownload, kMismatch},
        Case{"PullLoginPageOnAFirstRun", SyncDirection::pull, Start::remoteOnly, Fault::loginPage, kMismatch},
        Case{"TwoWayCutBodyOfAnEdit", SyncDirection::twoWay, Start::remoteEdit, Fault::cutDownload, kMismatch},
        Case{"TwoWayPaddedBodyOnAFirstRun", SyncDirection::twoWay, Start::remoteOnly, Fault::padDownload, kMismatch},
        Case{"TwoWayLoginPageOfAnEdit", SyncDirection::twoWay, Start::remoteEdit, Fault::loginPage, kMismatch},
        Case{"TwoWayCutBodyInAConflict", SyncDirection::twoWay, Start::bothEdited, Fault::cutDownload, kMismatch},
        Case{"PushUploadStoredShortOnAFirstRun", SyncDirection::push, Start::localOnly, Fault::cutUpload, kNotStored},
        Case{"PushUploadStoredShortAfterAnEdit", SyncDirection::push, Start::localEdit, Fault::cutUpload, kNotStored},
        Case{"TwoWayUploadStoredShortOnAFirstRun", SyncDirection::twoWay, Start::localOnly, Fault::cutUpload,
             kNotStored},
        Case{"TwoWayUploadStoredShortAfterAnEdit", SyncDirection::twoWay, Start::localEdit, Fault::cutUpload,
             kNotStored},
        Case{"TwoWayUploadStoredShortWithoutRevision", SyncDirection::twoWay, Start::localEdit,
             Fault::cutUploadNoRef, kNotStored},
        Case{"PushUploadFoundShortByTheBatch", SyncDirection::push, Start::localOnly, Fault::cutUploadLearned,
             kNotStored},
        Case{"TwoWayUploadFoundShortByTheBatchOnAFirstRun", SyncDirection::twoWay, Start::localOnly,
             Fault::cutUploadLearned, kNotStored},
        Case{"TwoWayUploadFoundShortByTheBatchAfterAnEdit", SyncDirection::twoWay, Start::localEdit,
             Fault::cutUploadLearned, kNotStored}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::engine
