#pragma once
// The update check: is a newer release of the application published?
//
// The service fetches the release manifest (release_manifest.h) from its
// HTTPS address and answers a ReleaseInfo when the manifest's version is
// newer than the running one. It never downloads or installs anything.
//
// Two kinds of check:
//  - automatic (force false): at most once per 24 hours, judged by the time
//    of the last automatic check kept in the credential store; concurrent
//    automatic calls share one check and its result; every failure answers
//    none;
//  - forced (force true): ignores and does not touch the stored time; a
//    failure throws UpdateCheckException.
//
// Threading: construct, call and destroy on the Qt event loop. The fetch,
// clock and stored-time functions are called there too; the production
// fetch does its network work on a worker thread. A check under way keeps
// what it needs alive, so destroying the service does not cut it short.

#include <QDateTime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/services/update_service/manifest_fetch.h"
#include "app/services/update_service/release_manifest.h"
#include "app/state/clock.h"
#include "core/errors.h"

namespace tw::app {

// A forced update check that failed. Its text is always
// "Could not check for updates.".
class UpdateCheckException : public Error {
 public:
  UpdateCheckException();
};

// The credential-store entry that holds the time of the last automatic
// check as ISO-8601 UTC text.
inline constexpr const char* kUpdateCheckAtEntry = "commercial.update-check-at";

// The production manifest address: the maker's download host.
inline constexpr const char* kProductionManifestUrl = "https://download.tarnwicker.app/latest.json";

// The few calls of the platform's credential store that the update check
// needs. Failures are thrown.
class CredentialEntryStore {
 public:
  virtual ~CredentialEntryStore() = default;
  // The text stored under `key`, or none when there is no such entry.
  virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
  virtual QCoro::Task<void> write(std::string key, std::string value) = 0;
};

class UpdateService {
 public:
  using Fetch = ManifestFetch;
  using Clock = std::function<QDateTime()>;
  using ReadLastCheck = std::function<QCoro::Task<std::optional<std::string>>()>;
  using WriteLastCheck = std::function<QCoro::Task<void>(std::string text)>;

  struct Collaborators {
    Fetch fetch;
    Clock now;
    std::string platform = "windows";  // the manifest's platform key
    ReadLastCheck readLastCheck;
    WriteLastCheck writeLastCheck;
  };

  // Throws ArgumentError (named "manifestUrl", "must use HTTPS") when the
  // address does not count as HTTPS (isHttpsAddress); the address is not
  // repeated in the error, since it could carry a password.
  UpdateService(std::string manifestUrl, Collaborators collaborators);
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // The service of the shipped application: the manifest at `manifestUrl`
  // fetched with 15-second connect and head limits, `clock` (the
  // container's, see clockProvider), the "windows" installer, the last
  // automatic check in `store` under kUpdateCheckAtEntry.
  static std::unique_ptr<UpdateService> production(std::shared_ptr<CredentialEntryStore> store,
                                                   std::string manifestUrl = kProductionManifestUrl,
                                                   app::Clock clock = {});

  const std::string& manifestUrl() const;

  // Answers the newer release, or none. `currentVersion` is the running
  // version's text.
  QCoro::Task<std::optional<ReleaseInfo>> check(std::string currentVersion, bool force = false);

  struct State;  // defined where the service is implemented

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tw::app
