#pragma once
// The pairing page on a real database: a two-way pairing whose runs go
// through the real sync worker against a folder-backed remote, and whose
// conflicts are resolved against the same folder.

#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/state/tests/support/gate.h"
#include "app/state/tests/support/state_fixture.h"
#include "app/ui/pairing_detail_screen/pairing_detail_screen.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/native_colors.h"

namespace tw::ui::testing {

using app::testing::Gate;
using app::testing::GateRelease;

class DetailFixture : public app::testing::StateFixture {
 protected:
  DetailFixture();
  ~DetailFixture() override;

  std::filesystem::path remoteRoot() const { return dir.path() / "remote"; }
  std::filesystem::path remoteOf(const data::Pairing& p) const { return remoteRoot() / p.remotePrefix; }
  data::Pairing addPairing(const std::string& id, const std::string& direction = "twoWay");
  // Runs one sync of the pairing to its end; true when it ran.
  bool sync(const std::string& id);
  // Makes `names` conflicts: synced once, then changed on both sides.
  void makeConflicts(const data::Pairing& p, const std::vector<std::string>& names);

  // Opens the page in a window of `size`.
  PairingDetailScreen* open(const data::Pairing& p, QSize size = {1000, 700},
                            Brightness brightness = Brightness::light);
  void closePage();
  // Runs queued redraws.
  static void settle();
  template <typename W = QWidget>
  W* find(const QString& key) const {
    return findKey<W>(window.get(), key);
  }
  // Every text painted below `w`, in order.
  static QStringList textsOf(const QWidget* w);
  static void tap(QWidget* w);
  // Runs the loop until `done` holds (work on other threads), at most 20 s.
  static bool waitFor(const std::function<bool()>& done);
  // The keep-theirs confirmation: answers the open sheet.
  void answerConfirmation(bool yes);

  // Hooks the page was given, recorded.
  std::vector<std::string> calls;
  int pops = 0;
  // Run before each operation of the resolver's provider.
  std::function<void(const std::string& op, const std::string& relPath)> resolverHook;
  // Run before each operation of a sync run's provider (on the worker).
  std::function<void(const std::string& op, const std::string& relPath)> runHook;
  std::vector<QString> messages;
  // Whether the messages also show over the window, as without the hook.
  bool showMessages = false;

  std::unique_ptr<QWidget> window;
  PairingDetailScreen* page = nullptr;
};

}  // namespace tw::ui::testing
