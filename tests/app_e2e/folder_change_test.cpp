// A pairing that runs when its files change: a file edited in place starts
// one background run some five seconds later (the watch's quiet time), and
// that run's notification reaches the notification server on the session
// bus; the manual run before it notifies nothing.
#include <QDateTime>
#include <cstdlib>
#include <fstream>

#include "app/data/app_database.h"
#include "app/state/startup_values.h"
#include "tests/app_e2e/app_e2e_fixture.h"

namespace tw::app_e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(AppE2E, AFileEditedInPlaceStartsOneBackgroundRunThatNotifies) {
  auto* server = notificationServer();
  ASSERT_NE(server, nullptr) << "the fake notification server could not take its name";
  auto remote = requireRemote(Kind::webdav, "app-e2e-watch");
  if (!remote) return;
  startApp();
  ASSERT_FALSE(getStartedWithAccount(*remote).id.empty());
  prepareRemote(*remote);
  const fs::path local = path("local");
  writeFile(local / "draft.txt", "first words");
  const QString schedule = QString::fromStdString(std::string(startup_->localizations().onChangeSchedule()));
  const data::Pairing p = addPairing(QStringLiteral("Watched"), local, remote->folder, 0, schedule);
  ASSERT_FALSE(p.id.empty());
  EXPECT_EQ(p.scheduleKind, data::ScheduleKind::onChange);
  openPairing(p.id);
  // The first push, by hand, so the watch has a known state to follow.
  const auto first = syncFromDetail(p.id);
  ASSERT_EQ(first.filesTransferred, 1);
  auto db = container().read(app::appDatabaseProvider);
  const size_t callsBefore = server->calls().size();
  const size_t reportsBefore = db->listReports(p.id).size();

  const int64_t editedAt = QDateTime::currentMSecsSinceEpoch();
  {
    std::ofstream out(local / "draft.txt", std::ios::app);
    out << ", and more";
  }
  const auto background = waitForReport(p.id, lastReport(p.id), 60000);
  ASSERT_TRUE(background.has_value()) << "no run followed the edit";
  EXPECT_EQ(background->filesTransferred, 1);
  const int64_t after = background->startedAtMs - editedAt;
  EXPECT_GE(after, 4000) << "the run did not wait for the folder to be quiet";
  EXPECT_LE(after, 20000);
  EXPECT_EQ(remoteFiles(p.id).at("draft.txt"), "first words, and more");

  ASSERT_TRUE(waitUntil([&] { return server->calls().size() > callsBefore; }, 30000)) << "no notification";
  EXPECT_EQ(server->calls().size(), callsBefore + 1);
  const auto& call = server->calls().back();
  EXPECT_TRUE((call.summary + call.body).contains(QStringLiteral("Watched")))
      << call.summary.toStdString() << " / " << call.body.toStdString();
  EXPECT_EQ(db->listReports(p.id).size(), reportsBefore + 1);
  shot(QStringLiteral("watched-after-background-run"));
}

}  // namespace
}  // namespace tw::app_e2e
