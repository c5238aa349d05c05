#pragma once
// Two devices with two-way pairings of their own on one remote folder: the
// desktop runs on the fixture's index file, the laptop on one of its own,
// as real devices do.

#include <set>
#include <string>

#include "tests/e2e/e2e_fixture.h"

namespace tw::e2e {

class TwoDevicesTest : public E2eTest {
 protected:
  // Skips (or fails, when the servers were promised) without the server.
  void useDevices(const std::string& server) {
    useServer(server);
    if (IsSkipped() || HasFatalFailure()) return;
    desktop_ = localRoot("desktop");
    laptop_ = localRoot("laptop");
  }

  PairingConfig desktopConfig() const { return config("desktop", desktop_, SyncDirection::twoWay); }
  PairingConfig laptopConfig() const {
    auto cfg = config("laptop", laptop_, SyncDirection::twoWay);
    cfg.deviceName = "Laptop";
    return cfg;
  }

  // The laptop's run: its own index file, its own provider.
  EventLog runLaptop() {
    auto provider = target().provider();
    EventLog log;
    engine::SyncEngine engine(laptopStore_);
    engine.run(laptopConfig(), *provider, 4, log.sink());
    EXPECT_EQ(log.violation(), "");
    return log;
  }

  static std::set<std::string> contents(const Tree& tree) {
    std::set<std::string> out;
    for (const auto& [path, content] : tree) out.insert(content);
    return out;
  }

  fs::path desktop_, laptop_;
  engine::SqliteIndexStore laptopStore_{engine::pathToUtf8(scratch() / "laptop_index.db")};
};

}  // namespace tw::e2e
