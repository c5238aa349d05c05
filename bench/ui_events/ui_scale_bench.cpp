// The interface at scale, through the real widgets in an offscreen window:
//
//   conflicts [N=2000] [compact|desktop] [webdav]
//                       the pairing page with N open conflicts (found by a
//                       first two-way run): open it, make one choice, "Keep
//                       all mine", apply (keep mine on a folder-backed
//                       remote) to the end; compact: in a 390 x 800 window;
//                       webdav: on the WebDAV server of
//                       TW_APACHE_WEBDAV_URL / _USER / _PASSWORD
//                       (tests/servers/apache_webdav.sh) through the real
//                       provider and sync runner, in a folder of its own;
//   pairings [N=200] [compact]
//                       the home screen with N push pairings of a few files
//                       each: "Sync all", the sections switched every 150 ms
//                       while the runs go and a few times at rest (compact:
//                       a 390 x 800 window, its tab bar);
//   nochange [N=20000]  a pairing of N files in step (one untimed first
//                       push), its page open, one run that changes nothing:
//                       every status text the page showed and the stored
//                       duration.
//
// A 5 ms timer on the loop notes the gaps between its ticks; every update
// of the window (the paint of everything dirty) is timed; each step reports
// the time from the action to the first frame after it has taken effect,
// its worst gap and its slowest paint. Peak memory is the process's VmHWM
// (for conflicts, from the page's opening on).
//
//   tw_bench_ui_scale conflicts|pairings|nochange [N] [compact|desktop] [webdav]
//
// TW_BENCH_NOSYNC=1 turns off the application database's waits for the
// disk, to tell the loop's own work from its waits for the database's lock.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/data/app_database.h"
#include "app/data/secrets/async_secrets_store.h"
#include "app/services/provider_factory/provider_factory.h"
#include "app/services/notifications/notification_service.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/folder_runner.h"
#include "app/state/tests/support/run_task.h"
#include "app/state/tests/support/state_fixture.h"
#include "app/ui/design_kit/launch.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/home_screen/home_screen.h"
#include "app/ui/home_screen/pairings_view.h"
#include "app/ui/home_screen/home_sync_actions.h"
#include "app/ui/pairing_detail_screen/pairing_detail_screen.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "core/sqlite.h"
#include "engine/src/apply/hashing_file_source.h"
#include "engine/tests/support/folder_provider.h"

using namespace tw;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double msSince(SteadyClock::time_point t) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count();
}

// The application with every update of a window timed.
class ProbeApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (event->type() != QEvent::UpdateRequest || !receiver->isWidgetType() ||
        !static_cast<QWidget*>(receiver)->isWindow())
      return QApplication::notify(receiver, event);
    const auto start = SteadyClock::now();
    const bool done = QApplication::notify(receiver, event);
    const double took = msSince(start);
    worstPaint = std::max(worstPaint, took);
    ++frames;
    return done;
  }
  double worstPaint = 0;
  int64_t frames = 0;
};

ProbeApp* probeApp() {
  return static_cast<ProbeApp*>(QCoreApplication::instance());
}

// CPU time of the calling thread, in milliseconds: how much of a gap the
// loop spent working rather than waiting (for a core, a lock, the disk).
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The loop's gaps between the ticks of a 5 ms timer, and the loop thread's
// own work in the worst one; the worst work in any gap.
class GapProbe {
 public:
  GapProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = SteadyClock::now();
      const double cpu = threadCpuMs();
      const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
      if (gap > worst_) {
        worst_ = gap;
        worstBusy_ = cpu - lastCpu_;
      }
      busiest_ = std::max(busiest_, cpu - lastCpu_);
      last_ = now;
      lastCpu_ = cpu;
    });
  }
  void start() {
    reset();
    timer_.start();
  }
  void reset() {
    last_ = SteadyClock::now();
    lastCpu_ = threadCpuMs();
    worst_ = worstBusy_ = busiest_ = 0;
  }
  double worst() const { return worst_; }
  double worstBusy() const { return worstBusy_; }
  double busiest() const { return busiest_; }

 private:
  QTimer timer_;
  SteadyClock::time_point last_{};
  double lastCpu_ = 0;
  double worst_ = 0;
  double worstBusy_ = 0;
  double busiest_ = 0;
};

struct StepResult {
  std::string name;
  double toFrameMs = 0;
  double worstGapMs = 0;
  double worstPaintMs = 0;
  // The loop thread's CPU time in the worst gap, and the most in any gap.
  double worstGapBusyMs = 0;
  double busiestGapMs = 0;
};
std::vector<StepResult> results;

// Runs the loop until `done` holds, at most `limitMs`.
bool waitUntil(const std::function<bool()>& done, int limitMs = 600'000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

// `act`, then the loop until `done` holds and a frame has been painted
// after it; the step's worst gap and slowest paint.
void step(const std::string& name, GapProbe& probe, const std::function<void()>& act,
          const std::function<bool()>& done, QWidget* window) {
  QCoreApplication::processEvents();
  probe.reset();
  probeApp()->worstPaint = 0;
  const auto start = SteadyClock::now();
  act();
  if (!waitUntil(done)) std::printf("step %s: did not finish\n", name.c_str());
  const auto doneAt = SteadyClock::now();
  const double doneMs = msSince(start);
  // A frame that starts after the state was reached.
  window->update();
  const int64_t frames = probeApp()->frames;
  waitUntil([&] { return probeApp()->frames > frames; }, 5000);
  const double toFrame = msSince(start);
  (void)doneAt;
  // Let the turns that follow (deferred deletes, queued redraws) show up.
  const auto tail = SteadyClock::now();
  waitUntil([&] { return msSince(tail) > 200; });
  results.push_back({name, toFrame, probe.worst(), probeApp()->worstPaint, probe.worstBusy(), probe.busiest()});
  std::printf(
      "step %-28s done %8.1f ms, to frame %8.1f ms, worst gap %7.1f ms (loop busy %6.1f), busiest gap %6.1f ms, "
      "slowest paint %7.1f ms\n",
      name.c_str(), doneMs, toFrame, probe.worst(), probe.worstBusy(), probe.busiest(), probeApp()->worstPaint);
  std::fflush(stdout);
}

// (Checked while the rows were built where the page has no such state.)
template <typename Page>
bool fileChecksDone(Page* page) {
  if constexpr (requires { page->checkingFiles(); })
    return !page->checkingFiles();
  else
    return true;
}

double peakMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Starts VmHWM again from the current resident size.
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void click(QWidget* w) {
  if (!w) {
    std::printf("no control to click\n");
    std::exit(1);
  }
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

template <typename W = QWidget>
W* findShown(QWidget* root, const QString& key) {
  for (W* w : root->findChildren<W*>(key))
    if (w->isVisible()) return w;
  return nullptr;
}

struct Setup {
  engine::testing::TempDir dir;
  std::shared_ptr<data::AppDatabase> db;
  std::shared_ptr<app::testing::RecordingNotifications> notifications =
      std::make_shared<app::testing::RecordingNotifications>();
  std::unique_ptr<app::Container> container;

  // The WebDAV server's address when the remote is one, else a folder.
  std::optional<std::string> webdavUrl;
  // A folder of its own on the server for each run of the bench.
  std::string remoteBase = "backup";

  fs::path remoteRoot() const { return dir.path() / "remote"; }

  explicit Setup(bool webdav = false) {
    if (webdav) {
      const char* url = std::getenv("TW_APACHE_WEBDAV_URL");
      if (!url) {
        std::printf("TW_APACHE_WEBDAV_URL is not set (tests/servers/apache_webdav.sh)\n");
        std::exit(1);
      }
      webdavUrl = url;
      remoteBase = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr));
    }
    db = std::make_shared<data::AppDatabase>(
        data::AppDatabase::open((dir.path() / "tarnwicker.db").string(), [] { return std::string("bench"); }));
    // For telling apart where a long gap comes from: the application
    // database's commits without waiting for the disk.
    if (qEnvironmentVariableIsSet("TW_BENCH_NOSYNC")) db->connection().exec("PRAGMA synchronous=OFF");
    std::vector<app::Override> overrides{
        app::appDatabaseProvider.overrideWithValue(db),
        app::secretsProvider.overrideWithValue(
            std::make_shared<data::AsyncSecretsStore>(std::make_shared<data::MemoryAsyncSecretBackend>())),
        app::syncIndexDbPathProvider.overrideWithValue((dir.path() / "sync_index.db").string()),
        app::notificationServiceProvider.overrideWithValue(notifications)};
    if (!webdavUrl) overrides.push_back(app::syncRunnerProvider.overrideWithValue(app::testing::folderSyncRunner(remoteRoot())));
    container = std::make_unique<app::Container>(std::move(overrides));
    auto account = app::testing::webdavAccount("acc", "Home NAS");
    std::string password = "pw";
    if (webdavUrl) {
      account.settings["baseUrl"] = *webdavUrl;
      account.settings["username"] = std::getenv("TW_APACHE_WEBDAV_USER") ? std::getenv("TW_APACHE_WEBDAV_USER") : "";
      password = std::getenv("TW_APACHE_WEBDAV_PASSWORD") ? std::getenv("TW_APACHE_WEBDAV_PASSWORD") : "";
    }
    app::testing::runTask(
        container->notifier(app::accountsProvider).add(account, data::StringMap{{"password", password}}));
  }

  // Stores `files` (path -> content) on the pairing's remote as another
  // device would have put them there.
  void putRemote(const data::Pairing& p, const std::vector<std::pair<std::string, std::string>>& files) {
    if (!webdavUrl) {
      for (const auto& [rel, content] : files) engine::testing::writeFile(remoteRoot() / p.remotePrefix, rel, content);
      return;
    }
    const fs::path staged = dir.path() / "staged";
    auto spec = app::testing::runTask(container->readAsync(app::remoteSpecForPairingProvider(p.id)));
    auto provider = app::buildProvider(*spec, container->read(app::providerEnvironmentProvider));
    for (const auto& [rel, content] : files) {
      engine::testing::writeFile(staged, rel, content);
      engine::HashingFileSource source(staged / rel, rel, static_cast<int64_t>(content.size()));
      provider->upload(source, engine::WriteBase::nothing(), {});
    }
    app::disposeProvider(std::move(provider));
  }

  data::Pairing addPairing(const std::string& id, const std::string& direction) {
    auto p = app::testing::pairingNamed(id, "acc");
    p.name = "Documents " + id;
    p.localPath = (dir.path() / "local" / id).string();
    p.remotePrefix = remoteBase + "/" + id;
    p.direction = direction;
    fs::create_directories(p.localPath);
    if (!webdavUrl) fs::create_directories(remoteRoot() / p.remotePrefix);
    container->notifier(app::pairingsProvider).add(p);
    return p;
  }
};

std::unique_ptr<QWidget> makeWindow(QSize size) {
  auto window = std::make_unique<QWidget>();
  ui::installTheme(window.get(), ui::Brightness::light);
  ui::installLocalizations(window.get(), l10n::AppLocalizationsEn());
  window->setAutoFillBackground(true);
  window->resize(size);
  new QVBoxLayout(window.get());
  window->layout()->setContentsMargins(0, 0, 0, 0);
  return window;
}

ui::PairingDetailHooks detailHooks(Setup& s) {
  ui::PairingDetailHooks hooks;
  // On a server: the provider the application builds.
  if (!s.webdavUrl)
    hooks.buildProvider = [&s](const data::ProviderSpec& spec) -> std::unique_ptr<engine::RemoteProvider> {
      return std::make_unique<engine::testing::FolderProvider>(s.remoteRoot() / spec.remotePrefix);
    };
  hooks.runNow = [&s](QWidget* page, const data::Pairing& p) {
    ui::launch(s.container->read(ui::homeSyncActionsProvider)->runNow(page, p));
  };
  hooks.showMessage = [](QWidget*, QString text) { std::printf("message: %s\n", qPrintable(text)); };
  return hooks;
}

int conflicts(int n, QSize size, bool webdav) {
  Setup s(webdav);
  const auto p = s.addPairing("c", "twoWay");
  // The conflicts as a user gets them: each file made on both sides before
  // the first run, with different contents; that two-way run keeps the
  // remote's under the name, this device's as a conflict copy, and records
  // each conflict with both versions, as a resolution checks them.
  std::vector<std::pair<std::string, std::string>> theirs;
  for (int i = 0; i < n; ++i) {
    const std::string rel = "d" + std::to_string(i % 40) + "/file " + std::to_string(i) + ".txt";
    engine::testing::writeFile(p.localPath, rel, "mine, longer " + rel);
    theirs.emplace_back(rel, "theirs " + rel);
  }
  s.putRemote(p, theirs);
  if (!app::testing::runTask(s.container->notifier(app::syncControllerProvider(p.id)).syncNow())) {
    std::printf("the first run failed\n");
    return 1;
  }
  std::printf("open conflicts before: %zu\n", s.db->listOpenConflicts(p.id).size());
  // The peak from here on is the page's: the run above held its plan.
  std::printf("peak of the first run: %.1f MiB\n", peakMiB());
  resetPeak();

  auto window = makeWindow(size);
  GapProbe probe;
  probe.start();
  window->show();
  QCoreApplication::processEvents();
  {
    // As in the application, the page is opened from the home screen, which
    // has been shown and painted (the process's first text and glyphs are
    // its, not the page's).
    auto* home = new ui::HomeScreen(*s.container, ui::AppSection::pairings, false);
    window->layout()->addWidget(home);
    waitUntil([&] { return findShown(window.get(), "syncAllAction") != nullptr; });
    const int64_t frames = probeApp()->frames;
    window->update();
    waitUntil([&] { return probeApp()->frames > frames; }, 5000);
    delete home;
    QCoreApplication::processEvents();
  }
  ui::PairingDetailScreen* page = nullptr;
  const auto rows = s.db->listOpenConflicts(p.id);
  const QString firstChoice = QStringLiteral("choice-%1").arg(rows.front().id);
  step(
      "open the page", probe,
      [&] {
        page = new ui::PairingDetailScreen(*s.container, p, detailHooks(s));
        window->layout()->addWidget(page);
      },
      [&] { return findShown(window.get(), firstChoice) != nullptr; }, window.get());
  // The file checks of the rows in view come in after the first frame.
  step(
      "file checks of the rows", probe, [] {},
      [&] {
        return fileChecksDone(page);
      },
      window.get());
  step(
      "one choice", probe,
      [&] { click(findShown<ui::SegmentedGridBase>(window.get(), firstChoice)->cells().at(1)); },
      [&] { return page->choices().size() == 1; }, window.get());
  step(
      "keep all mine", probe, [&] { click(findShown(window.get(), QStringLiteral("keep-all-mine"))); },
      [&] { return page->choices().size() == static_cast<size_t>(n); }, window.get());
  step(
      "apply", probe, [&] { click(findShown(window.get(), QStringLiteral("apply-choices"))); },
      [&] { return !page->applying() && s.db->listOpenConflicts(p.id).empty(); }, window.get());
  std::printf("open conflicts after: %zu\n", s.db->listOpenConflicts(p.id).size());
  return 0;
}

int pairings(int n, bool compact) {
  Setup s;
  for (int i = 0; i < n; ++i) {
    const auto p = s.addPairing("p" + std::to_string(i), "push");
    for (int f = 0; f < 5; ++f)
      engine::testing::writeFile(p.localPath, "f" + std::to_string(f) + ".txt", std::string(200, 'x'));
  }
  auto window = makeWindow(compact ? QSize(390, 800) : QSize(1100, 720));
  GapProbe probe;
  probe.start();
  auto* home = new ui::HomeScreen(*s.container, ui::AppSection::pairings, false);
  window->layout()->addWidget(home);
  window->show();
  waitUntil([&] { return findShown(window.get(), "syncAllAction") != nullptr; });
  const QString sections[] = {"accounts", "activity", "settings", "pairings"};
  auto finished = [&] {
    int done = 0;
    for (const auto& p : s.container->read(app::pairingsProvider))
      if (auto* st = std::get_if<app::StatusIdle>(&s.container->read(app::syncControllerProvider(p.id)));
          st && st->lastReport && !s.container->notifier(app::syncControllerProvider(p.id)).busy())
        ++done;
    return done;
  };
  auto tab = [&](int i) {
    const QString key = (compact ? "tab-" : "sidebar-") + sections[i % 4];
    step(
        "tab " + sections[i % 4].toStdString(), probe, [&] { click(findShown(window.get(), key)); },
        [&] { return home->section() == ui::kAppSections[static_cast<size_t>((i + 1) % 4)]; }, window.get());
  };
  for (int i = 0; i < 4; ++i) tab(i);
  double worstGap = 0, worstGapBusy = 0, busiest = 0, worstPaint = 0, slowestTab = 0;
  int tabs = 0;
  QElapsedTimer wall;
  wall.start();
  probe.reset();
  probeApp()->worstPaint = 0;
  click(findShown(window.get(), "syncAllAction"));
  const size_t before = results.size();
  for (int i = 0; finished() < n && wall.elapsed() < 600'000; ++i) {
    const auto pause = SteadyClock::now();
    waitUntil([&] { return msSince(pause) > 150; });
    if (probe.worst() > worstGap) {
      worstGap = probe.worst();
      worstGapBusy = probe.worstBusy();
    }
    busiest = std::max(busiest, probe.busiest());
    worstPaint = std::max(worstPaint, probeApp()->worstPaint);
    tab(i);
    ++tabs;
  }
  results.push_back({"sync all, between the tabs", 0, worstGap, worstPaint, worstGapBusy, busiest});
  for (size_t i = before; i < results.size(); ++i) {
    if (results[i].worstGapMs > worstGap) {
      worstGap = results[i].worstGapMs;
      worstGapBusy = results[i].worstGapBusyMs;
    }
    busiest = std::max(busiest, results[i].busiestGapMs);
    worstPaint = std::max(worstPaint, results[i].worstPaintMs);
    slowestTab = std::max(slowestTab, results[i].toFrameMs);
  }
  std::printf("sync all: %lld ms, %d tab switches while it ran; worst gap %.1f ms (loop busy %.1f), busiest gap "
              "%.1f ms, slowest paint %.1f ms, slowest tab to frame %.1f ms\n",
              static_cast<long long>(wall.elapsed()), tabs, worstGap, worstGapBusy, busiest, worstPaint, slowestTab);
  std::printf("pairings with a finished run: %d of %d\n", finished(), n);
  if (auto* list = window->findChild<ui::PairingsView*>())
    std::printf("pairings list: %d tables built, %d status redraws\n", list->rebuildCount(),
                list->statusRedrawCount());
  for (int i = 0; i < 4; ++i) tab(i);
  return 0;
}

int nochange(int n) {
  Setup s;
  const auto p = s.addPairing("n", "push");
  for (int i = 0; i < n; ++i)
    engine::testing::writeFile(p.localPath, "d" + std::to_string(i % 100) + "/f" + std::to_string(i), "x");
  if (!app::testing::runTask(s.container->notifier(app::syncControllerProvider(p.id)).syncNow())) return 1;
  auto window = makeWindow({1100, 720});
  GapProbe probe;
  probe.start();
  auto* page = new ui::PairingDetailScreen(*s.container, p, detailHooks(s));
  window->layout()->addWidget(page);
  window->show();
  waitUntil([&] { return findShown(window.get(), "detail-sync") != nullptr; });
  std::set<std::string> seen;
  auto statusText = [&] {
    // The status cell names its value ("Status: Syncing").
    auto* cell = findShown(window.get(), "detail-status");
    return cell ? cell->accessibleName().toStdString() : std::string();
  };
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] { seen.insert(statusText()); });
  sampler.start(1);
  auto& controller = s.container->notifier(app::syncControllerProvider(p.id));
  const size_t reports = s.db->listReports(p.id).size();
  step(
      "no-change run", probe, [&] { click(findShown(window.get(), "detail-sync")); },
      [&] { return !controller.busy() && s.db->listReports(p.id).size() > reports; }, window.get());
  sampler.stop();
  std::printf("status texts shown:");
  for (const auto& t : seen) std::printf(" \"%s\"", t.c_str());
  std::printf("\n");
  const auto last = s.db->lastReport(p.id);
  std::printf("stored duration: %lld ms, files transferred %lld\n",
              last ? static_cast<long long>(last->durationMs) : -1LL,
              last ? static_cast<long long>(last->filesTransferred) : -1LL);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ProbeApp qapp(argc, argv);
  ui::registerFonts();
  ui::installApplicationTheme(ui::Brightness::light);
  ui::setReducedMotionOverride(true);
  const std::string shape = argc > 1 ? argv[1] : "conflicts";
  const int n = argc > 2 ? std::atoi(argv[2]) : (shape == "pairings" ? 200 : shape == "nochange" ? 20000 : 2000);
  int rc = 1;
  const bool compact = argc > 3 && std::strcmp(argv[3], "compact") == 0;
  const bool webdav = argc > 4 && std::strcmp(argv[4], "webdav") == 0;
  if (shape == "conflicts") rc = conflicts(n, compact ? QSize(390, 800) : QSize(1100, 720), webdav);
  if (shape == "pairings") rc = pairings(n, compact);
  if (shape == "nochange") rc = nochange(n);
  double gap = 0, gapBusy = 0, busiest = 0, paint = 0, frame = 0;
  for (const auto& r : results) {
    if (r.worstGapMs > gap) {
      gap = r.worstGapMs;
      gapBusy = r.worstGapBusyMs;
    }
    busiest = std::max(busiest, r.busiestGapMs);
    paint = std::max(paint, r.worstPaintMs);
    frame = std::max(frame, r.toFrameMs);
  }
  double load[1] = {0};
  getloadavg(load, 1);
  std::printf(
      "%s %d: worst gap %.1f ms (loop busy %.1f), busiest gap %.1f ms, slowest paint %.1f ms, slowest step to frame "
      "%.1f ms, peak %.1f MiB, load %.1f\n",
      shape.c_str(), n, gap, gapBusy, busiest, paint, frame, peakMiB(), load[0]);
  return rc;
}
