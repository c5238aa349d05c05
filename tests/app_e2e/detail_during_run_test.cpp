// The pairing page while a real run goes on: a push of many small files to
// the WebDAV server, the window grabbed from the X server every 150 ms from
// the tap on sync until the report, and once more after it. Every picture
// shows the page with its content: the header and the facts row, where they
// stood before the run, are drawn (not a blank page, not one row).
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <map>

#include "app/ui/tests/support/ui_test_support.h"
#include "tests/app_e2e/app_e2e_fixture.h"

namespace tw::app_e2e {
namespace {

namespace fs = std::filesystem;

// True when `area` of `picture` holds a drawing: some pixels other than its
// most common colour (the background).
bool drawnIn(const QImage& picture, QRect area) {
  std::map<QRgb, int> counts;
  const QRect r = area.intersected(picture.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[picture.pixel(x, y)];
  int most = 0;
  for (const auto& [colour, n] : counts) most = std::max(most, n);
  const int total = r.width() * r.height();
  return total > 0 && total - most >= std::max(20, total / 500);
}

TEST_F(AppE2E, TheDetailPageKeepsItsContentOnScreenWhileARunGoesOn) {
  auto remote = requireRemote(Kind::webdav, "app-e2e-live");
  if (!remote) return;
  startApp();
  ASSERT_FALSE(getStartedWithAccount(*remote).id.empty());
  prepareRemote(*remote);
  const fs::path local = path("local");
  constexpr int kFiles = 1500;
  for (int i = 0; i < kFiles; ++i)
    writeFile(local / ("d" + std::to_string(i % 30)) / ("f" + std::to_string(i) + ".txt"), std::string(200, 'x'));
  const data::Pairing p = addPairing(QStringLiteral("Many files"), local, remote->folder, 0);
  ASSERT_FALSE(p.id.empty());
  openPairing(p.id);

  // Where the header and the facts stand, in the window's pixels.
  QWidget* page = shown(QStringLiteral("pairingDetailScreen"));
  QWidget* header = shown(QStringLiteral("detail-header"));
  QWidget* facts = shown(QStringLiteral("detail-status"));
  ASSERT_TRUE(page && header && facts);
  const qreal ratio = window()->devicePixelRatioF();
  auto inWindow = [&](QWidget* w) {
    const QRect r(w->mapTo(window(), QPoint(0, 0)), w->size());
    return QRect((r.topLeft() * ratio), (r.size() * ratio));
  };
  const QRect headerArea = inWindow(header);
  const QRect factsArea = inWindow(facts);

  int pictures = 0;
  int duringRun = 0;
  QStringList blank;
  auto grab = [&](const QString& when) {
    const QImage picture = window()->screen()->grabWindow(window()->winId()).toImage();
    ++pictures;
    if (!drawnIn(picture, headerArea) || !drawnIn(picture, factsArea)) {
      blank << when;
      if (blank.size() == 1)
        picture.save(ui::testing::screenshotDir(QStringLiteral("app_e2e")).filePath("live-blank-frame.png"));
    }
  };
  QTimer every;
  every.setInterval(150);
  QObject::connect(&every, &QTimer::timeout, [&] {
    const bool syncing = std::holds_alternative<app::StatusSyncing>(status(p.id));
    if (syncing) ++duringRun;
    grab(syncing ? QStringLiteral("syncing") : QStringLiteral("between"));
  });
  every.start();
  const engine::SyncReport report = syncFromDetail(p.id);
  every.stop();
  EXPECT_EQ(report.filesTransferred, kFiles);
  QApplication::processEvents();
  grab(QStringLiteral("after the run"));
  shot("live-detail-after-run");

  EXPECT_GE(duringRun, 3) << "the run was over before it could be pictured";
  EXPECT_TRUE(blank.isEmpty()) << blank.size() << " of " << pictures << " pictures without the page's content: "
                               << blank.join(", ").toStdString();
}

}  // namespace
}  // namespace tw::app_e2e
