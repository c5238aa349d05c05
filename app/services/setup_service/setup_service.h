#pragma once
// Carries a whole setup between devices: exports the application database
// as a setup file, imports one, and applies a parsed setup document (from a
// file or a scanned code). Applying replaces everything, so it first stops
// admission, clears the schedules and waits until no run or preview is under
// way; then it removes the affected index rows, replaces the database in one
// transaction and has the shared state read everything again.
//
// Threading: event loop only; file reads and writes run on a worker thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/data/setup_document.h"
#include "app/state/container.h"
#include "core/errors.h"

namespace tw::app {

// The native open and save dialogs for setup files (".json", labelled in the
// current language). The Qt form lives with the interface.
class SetupFileApi {
 public:
  virtual ~SetupFileApi() = default;
  // The chosen file, or none when the user cancelled.
  virtual QCoro::Task<std::optional<std::string>> open() = 0;
  // Where to save (suggested name "tarnwicker-setup.json"), or none.
  virtual QCoro::Task<std::optional<std::string>> save() = 0;
};

inline constexpr const char* kSuggestedSetupFileName = "tarnwicker-setup.json";

// What applying needs of the sync coordinator: clear every schedule (apply
// an empty pairing list) and wait until no admitted request is pending.
struct SetupCoordination {
  std::function<void()> clearSchedules;
  std::function<QCoro::Task<>()> whenIdle;
};

// A second import or apply while one is under way (see app/data/setup_document.h).
using data::SetupApplyUnderWay;

class SetupService {
 public:
  explicit SetupService(Container& container) : container_(container) {}

  // Picks, reads, parses and applies a setup file. False when the dialog was
  // cancelled; parse, validation and apply failures are raised, and
  // SetupApplyUnderWay while another application is under way (before the
  // dialog opens, or when one began while it was open).
  QCoro::Task<bool> importSetup();
  // Picks a place and writes the current setup there (written whole to a
  // temporary file first, then renamed over). False when cancelled.
  QCoro::Task<bool> exportSetup();
  // The whole setup as the database holds it now, exported at `nowMs`
  // (epoch milliseconds, UTC): what a setup file or a setup code carries.
  // Synchronous; the database's failures are raised.
  data::SetupDocument currentSetup(int64_t nowMs) const;
  // Replaces the application's setup with the document; SetupApplyUnderWay
  // (nothing done) while another application is under way. A pairing whose
  // folders may not be linked on this device (SetupDocument::checkFolders
  // with the home folder) fails it with that FormatError before anything
  // changes. The admission gate is resumed on every path.
  QCoro::Task<> applySetup(data::SetupDocument document);
  // An application is under way.
  bool applying() const { return applying_; }

 private:
  Container& container_;
  bool applying_ = false;
};

extern const Provider<std::shared_ptr<SetupService>> setupServiceProvider;
// Supplied by start-up with the native dialogs; reading it unsupplied fails
// with "override in main".
extern const Provider<std::shared_ptr<SetupFileApi>> setupFileApiProvider;
// How applying reaches the coordinator; tests supply their own.
extern const Provider<SetupCoordination> setupCoordinationProvider;

// The label of the setup file type in the settings' language.
std::string setupFileTypeLabel(Container& container);

}  // namespace tw::app
