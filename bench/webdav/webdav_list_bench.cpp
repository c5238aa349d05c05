// Memory and time of listing one large WebDAV folder through WebDavProvider.
//
//   tw_bench_webdav_list URL USER PASSWORD PREFIX [ROUNDS]
//
// Lists the remote folder PREFIX below URL ROUNDS times (1 unless given) and
// prints, per round, the files listed and the wall time, then the process's
// peak resident set and CPU time (getrusage) before the first listing and
// after the last.
// list_run.sh prepares a folder of 100,000 files on the loopback Apache.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "providers/webdav/webdav_provider.h"

namespace {

long peakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s URL USER PASSWORD PREFIX [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 5 ? std::atoi(argv[5]) : 1;
  tw::providers::WebDavProvider provider(tw::providers::WebDavConfig::make(argv[1], argv[2], argv[3], argv[4]));
  const long before = peakRssKib();
  const double cpuBefore = cpuSeconds();
  for (int round = 0; round < rounds; ++round) {
    std::size_t files = 0;
    int64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    provider.list(
        [&](tw::engine::RemoteEntry entry) {
          ++files;
          bytes += entry.size;
        },
        {});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("round %d: %zu files, %lld bytes, %.3f s\n", round + 1, files, static_cast<long long>(bytes),
                took.count());
  }
  std::printf("peak RSS before listing: %ld KiB\n", before);
  std::printf("peak RSS after listing: %ld KiB\n", peakRssKib());
  std::printf("CPU time of the listing: %.3f s\n", cpuSeconds() - cpuBefore);
  return 0;
}
