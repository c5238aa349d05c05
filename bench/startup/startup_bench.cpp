// Times start-up as the executable runs it: from process start to the first
// painted frame of the launch screen and to the first painted frame of the
// status bridge.
//
//   tw_startup_bench seed DIR COUNT   a database in DIR with COUNT pairings
//   tw_startup_bench run              one start-up, prints the two times
//                                     (and main_ms: the time until main ran,
//                                     the dynamic loader's share)
//
// `run` uses the platform's data location (set XDG_DATA_HOME) and counts
// from TW_BENCH_T0_NS (epoch nanoseconds taken just before exec) when given,
// else from the process's start time in /proc (10 ms steps).
//
// With TW_BENCH_SHOTS=DIR it also takes each of the two frames from the
// display (launch.png, started.png). TW_BENCH_DARK=1 stands in for a
// platform in dark mode (a dark application palette before start-up).
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <qcoro/qcorotask.h>
#include <time.h>
#include <unistd.h>

#include "app/app/startup.h"
#include "app/state/tests/support/offline_update_service.h"
#include "app/data/app_database.h"

namespace {

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The process's start in epoch nanoseconds, from /proc/self/stat.
int64_t processStartNs() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) rest >> field;  // field 22: start time in ticks since boot
  const double sinceBootS = std::stod(field) / double(sysconf(_SC_CLK_TCK));
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const double bootNowS = double(boot.tv_sec) + double(boot.tv_nsec) / 1e9;
  return nowNs() - int64_t((bootNowS - sinceBootS) * 1e9);
}

bool inside(QObject* object, const char* name) {
  for (QObject* o = object; o != nullptr; o = o->parent())
    if (o->objectName() == QLatin1String(name)) return true;
  return false;
}

// Notes the end of the first frame that paints each of the two pages.
// The window's content as the display shows it.
void shoot(QObject* page, const QString& dir, const QString& name) {
  if (dir.isEmpty()) return;
  QWidget* window = qobject_cast<QWidget*>(page) ? static_cast<QWidget*>(page)->window() : nullptr;
  if (window == nullptr || window->screen() == nullptr) return;
  window->screen()->grabWindow(window->winId()).save(QDir(dir).filePath(name));
}

class FrameWatch : public QObject {
 public:
  FrameWatch(int64_t t0, QString shots) : t0_(t0), shots_(std::move(shots)) {}
  std::optional<double> launchMs, bridgeMs;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      if (!launchSeen_ && inside(watched, "launchScreen")) {
        launchSeen_ = true;
        // Queued: runs once the frame has been painted and flushed.
        QPointer<QObject> page(watched);
        QMetaObject::invokeMethod(
            this,
            [this, page] {
              launchMs = ms();
              if (page) shoot(page, shots_, "launch.png");
            },
            Qt::QueuedConnection);
      } else if (!bridgeSeen_ && inside(watched, "desktopStatusBridge")) {
        bridgeSeen_ = true;
        QPointer<QObject> page(watched);
        QMetaObject::invokeMethod(
            this,
            [this, page] {
              bridgeMs = ms();
              if (shots_.isEmpty()) {
                QCoreApplication::quit();
                return;
              }
              // Give the status push its turn before the picture.
              QTimer::singleShot(300, this, [this, page] {
                if (page) shoot(page, shots_, "started.png");
                QCoreApplication::quit();
              });
            },
            Qt::QueuedConnection);
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  double ms() const { return double(nowNs() - t0_) / 1e6; }
  int64_t t0_;
  QString shots_;
  bool launchSeen_ = false, bridgeSeen_ = false;
};

int seed(const std::string& dir, int count) {
  QDir().mkpath(QString::fromStdString(dir));
  auto db = tw::data::AppDatabase::open(dir + "/tarnwicker.db");
  db.insertAccount(tw::data::Account("acc-1", "Home", tw::data::ProviderKind::webdav,
                                     tw::data::StringMap{{"baseUrl", "https://dav.example/"}, {"username", "ann"}}));
  for (int i = 0; i < count; ++i) {
    tw::data::Pairing p;
    p.id = "pairing-" + std::to_string(i);
    p.name = "Pairing " + std::to_string(i);
    p.localPath = "/tmp/tw-bench/" + p.id;
    p.accountId = "acc-1";
    p.remotePrefix = "remote/" + p.id;
    p.direction = "twoWay";
    // Every other pairing on an hourly schedule: the coordinator arms its
    // timer at start-up.
    if (i % 2 == 1) {
      p.scheduleKind = tw::data::ScheduleKind::interval;
      p.intervalMinutes = 60;
    }
    db.insertPairing(p);
  }
  return 0;
}

QCoro::Task<> startUp(tw::ui::Startup& startup, int& code) {
  try {
    co_await startup.launchScreenDrawn();
    startup.openState();
    co_await startup.startInterface();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "start-up failed: %s\n", e.what());
    code = 1;
    QCoreApplication::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* given = std::getenv("TW_BENCH_T0_NS");
  const int64_t t0 = given ? std::stoll(given) : processStartNs();
  const double mainMs = double(nowNs() - t0) / 1e6;
  if (argc == 4 && std::string(argv[1]) == "seed") return seed(argv[2], std::stoi(argv[3]));
  if (argc != 2 || std::string(argv[1]) != "run") {
    std::fprintf(stderr, "usage: %s seed DIR COUNT | run\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarnwicker"));
  QApplication::setApplicationVersion(QStringLiteral(TW_APP_VERSION));
  QApplication::setQuitOnLastWindowClosed(false);
  if (qEnvironmentVariableIntValue("TW_BENCH_DARK") == 1) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x22));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    QGuiApplication::setPalette(dark);
  }
  FrameWatch watch(t0, qEnvironmentVariable("TW_BENCH_SHOTS"));
  app.installEventFilter(&watch);
  int code = 0;
  // The automatic update check after the first frame stays on loopback.
  tw::ui::StartupOptions options;
  options.overrides.push_back(tw::app::testing::offlineUpdateServiceOverride());
  tw::ui::Startup startup(std::move(options));
  startup.showLaunchScreen();
  QMetaObject::invokeMethod(
      &app, [&] { startUp(startup, code); }, Qt::QueuedConnection);
  QApplication::exec();
  if (code != 0 || !watch.launchMs || !watch.bridgeMs) return 1;
  std::printf("main_ms=%.1f launch_ms=%.1f bridge_ms=%.1f\n", mainMs, *watch.launchMs, *watch.bridgeMs);
  return 0;
}
