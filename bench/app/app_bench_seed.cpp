// Seeds an application-support folder for bench/app/run:
//
//   tw_app_bench_seed DIR COUNT LOCAL_ROOT
//
// DIR/tarnwicker.db with onboarding complete, one WebDAV account and COUNT
// pairings that run when their files change, each on its own folder
// LOCAL_ROOT/<n> holding a few files in two subfolders (made here).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/data/app_database.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DIR COUNT LOCAL_ROOT\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::stoi(argv[2]);
  const fs::path localRoot = argv[3];
  fs::create_directories(dir);
  auto db = tw::data::AppDatabase::open(dir + "/tarnwicker.db");
  db.saveSettings(db.loadSettings().copyWith({.onboardingCompleted = true}));
  db.insertAccount(tw::data::Account("acc-1", "Home", tw::data::ProviderKind::webdav,
                                     tw::data::StringMap{{"baseUrl", "https://dav.example/"}, {"username", "ann"}}));
  for (int i = 0; i < count; ++i) {
    tw::data::Pairing p;
    p.id = "pairing-" + std::to_string(i);
    p.name = "Watched " + std::to_string(i);
    const fs::path local = localRoot / std::to_string(i);
    for (const char* sub : {"a", "b"}) {
      fs::create_directories(local / sub);
      for (int f = 0; f < 5; ++f) std::ofstream(local / sub / ("f" + std::to_string(f) + ".txt")) << "file " << f;
    }
    p.localPath = local.string();
    p.accountId = "acc-1";
    p.remotePrefix = "remote/" + p.id;
    p.direction = "push";
    p.scheduleKind = tw::data::ScheduleKind::onChange;
    db.insertPairing(p);
  }
  return 0;
}
