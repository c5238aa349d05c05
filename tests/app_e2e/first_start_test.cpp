// First start on an empty machine, for each kind of storage: onboarding's
// "Get started", the account form (tested against the loopback server and
// saved, its credentials in the Secret Service only), a two-way pairing
// made in the pairing form, its first run from the detail page: the files of
// both sides arrive on the other, the status reads up to date and the
// activity section holds one row. SFTP's first connection records the
// server's host key beside the database.
#include <QFile>
#include <cstdlib>

#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/ui/run_formats/run_formats.h"
#include "tests/app_e2e/app_e2e_fixture.h"

namespace tw::app_e2e {
namespace {

namespace fs = std::filesystem;

class FirstStart : public AppE2E, public ::testing::WithParamInterface<Kind> {};

TEST_P(FirstStart, OnboardingAnAccountAndATwoWayPairingThatRuns) {
  const Kind kind = GetParam();
  const QString k = kindName(kind);
  auto remote = requireRemote(kind, std::string("app-e2e-first-") + kindName(kind));
  if (!remote) return;

  startApp();
  ASSERT_NE(shown(QStringLiteral("onboarding-get-started")), nullptr);
  shot(k + "-1-onboarding");
  const data::Account account = getStartedWithAccount(*remote);
  ASSERT_FALSE(account.id.empty());
  EXPECT_EQ(account.kind, kind == Kind::webdav ? data::ProviderKind::webdav
                          : kind == Kind::sftp ? data::ProviderKind::sftp
                                               : data::ProviderKind::s3);
  // The credentials went to the Secret Service, not into the database.
  {
    QFile db(QString::fromStdString(startup_->databasePath()));
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    const QByteArray bytes = db.readAll();
    for (const auto& [key, value] : remote->fields) {
      if (key == "password" || key == "secretKey") {
        EXPECT_FALSE(bytes.contains(value.toUtf8())) << key.toStdString();
      }
    }
  }
  if (kind == Kind::sftp) {
    QFile known(QString::fromStdString((fs::path(startup_->databasePath()).parent_path() / "known_hosts").string()));
    ASSERT_TRUE(known.open(QIODevice::ReadOnly)) << "the first connection recorded no host key";
    EXPECT_TRUE(known.readAll().contains(
        QStringLiteral("[%1]:%2").arg(qEnvironmentVariable("SSHD_HOST"), qEnvironmentVariable("SSHD_PORT")).toUtf8()));
  }

  prepareRemote(*remote);
  const fs::path local = path("local");
  writeFile(local / "notes.txt", "hello from here");
  writeFile(local / "photos" / "a.jpg", std::string(70000, 'j'));
  const data::Pairing pairing = addPairing(QStringLiteral("Documents"), local, remote->folder, 2);
  ASSERT_FALSE(pairing.id.empty());
  EXPECT_EQ(pairing.direction, "twoWay");
  EXPECT_EQ(pairing.accountId, account.id);
  putRemoteFile(pairing.id, "from-there.txt", "hello from there");
  shot(k + "-2-pairings");

  openPairing(pairing.id);
  shot(k + "-3-detail-before-run");
  const engine::SyncReport report = syncFromDetail(pairing.id);
  EXPECT_EQ(report.status, engine::SyncStatus::ok);
  EXPECT_EQ(report.filesTransferred, 3);
  const l10n::AppLocalizations l10n = startup_->localizations();
  const QString upToDate = ui::statusLabel(engine::SyncStatus::ok, l10n);
  EXPECT_TRUE(waitUntil([&] {
    auto* cell = find(QStringLiteral("detail-status"));
    return cell != nullptr && cell->accessibleName().endsWith(QStringLiteral(": ") + upToDate);
  })) << find(QStringLiteral("detail-status"))->accessibleName().toStdString();
  shot(k + "-4-detail-after-run");

  const std::map<std::string, std::string> expected{{"from-there.txt", "hello from there"},
                                                    {"notes.txt", "hello from here"},
                                                    {"photos/a.jpg", std::string(70000, 'j')}};
  EXPECT_EQ(localFiles(local), expected);
  EXPECT_EQ(remoteFiles(pairing.id), expected);

  back();
  // The pairings list words a good last run as "In sync".
  const QString rowName = QStringLiteral("Documents. ") + QString::fromUtf8(l10n.inSyncStatus().data(), qsizetype(l10n.inSyncStatus().size()));
  EXPECT_TRUE(waitUntil([&] {
    auto* row = find(QString::fromStdString("pairing-" + pairing.id));
    return row != nullptr && row->accessibleName() == rowName;
  })) << find(QString::fromStdString("pairing-" + pairing.id))->accessibleName().toStdString();
  shot(k + "-5-pairings-after-run");
  click(QStringLiteral("sidebar-activity"));
  EXPECT_NE(shown(QStringLiteral("activity-row-0")), nullptr);
  EXPECT_EQ(find(QStringLiteral("activity-row-1")), nullptr);
  shot(k + "-6-activity");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FirstStart, ::testing::Values(Kind::webdav, Kind::sftp, Kind::s3),
                         [](const auto& info) { return std::string(kindName(info.param)); });

}  // namespace
}  // namespace tw::app_e2e
