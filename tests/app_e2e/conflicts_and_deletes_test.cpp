// Two scenarios on a WebDAV pairing of the running application: a file
// edited on both sides becomes a conflict shown on the pairing's page and
// is resolved there with keep both, keep mine and keep theirs; and a push
// pairing whose many local deletions hold the run until the delete-guard
// sheet, which names the count, is approved: exactly those files go.
#include <QApplication>
#include <cstdlib>

#include "app/data/app_database.h"
#include "app/state/startup_values.h"
#include "tests/app_e2e/app_e2e_fixture.h"

namespace tw::app_e2e {
namespace {

namespace fs = std::filesystem;

class OnWebDav : public AppE2E {
 protected:
  // Onboarding with the Apache WebDAV account; false when the server is
  // not there.
  bool startWithAccount(const std::string& stem) {
    remote = requireRemote(Kind::webdav, stem);
    if (!remote) return false;
    startApp();
    const data::Account account = getStartedWithAccount(*remote);
    EXPECT_FALSE(account.id.empty());
    prepareRemote(*remote);
    return !account.id.empty();
  }
  std::vector<data::ConflictRow> openConflicts(const std::string& id) {
    return container().read(app::appDatabaseProvider)->listOpenConflicts(id);
  }

  std::optional<Remote> remote;
};

TEST_F(OnWebDav, ConflictsAreShownAndResolvedWithEachChoice) {
  if (!startWithAccount("app-e2e-conflicts")) GTEST_SKIP() << "no WebDAV server";
  const fs::path local = path("local");
  writeFile(local / "both.txt", "base both");
  writeFile(local / "mine.txt", "base mine");
  writeFile(local / "theirs.txt", "base theirs");
  const data::Pairing p = addPairing(QStringLiteral("Shared"), local, remote->folder, 2);
  ASSERT_FALSE(p.id.empty());
  openPairing(p.id);
  ASSERT_EQ(syncFromDetail(p.id).filesTransferred, 3);

  struct Case {
    const char* file;
    const char* key;
    bool confirm;        // keep theirs asks before deleting the copy
    std::string content; // the file's content on both sides afterwards
    bool copyKept;
  };
  const Case cases[] = {
      {"both.txt", "keep-both", false, "theirs, edited there", true},
      {"mine.txt", "keep-mine", false, "mine, edited here and longer", false},
      {"theirs.txt", "keep-theirs", true, "theirs, edited there", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    writeFile(local / c.file, "mine, edited here and longer");
    putRemoteFile(p.id, c.file, "theirs, edited there");
    const engine::SyncReport report = syncFromDetail(p.id);
    ASSERT_EQ(report.conflicts.size(), 1u);
    const auto open = openConflicts(p.id);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open.front().relPath, c.file);
    const std::string copy = open.front().conflictRelPath;
    EXPECT_NE(copy, c.file);
    // Both versions are kept until the choice: theirs under the name, mine
    // as the copy, on both sides.
    EXPECT_EQ(localFiles(local).at(c.file), "theirs, edited there");
    EXPECT_EQ(localFiles(local).at(copy), "mine, edited here and longer");
    EXPECT_EQ(remoteFiles(p.id).at(copy), "mine, edited here and longer");
    ASSERT_NE(shown(QStringLiteral("single-conflict")), nullptr);
    shot(QStringLiteral("conflict-") + c.key);
    click(QString::fromLatin1(c.key));
    if (c.confirm) click(QStringLiteral("confirmDeleteAction"));
    ASSERT_TRUE(waitUntil([&] { return openConflicts(p.id).empty(); }));
    EXPECT_TRUE(gone(QStringLiteral("single-conflict")));
    const auto here = localFiles(local);
    const auto there = remoteFiles(p.id);
    EXPECT_EQ(here.at(c.file), c.content);
    EXPECT_EQ(there.at(c.file), c.content);
    EXPECT_EQ(here.count(copy), c.copyKept ? 1u : 0u);
    EXPECT_EQ(there.count(copy), c.copyKept ? 1u : 0u);
    EXPECT_EQ(here, there);
  }
  EXPECT_TRUE(container().read(app::appDatabaseProvider)->openConflictCounts()[p.id] == 0);
  shot(QStringLiteral("conflicts-resolved"));
}

TEST_F(OnWebDav, ManyLocalDeletionsOfAPushPairingWaitForApproval) {
  if (!startWithAccount("app-e2e-deletes")) GTEST_SKIP() << "no WebDAV server";
  const fs::path local = path("local");
  for (int i = 0; i < 20; ++i) writeFile(local / ("file-" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
  const data::Pairing p = addPairing(QStringLiteral("Outbox"), local, remote->folder, 0);
  ASSERT_FALSE(p.id.empty());
  EXPECT_EQ(p.direction, "push");
  openPairing(p.id);
  ASSERT_EQ(syncFromDetail(p.id).filesTransferred, 20);
  ASSERT_EQ(remoteFiles(p.id).size(), 20u);

  std::map<std::string, std::string> kept;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "file-" + std::to_string(i) + ".txt";
    if (i < 12)
      fs::remove(local / name);
    else
      kept[name] = "file " + std::to_string(i);
  }
  const auto before = lastReport(p.id);
  click(QStringLiteral("detail-sync"));
  // Held: the sheet names the twelve deletions and nothing is deleted yet.
  QWidget* approve = shown(QStringLiteral("deleteFilesAction"), 60000);
  ASSERT_NE(approve, nullptr);
  EXPECT_TRUE(std::holds_alternative<app::StatusAttention>(status(p.id)));
  const l10n::AppLocalizations l10n = startup_->localizations();
  EXPECT_EQ(approve->accessibleName(), QString::fromStdString(l10n.deleteFilesAction(12)));
  EXPECT_EQ(remoteFiles(p.id).size(), 20u);
  shot(QStringLiteral("delete-guard"));
  click(QStringLiteral("deleteFilesAction"));
  const auto report = waitForReport(p.id, before);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->filesDeleted, 12);
  EXPECT_EQ(remoteFiles(p.id), kept);
  EXPECT_EQ(localFiles(local), kept);
  shot(QStringLiteral("delete-guard-approved"));
}

}  // namespace
}  // namespace tw::app_e2e
