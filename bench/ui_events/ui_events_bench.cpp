// A first push of N small files started from the pairings view, through the
// whole path a user's run takes: the home sync actions, the sync
// controller, the worker thread with the engine and a folder-backed remote,
// the mailbox, the controller's status on the loop and the view redrawing
// its row. A 1 ms timer on the loop measures how long the loop was kept
// from other work (the gaps between its ticks).
//
//   tw_bench_ui_events [files=10000] [desktop|compact] [concurrency=4] [nosync]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/data/app_database.h"
#include "app/data/secrets/async_secrets_store.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/ui/home_screen/home_sync_actions.h"
#include "app/ui/home_screen/pairings_view.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/theme.h"
#include "engine/tests/support/folder_provider.h"

using namespace tw;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the calling thread, in milliseconds: how much of a gap the
// loop spent working rather than waiting for a core.
double threadCpuMs() {
  // Only differences between two readings on the same thread mean anything. As a conversion, 2 s
  // and 500000000 ns give 2500 ms.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Takes its own copy because the sort would otherwise destroy the time order of gaps, which main
// still needs to place the worst one. With four values, p 0.5 picks index 2, and p 1.0 gives 4,
// which is clamped to 3, the largest. An empty list gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A plain function: g++ 12 miscompiles initializer lists inside a coroutine.
QCoro::Task<> addAccount(app::Container& c) {
  // Hands back the task without waiting for it; the caller awaits it. The id "acc" is the one the
  // pairing in main refers to.
  return c.notifier(app::accountsProvider)
      .add(data::Account("acc", "Home", data::ProviderKind::webdav,
                         data::StringMap{{"baseUrl", "https://dav.example/"}, {"username", "ann"}}),
           data::StringMap{{"password", "pw"}});
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication, which picks its platform plugin when constructed. A value set
  // by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const bool compact = argc > 2 && std::strcmp(argv[2], "compact") == 0;
  const int concurrency = argc > 3 ? std::atoi(argv[3]) : 4;
  ui::registerFonts();
  ui::installApplicationTheme(ui::Brightness::light);

  // Holds both folders and both databases. Declared before the database and the container, it is
  // destroyed after them.
  engine::testing::TempDir tmp;
  const auto local = tmp.path() / "local";
  for (int i = 0; i < files; ++i)
    engine::testing::writeFile(local, "d" + std::to_string(i % 100) + "/f" + std::to_string(i), std::string(512, 'x'));
  const auto remote = tmp.path() / "remote";

  auto db = std::make_shared<data::AppDatabase>(
      data::AppDatabase::open((tmp.path() / "tarnwicker.db").string(), [] { return std::string("bench"); }));
  // For telling apart where a long gap comes from: without waiting for the
  // disk on each commit of the application database.
  if (argc > 4 && std::strcmp(argv[4], "nosync") == 0) db->connection().exec("PRAGMA synchronous=OFF");
  auto secrets = std::make_shared<data::AsyncSecretsStore>(std::make_shared<data::MemoryAsyncSecretBackend>());
  // The overrides swap in the temporary database, the in-memory secrets, the index path and a
  // runner of its own.
  app::Container container(
      {app::appDatabaseProvider.overrideWithValue(db), app::secretsProvider.overrideWithValue(secrets),
       app::syncIndexDbPathProvider.overrideWithValue((tmp.path() / "sync_index.db").string()),
       app::syncRunnerProvider.overrideWithValue(app::SyncRunner([remote](app::SyncRunRequest request) {
         // Copied out of the request first, since the request itself is moved into the runner
         // below while the worker function still needs these values.
         app::SyncWorkerArgs args{request.pairing,
                                  request.remote,
                                  request.indexDbPath,
                                  request.previewOnly,
                                  request.approvedDeleteCount,
                                  request.concurrency,
                                  request.environment};
         // Captures by value because the function may run after this lambda has returned. The
         // factory ignores the account's provider settings and returns the folder remote, so the
         // WebDAV address is not contacted.
         request.isolateMain = [args, remote](app::WorkerMailbox& box, std::stop_token stop) {
           app::syncWorkerMain(args, box, stop, [&](const data::ProviderSpec&, const app::ProviderEnvironment&) {
             return std::make_unique<engine::testing::FolderProvider>(remote);
           });
         };
         return app::runSyncInIsolate(std::move(request));
       }))});

  bool added = false;
  // The lambda captures nothing on purpose: the closure is a temporary that is gone after this
  // statement, while parameters live in the coroutine's frame. The references stay valid because
  // main waits for the flag.
  [](app::Container& c, bool& done) -> QCoro::Task<> {
    co_await addAccount(c);
    done = true;
  }(container, added);
  while (!added) QCoreApplication::processEvents();
  data::Pairing pairing;
  pairing.id = "bench";
  pairing.name = "Bench";
  pairing.localPath = local.string();
  pairing.accountId = "acc";
  pairing.direction = "push";
  pairing.concurrency = concurrency;
  container.notifier(app::pairingsProvider).add(pairing);
  // Reads the pairing back so that the controller lookup and the run use it as the app's state
  // holds it.
  pairing = container.read(app::pairingsProvider).front();

  QWidget window;
  ui::installTheme(&window, ui::Brightness::light);
  ui::installLocalizations(&window, l10n::AppLocalizationsEn());
  // Apart from the printed label, the window size is all that the compact option changes.
  window.resize(compact ? QSize(390, 800) : QSize(1100, 720));
  // Declared after its parent window, the view is destroyed first and detaches itself, so the
  // window doesn't delete it a second time.
  ui::PairingsView view(container, {}, &window);
  view.setGeometry(window.rect());
  window.show();
  QCoreApplication::processEvents();

  auto lastTick = Clock::now();
  double lastCpu = threadCpuMs();
  // Parallel lists: the same index in both describes the same tick.
  std::vector<double> gaps, busy;
  QTimer ticker;
  ticker.setInterval(1);
  // A gap near 1 ms means the loop was free. A gap of 20 ms with 18 ms busy means it was working;
  // with 1 ms busy it was waiting.
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    const double cpu = threadCpuMs();
    gaps.push_back(ms(now - lastTick));
    busy.push_back(cpu - lastCpu);
    lastTick = now;
    lastCpu = cpu;
  });

  // Connected before the run starts, so that its first status change is counted too.
  auto& controller = container.notifier(app::syncControllerProvider(pairing.id));
  int64_t statuses = 0;
  QObject::connect(&controller, &app::ChangeNotifier::changed, [&] { ++statuses; });

  QElapsedTimer wall;
  wall.start();
  // Subtracted in the output to leave out redraws from before the run. The rebuild count has no
  // such baseline and covers the view's whole life.
  const int redrawsBefore = view.statusRedrawCount();
  ticker.start();
  // Reset here so that the first gap doesn't include the setup since these were first set.
  lastTick = Clock::now();
  lastCpu = threadCpuMs();
  bool finished = false;
  // As with the account, everything is passed as a parameter; the pairing goes by value, so the
  // coroutine has its own copy. The wait below sleeps between events, and the ticker keeps waking
  // it.
  [](ui::HomeSyncActions& actions, QWidget* context, data::Pairing p, bool& done) -> QCoro::Task<> {
    co_await actions.runNow(context, p);
    done = true;
  }(*container.read(ui::homeSyncActionsProvider), &view, pairing, finished);
  while (!finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ticker.stop();
  const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;

  const auto& status = controller.state();
  // Null if the controller ended in another state; the output then shows -1 transferred, as it
  // does for an idle state without a report.
  const auto* idle = std::get_if<app::StatusIdle>(&status);
  std::printf("%s layout, files %d, concurrency %d: run %.2f s, transferred %lld\n", compact ? "compact" : "desktop",
              files, concurrency, seconds,
              idle && idle->lastReport ? static_cast<long long>(idle->lastReport->filesTransferred) : -1LL);
  std::printf("statuses published %lld, view status redraws %d, rebuilds %d\n", static_cast<long long>(statuses),
              view.statusRedrawCount() - redrawsBefore, view.rebuildCount());
  std::printf("loop tick gap ms (1 ms timer): median %.3f, p99 %.3f, worst %.3f (%zu ticks)\n", percentile(gaps, 0.5),
              percentile(gaps, 0.99), percentile(gaps, 1.0), gaps.size());
  // With no ticks this gives 0, which is no valid index, hence the empty check before busy is
  // read.
  const size_t worst = static_cast<size_t>(std::max_element(gaps.begin(), gaps.end()) - gaps.begin());
  double at = 0;
  // Adding the gaps up to and including the worst gives the moment it ended: 1, 1, 30, 1 has its
  // worst at index 2 and gives 32 ms.
  for (size_t i = 0; i <= worst && i < gaps.size(); ++i) at += gaps[i];
  if (!gaps.empty())
    std::printf("worst gap ends %.0f ms into the run; the loop thread was busy %.3f ms of it\n", at, busy[worst]);
  // Sorted on its own, so the worst busy value may belong to a different tick than the worst gap.
  std::printf("loop thread busy ms per gap: median %.3f, p99 %.3f, worst %.3f\n", percentile(busy, 0.5),
              percentile(busy, 0.99), percentile(busy, 1.0));
  return 0;
}
