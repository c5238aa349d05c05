// Idle cost of the folder-change schedules: N folders watched (and N long
// interval timers armed, as interval schedules would), nothing changing, the
// event loop running for S seconds. Prints the process's CPU time over that
// span and its wake-ups, then changes one file in every folder and checks
// that each watch reports it, so an idle figure of a broken watch cannot
// pass.
//
//   tw_folder_watch_idle_bench [--folders N] [--seconds S]
#include <sys/resource.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/services/sync_coordinator/folder_watch.h"
#include "app/services/sync_coordinator/timer_factory.h"

namespace {

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long contextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

void runLoopFor(std::chrono::milliseconds span) {
  QEventLoop loop;
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int folders = 20;
  int seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--folders") == 0) folders = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::stoi(argv[i + 1]);
  }

  QTemporaryDir temp;
  namespace fs = std::filesystem;
  auto watcher = tw::app::makePlatformDirectoryWatcher();
  auto timers = tw::app::makeQtTimerFactory();
  std::vector<int> changes(static_cast<size_t>(folders), 0);
  std::vector<std::unique_ptr<tw::app::DirectoryWatch>> watches;
  std::vector<std::unique_ptr<tw::app::Timer>> intervals;
  std::vector<fs::path> roots;
  for (int i = 0; i < folders; ++i) {
    const fs::path root = fs::path(temp.path().toStdString()) / ("pairing-" + std::to_string(i));
    fs::create_directories(root / "sub");
    for (int f = 0; f < 50; ++f) std::ofstream(root / ("file-" + std::to_string(f) + ".txt")) << "content\n";
    roots.push_back(root);
    watches.push_back(watcher->watch(
        QString::fromStdString(root.string()), [&changes, i](const tw::app::FolderChanges&) { ++changes[size_t(i)]; },
        [i] { std::fprintf(stderr, "folder %d unreachable\n", i); }));
    // An interval beyond the platform timer's range, re-armed in steps.
    intervals.push_back(timers->oneShot(std::chrono::minutes(60'000), [] {}));
  }
  // Let the set-up's own events pass before measuring.
  runLoopFor(std::chrono::milliseconds(200));
  std::fill(changes.begin(), changes.end(), 0);

  const double cpuBefore = cpuSeconds();
  const long switchesBefore = contextSwitches();
  const auto wallBefore = std::chrono::steady_clock::now();
  runLoopFor(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  const double cpu = cpuSeconds() - cpuBefore;
  const long switches = contextSwitches() - switchesBefore;
  int idleChanges = 0;
  for (int c : changes) idleChanges += c;

  // Every watch still works: one in-place append per folder.
  for (const auto& root : roots) std::ofstream(root / "file-0.txt", std::ios::app) << "more\n";
  runLoopFor(std::chrono::milliseconds(500));
  int reporting = 0;
  for (int c : changes) reporting += c > 0 ? 1 : 0;

  std::printf("folders watched        %d (plus %d interval timers of 60,000 minutes)\n", folders, folders);
  std::printf("idle span              %.1f s\n", wall);
  std::printf("process CPU time idle  %.3f ms (%.4f %% of one core)\n", cpu * 1000.0, cpu / wall * 100.0);
  std::printf("context switches idle  %ld\n", switches);
  std::printf("changes reported idle  %d\n", idleChanges);
  std::printf("folders reporting an append afterwards  %d of %d\n", reporting, folders);
  return reporting == folders && idleChanges == 0 ? 0 : 1;
}
