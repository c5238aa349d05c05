// One sync run inside the running application: the start-up steps of the
// tarnwicker executable (production services, real databases in the
// platform's data location, the Secret Service of the session), the window
// shown with the home screen, and one run of a pairing asked for through
// the home screen's run-now action against a loopback server.
//
//   tw_app_run_bench files DIR COUNT FOLDERS MIN MAX
//       COUNT files of MIN..MAX random bytes spread over FOLDERS folders of
//       DIR (the same sizes and names every time).
//   tw_app_run_bench run [--setup LOCAL REMOTE_FOLDER] [--probe-ms N] [--idle-ms N] [--expect-transfers N]
//                        [--repeat N]
//       Starts the application; with --setup first adds an account for the
//       server in TW_BENCH_REMOTE ("webdav": TW_APACHE_WEBDAV_*, "sftp":
//       SSHD_*) and a push pairing of LOCAL to REMOTE_FOLDER (made on the
//       server) through the application's services, as its forms do.
//       Waits for the home screen, idles for --idle-ms (default 3000), then
//       runs the one pairing and prints one line (--repeat: that many
//       idle stretches and runs in the one process, a line each; the runs
//       after the first expect no transfers):
//         wall_ms           request to the run's report; apply_ms the
//                           report's own duration (its apply phase)
//         gui_cpu_ms        CPU time of the event loop's thread during it
//         idle_rss_mib      VmRSS at the end of the idle time
//         run_rss_max_mib   largest VmRSS sampled (every 5 ms, on a thread
//                           of its own) during the run; _median likewise
//         run_hwm_mib       VmHWM of the run alone (reset before it through
//                           /proc/self/clear_refs; "na" where refused)
//         process_hwm_mib   VmHWM of the whole process after the run
//         after_rss_mib     VmRSS two seconds after the run
//         idle_anon_mib     RssAnon (no library code or mapped files) before
//                           the run; after_anon_mib two seconds after it
//         idle_heap_mib     bytes the allocator has handed out and not had
//                           back (mallinfo2) before the run; after_heap_mib
//                           two seconds after it
//         stall_max_ms      longest gap between two ticks of a probe timer
//                           (--probe-ms, default 5, precise) on the event
//                           loop during the run; late_p50/p99/max_ms its
//                           lateness (gap minus interval); stall_at_ms
//                           where the longest gap began, gaps_over_16ms
//                           how many gaps were longer than a 60 Hz frame;
//                           idle_* the same over the idle time before the
//                           run, for the machine's own noise
// With TW_BENCH_SMAPS=PREFIX, /proc/self/smaps is copied to PREFIX.<n>
// two seconds after the n-th run.
// With TW_BENCH_SLOW_MS=N every event that took N ms or more to handle is
// told on standard error.
// With TW_BENCH_SHOT=FILE the window is pictured two seconds into the run
// (the picture holds the loop itself; read no stall from such a run).
//
// Exit code 1 when start-up or the run failed or the run transferred other
// than --expect-transfers files.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app/startup.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/tests/support/offline_update_service.h"
#include "app/ui/home_screen/home_sync_actions.h"
#include "providers/http/http_client.h"
#include "providers/webdav/src/uri.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAccountId = "bench-account";
constexpr const char* kPairingId = "bench-pairing";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

int makeFiles(const fs::path& dir, int count, int folders, int minBytes, int maxBytes) {
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> size(minBytes, maxBytes);
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    const fs::path folder = dir / ("d" + std::to_string(i % folders));
    if (i < folders) fs::create_directories(folder);
    bytes.resize(size_t(size(random)));
    for (char& c : bytes) c = char('a' + random() % 26);
    std::ofstream(folder / ("f" + std::to_string(i) + ".txt"), std::ios::binary) << bytes;
  }
  return 0;
}

// /proc/self/status in KiB; -1 when the field is missing.
long statusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

// CPU time (user + system) of the calling thread in milliseconds.
double threadCpuMs() {
  std::ifstream in("/proc/thread-self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i >= 14) ticks += std::stoll(field);  // fields 14 and 15: utime, stime
  }
  return double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Bytes the allocator has handed out and not had back, in KiB (all arenas
// and the blocks it maps of its own).
long heapInUseKib() {
  const struct mallinfo2 m = mallinfo2();
  return long((m.uordblks + m.hblkhd) / 1024);
}

void copySmaps(const std::string& file) {
  std::ifstream in("/proc/self/smaps");
  std::ofstream(file) << in.rdbuf();
}

// Resets VmHWM to the current VmRSS; false where the kernel refuses.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return bool(out);
}

// Samples VmRSS on a thread of its own, so a busy event loop does not
// thin out the samples.
class RssSampler {
 public:
  void start() {
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const long kib = statusKib("VmRSS");
        {
          std::lock_guard lock(mutex_);
          samples_.push_back(kib);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  std::vector<long> stop() {
    thread_ = {};
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  std::mutex mutex_;
  std::vector<long> samples_;
  std::jthread thread_;
};

// Ticks on the event loop and keeps the time of every tick.
class Probe : public QObject {
 public:
  explicit Probe(int intervalMs) : intervalMs_(intervalMs) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { ticks_.push_back(Clock::now()); });
  }
  void start() {
    ticks_.clear();
    ticks_.push_back(Clock::now());
    timer_.start();
  }
  // The gaps between ticks in milliseconds, the last one up to now.
  std::vector<double> stop() {
    timer_.stop();
    ticks_.push_back(Clock::now());
    std::vector<double> gaps;
    for (size_t i = 1; i < ticks_.size(); ++i)
      gaps.push_back(std::chrono::duration<double, std::milli>(ticks_[i] - ticks_[i - 1]).count());
    return gaps;
  }
  int intervalMs() const { return intervalMs_; }

 private:
  int intervalMs_;
  QTimer timer_;
  std::vector<Clock::time_point> ticks_;
};

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t i = std::min(values.size() - 1, size_t(q * double(values.size() - 1) + 0.5));
  return values[i];
}

struct LoopFigures {
  double maxGap = 0, maxGapAt = 0, p50 = 0, p99 = 0, maxLate = 0;
  size_t ticks = 0, over16 = 0;
};

LoopFigures loopFigures(const std::vector<double>& gaps, int intervalMs) {
  LoopFigures f;
  std::vector<double> late;
  double at = 0;
  for (double g : gaps) {
    if (g > f.maxGap) {
      f.maxGap = g;
      f.maxGapAt = at;
    }
    at += g;
    if (g > 16.0) ++f.over16;
    late.push_back(std::max(0.0, g - intervalMs));
  }
  f.ticks = gaps.size();
  f.p50 = quantile(late, 0.5);
  f.p99 = quantile(late, 0.99);
  f.maxLate = quantile(late, 1.0);
  return f;
}

struct Options {
  std::optional<fs::path> local;
  std::string remoteFolder;
  int probeMs = 5;
  int idleMs = 3000;
  std::optional<int64_t> expectTransfers;
  int repeat = 1;
};

// The account fields of the loopback server named by TW_BENCH_REMOTE, split
// as the account form splits them; false with a message when a variable is
// missing.
bool accountFor(tw::data::Account& account, tw::data::StringMap& secrets) {
  const std::string kind = env("TW_BENCH_REMOTE").empty() ? "webdav" : env("TW_BENCH_REMOTE");
  auto need = [](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (env(n).empty()) {
        std::fprintf(stderr, "missing %s (start the server with tests/servers/*.sh)\n", n);
        return false;
      }
    return true;
  };
  if (kind == "webdav") {
    if (!need({"TW_APACHE_WEBDAV_URL", "TW_APACHE_WEBDAV_USER", "TW_APACHE_WEBDAV_PASSWORD"})) return false;
    account = tw::data::Account(
        kAccountId, "Apache", tw::data::ProviderKind::webdav,
        {{"baseUrl", env("TW_APACHE_WEBDAV_URL")}, {"username", env("TW_APACHE_WEBDAV_USER")}});
    secrets = {{"password", env("TW_APACHE_WEBDAV_PASSWORD")}};
    return true;
  }
  if (kind == "sftp") {
    if (!need({"SSHD_HOST", "SSHD_PORT", "SSHD_USER", "SSHD_PASSWORD", "SSHD_ROOT"})) return false;
    account = tw::data::Account(kAccountId, "sshd", tw::data::ProviderKind::sftp,
                                {{"host", env("SSHD_HOST")},
                                 {"port", env("SSHD_PORT")},
                                 {"username", env("SSHD_USER")},
                                 {"basePath", env("SSHD_ROOT")}});
    secrets = {{"password", env("SSHD_PASSWORD")}};
    return true;
  }
  std::fprintf(stderr, "TW_BENCH_REMOTE must be webdav or sftp\n");
  return false;
}

// The pairing's remote folder, made where the server needs it before the
// first run, as a user would have made it.
bool makeRemoteFolder(const std::string& folder) {
  const std::string kind = env("TW_BENCH_REMOTE").empty() ? "webdav" : env("TW_BENCH_REMOTE");
  if (kind == "sftp") {
    const fs::path root = env("SSHD_ROOT");
    fs::create_directories(root / folder);
    struct stat owner {};
    return ::stat(root.c_str(), &owner) == 0 && ::chown((root / folder).c_str(), owner.st_uid, owner.st_gid) == 0;
  }
  tw::providers::HttpClient http;
  const std::string credentials = env("TW_APACHE_WEBDAV_USER") + ":" + env("TW_APACHE_WEBDAV_PASSWORD");
  auto response =
      http.send({.method = "MKCOL",
                 .url = env("TW_APACHE_WEBDAV_URL") + folder + "/",
                 .headers = {{"authorization", "Basic " + tw::providers::webdav::base64(credentials)}}});
  if (response.status != 201) std::fprintf(stderr, "MKCOL %s answered %d\n", folder.c_str(), int(response.status));
  return response.status == 201;
}

tw::data::Pairing benchPairing(const Options& o) {
  tw::data::Pairing p;
  p.id = kPairingId;
  p.name = "Bench";
  p.localPath = o.local->string();
  p.accountId = kAccountId;
  p.remotePrefix = o.remoteFolder;
  p.direction = "push";
  p.scheduleKind = tw::data::ScheduleKind::manual;
  return p;
}

// Onboarding complete, the account with its credentials and the pairing,
// through the notifiers the forms use.
QCoro::Task<bool> setUp(tw::app::Container& container, const Options& o) {
  tw::data::Account account;
  tw::data::StringMap secrets;
  if (!accountFor(account, secrets) || !makeRemoteFolder(o.remoteFolder)) co_return false;
  container.notifier(tw::app::settingsProvider).completeOnboarding();
  auto accounts = container.notifierHandle(tw::app::accountsProvider);
  co_await accounts->add(std::move(account), std::move(secrets));
  container.notifier(tw::app::pairingsProvider).add(benchPairing(o));
  co_return true;
}

QWidget* visibleChild(QWidget* window, const char* name) {
  if (window == nullptr) return nullptr;
  for (QWidget* w : window->findChildren<QWidget*>(QString::fromLatin1(name)))
    if (w->isVisible()) return w;
  return nullptr;
}

// The window as the display shows it.
void takeShot(QWidget* window, const QString& file) {
  if (window->screen() != nullptr) window->screen()->grabWindow(window->winId()).save(file);
}

// Built outside the coroutine: g++ 12 mishandles lambdas made inside one.
void shotLater(QWidget* window, const QString& file) {
  QTimer::singleShot(2000, window, [window, file] { takeShot(window, file); });
}

double mib(long kib) {
  return double(kib) / 1024.0;
}

// One idle stretch and one run of the pairing through the home screen's
// run-now action; prints its line. False when the run failed or
// transferred other than `expect` files.
QCoro::Task<bool> measureRun(tw::ui::Startup& startup, QWidget* home, tw::data::Pairing pairing, const Options& o,
                             std::optional<int64_t> expect) {
  static int runs = 0;
  // Idle: the first frames, the start-up's own timers and the update check
  // settle (or the last run's end); the probe notes the loop's lateness on
  // a quiet application.
  Probe probe(o.probeMs);
  probe.start();
  co_await QCoro::sleepFor(std::chrono::milliseconds(o.idleMs));
  const LoopFigures idle = loopFigures(probe.stop(), o.probeMs);
  const long idleRss = statusKib("VmRSS");
  const long idleAnon = statusKib("RssAnon");
  const long idleHeap = heapInUseKib();
  const long startHwm = statusKib("VmHWM");
  const bool peakReset = resetPeak();

  RssSampler sampler;
  sampler.start();
  probe.start();
  const double guiCpuBefore = threadCpuMs();
  QElapsedTimer wall;
  wall.start();
  const QString shot = qEnvironmentVariable("TW_BENCH_SHOT");
  if (!shot.isEmpty()) shotLater(startup.window(), shot);
  auto actions = startup.container().read(tw::ui::homeSyncActionsProvider);
  co_await actions->runNow(home, pairing);
  const double wallMs = double(wall.nsecsElapsed()) / 1e6;
  const double guiCpuMs = threadCpuMs() - guiCpuBefore;
  const LoopFigures run = loopFigures(probe.stop(), o.probeMs);
  std::vector<long> rss = sampler.stop();
  const long runHwm = statusKib("VmHWM");
  // What stays once the run's worker and buffers are gone.
  co_await QCoro::sleepFor(std::chrono::seconds(2));
  const long afterRss = statusKib("VmRSS");
  const long afterAnon = statusKib("RssAnon");
  const long afterHeap = heapInUseKib();
  const QString smaps = qEnvironmentVariable("TW_BENCH_SMAPS");
  if (!smaps.isEmpty()) copySmaps(smaps.toStdString() + "." + std::to_string(++runs));

  const tw::app::PairingStatus status = startup.container().read(tw::app::syncControllerProvider(pairing.id));
  const auto* done = std::get_if<tw::app::StatusIdle>(&status);
  if (done == nullptr || !done->lastReport) {
    const auto* failed = std::get_if<tw::app::StatusError>(&status);
    std::fprintf(stderr, "the run left no report (status %zu): %s\n", status.index(),
                 failed != nullptr ? failed->message.c_str() : "");
    co_return false;
  }
  const tw::engine::SyncReport& report = *done->lastReport;
  std::vector<double> rssValues(rss.begin(), rss.end());
  char runHwmText[32] = "na";
  if (peakReset) std::snprintf(runHwmText, sizeof runHwmText, "%.1f", mib(runHwm));
  std::printf(
      "status=%s files_transferred=%lld failures=%zu wall_ms=%.0f apply_ms=%lld gui_cpu_ms=%.0f idle_rss_mib=%.1f "
      "run_rss_max_mib=%.1f run_rss_median_mib=%.1f run_hwm_mib=%s process_hwm_mib=%.1f after_rss_mib=%.1f "
      "idle_anon_mib=%.1f after_anon_mib=%.1f idle_heap_mib=%.1f after_heap_mib=%.1f "
      "rss_samples=%zu probe_ms=%d ticks=%zu stall_max_ms=%.1f stall_at_ms=%.0f gaps_over_16ms=%zu "
      "late_p50_ms=%.2f late_p99_ms=%.2f late_max_ms=%.1f idle_stall_max_ms=%.1f idle_late_p99_ms=%.2f\n",
      std::string(tw::engine::kSyncStatusNames.name(report.status)).c_str(), (long long)report.filesTransferred,
      report.failures.size(), wallMs, (long long)report.durationMs, guiCpuMs, mib(idleRss), mib(long(quantile(rssValues, 1.0))),
      mib(long(quantile(rssValues, 0.5))), runHwmText, mib(std::max(startHwm, runHwm)), mib(afterRss),
      mib(idleAnon), mib(afterAnon), mib(idleHeap), mib(afterHeap),
      rss.size(), o.probeMs, run.ticks, run.maxGap, run.maxGapAt, run.over16, run.p50, run.p99, run.maxLate, idle.maxGap, idle.p99);
  for (const auto& f : report.failures) std::fprintf(stderr, "failure %s: %s\n", f.relPath.c_str(), f.message.c_str());
  std::fflush(stdout);
  co_return report.status == tw::engine::SyncStatus::ok && (!expect || *expect == report.filesTransferred);
}

QCoro::Task<> bench(tw::ui::Startup& startup, const Options& o, int& code) {
  code = 1;
  try {
    co_await startup.launchScreenDrawn();
    startup.openState();
    if (o.local && !co_await setUp(startup.container(), o)) {
      QCoreApplication::exit(1);
      co_return;
    }
    co_await startup.startInterface();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "start-up failed: %s\n", e.what());
    QCoreApplication::exit(1);
    co_return;
  }
  QWidget* window = startup.window();
  QWidget* home = nullptr;
  for (int i = 0; i < 300 && home == nullptr; ++i) {
    home = visibleChild(window, "homeScreen");
    if (home == nullptr) co_await QCoro::sleepFor(std::chrono::milliseconds(50));
  }
  const auto& pairings = startup.container().read(tw::app::pairingsProvider);
  if (home == nullptr || pairings.size() != 1) {
    std::fprintf(stderr, "no home screen with one pairing (%zu pairings)\n", pairings.size());
    QCoreApplication::exit(1);
    co_return;
  }
  const tw::data::Pairing pairing = pairings.front();

  bool ok = true;
  for (int round = 0; round < o.repeat && ok; ++round) {
    // Later runs of the same process find the pairing in step.
    const std::optional<int64_t> expect = round == 0 ? o.expectTransfers : std::optional<int64_t>(0);
    ok = co_await measureRun(startup, home, pairing, o, expect);
  }
  code = ok ? 0 : 1;
  QCoreApplication::exit(code);
}

// The application object, timing every event it hands out when asked to
// (TW_BENCH_SLOW_MS=N): each one that took N ms or more is told on standard
// error with its receiver, its type and how deeply it was nested.
class BenchApplication : public QApplication {
 public:
  BenchApplication(int& argc, char** argv)
      : QApplication(argc, argv), slowMs_(qEnvironmentVariableIntValue("TW_BENCH_SLOW_MS")) {}

  bool notify(QObject* receiver, QEvent* event) override {
    if (slowMs_ <= 0) return QApplication::notify(receiver, event);
    const int type = event->type();
    const auto started = Clock::now();
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (ms >= slowMs_)
      std::fprintf(stderr, "slow_event ms=%.1f depth=%d type=%d receiver=%s/%s\n", ms, depth_, type,
                   receiver->metaObject()->className(), qPrintable(receiver->objectName()));
    return handled;
  }

 private:
  int slowMs_;
  int depth_ = 0;
};

int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s files DIR COUNT FOLDERS MIN MAX\n"
               "       %s run [--setup LOCAL REMOTE_FOLDER] [--probe-ms N] [--idle-ms N] [--expect-transfers N]\n"
               "           [--repeat N]\n",
               self, self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 6 && args[0] == "files")
    return makeFiles(args[1], std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4]), std::stoi(args[5]));
  if (args.empty() || args[0] != "run") return usage(argv[0]);
  Options o;
  for (size_t i = 1; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--setup" && i + 2 < args.size()) {
      o.local = fs::absolute(args[i + 1]);
      o.remoteFolder = args[i + 2];
      i += 2;
    } else if (args[i] == "--probe-ms" && more) {
      o.probeMs = std::stoi(args[++i]);
    } else if (args[i] == "--idle-ms" && more) {
      o.idleMs = std::stoi(args[++i]);
    } else if (args[i] == "--repeat" && more) {
      o.repeat = std::max(1, std::stoi(args[++i]));
    } else if (args[i] == "--expect-transfers" && more) {
      o.expectTransfers = std::stoll(args[++i]);
    } else {
      return usage(argv[0]);
    }
  }

  BenchApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarnwicker"));
  QApplication::setApplicationVersion(QStringLiteral(TW_APP_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("tarnwicker"));
  QApplication::setQuitOnLastWindowClosed(false);
  int code = 1;
  // The automatic update check stays on loopback.
  tw::ui::StartupOptions options;
  options.overrides.push_back(tw::app::testing::offlineUpdateServiceOverride());
  auto startup = std::make_unique<tw::ui::Startup>(std::move(options));
  startup->showLaunchScreen();
  QMetaObject::invokeMethod(
      &app, [&] { bench(*startup, o, code); }, Qt::QueuedConnection);
  QApplication::exec();
  const bool stopped = tw::ui::stopSyncWorkers(std::chrono::seconds(10));
  startup.reset();
  if (!stopped) std::_Exit(1);
  return code;
}
