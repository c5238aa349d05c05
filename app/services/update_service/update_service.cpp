#include "app/services/update_service/update_service.h"

#include <qcoro/qcorofuture.h>
#include <QFuture>
#include <QPromise>

namespace tw::app {

namespace {
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
}

UpdateCheckException::UpdateCheckException() : Error("Could not check for updates.", "Could not check for updates.") {}

struct UpdateService::State {
  std::string manifestUrl;
  Collaborators c;
  // The automatic check under way, shared by every automatic caller.
  std::optional<QFuture<std::optional<ReleaseInfo>>> automatic;
};

namespace {

using StatePtr = std::shared_ptr<UpdateService::State>;

// The coroutines take the state by shared pointer: a check outlives a
// service destroyed while it waits.

QCoro::Task<std::optional<ReleaseInfo>> fetchAndParse(StatePtr s, std::string currentVersion, bool force) {
  std::optional<ReleaseInfo> newer;
  try {
    std::string text = co_await s->c.fetch(s->manifestUrl);
    ReleaseInfo release = parseReleaseManifest(text, s->c.platform);
    if (release.version > SemanticVersion::parse(currentVersion)) newer = std::move(release);
  } catch (...) {
    if (force) throw UpdateCheckException();
    co_return std::nullopt;
  }
  co_return newer;
}

// The last automatic check, or none when absent or unreadable.
std::optional<QDateTime> parseLastCheck(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  QDateTime at = QDateTime::fromString(QString::fromStdString(*text), Qt::ISODateWithMs);
  if (!at.isValid()) return std::nullopt;
  return at.toUTC();
}

QCoro::Task<void> checkAutomatically(StatePtr s, std::string currentVersion,
                                     std::shared_ptr<QPromise<std::optional<ReleaseInfo>>> promise) {
  std::optional<ReleaseInfo> result;
  try {
    std::optional<QDateTime> last = parseLastCheck(co_await s->c.readLastCheck());
    const QDateTime now = s->c.now().toUTC();
    if (!last || last->msecsTo(now) >= kDayMs) {
      // Stored before the fetch: a check that then fails still counts as
      // the day's check.
      co_await s->c.writeLastCheck(now.toString(Qt::ISODateWithMs).toStdString());
      result = co_await fetchAndParse(s, std::move(currentVersion), false);
    }
  } catch (...) {
    result = std::nullopt;
  }
  s->automatic.reset();
  promise->addResult(result);
  promise->finish();
}

}  // namespace

UpdateService::UpdateService(std::string manifestUrl, Collaborators collaborators) {
  if (!isHttpsAddress(manifestUrl)) throw ArgumentError("must use HTTPS", "manifestUrl");
  state_ = std::make_shared<State>(State{std::move(manifestUrl), std::move(collaborators), std::nullopt});
}

UpdateService::~UpdateService() = default;

std::unique_ptr<UpdateService> UpdateService::production(std::shared_ptr<CredentialEntryStore> store,
                                                         std::string manifestUrl, app::Clock clock) {
  Collaborators c;
  c.fetch = manifestFetcher({});
  c.now = [clock = std::move(clock)] { return clock.nowUtc(); };
  c.platform = "windows";
  c.readLastCheck = [store] { return store->read(kUpdateCheckAtEntry); };
  c.writeLastCheck = [store](std::string text) { return store->write(kUpdateCheckAtEntry, std::move(text)); };
  return std::make_unique<UpdateService>(std::move(manifestUrl), std::move(c));
}

const std::string& UpdateService::manifestUrl() const {
  return state_->manifestUrl;
}

QCoro::Task<std::optional<ReleaseInfo>> UpdateService::check(std::string currentVersion, bool force) {
  StatePtr s = state_;
  if (force) co_return co_await fetchAndParse(s, std::move(currentVersion), true);
  if (s->automatic) co_return co_await QFuture<std::optional<ReleaseInfo>>(*s->automatic);
  auto promise = std::make_shared<QPromise<std::optional<ReleaseInfo>>>();
  promise->start();
  QFuture<std::optional<ReleaseInfo>> shared = promise->future();
  s->automatic = shared;
  // Runs on by itself (it may finish before this line ends); it fulfils the
  // promise and clears `automatic`.
  checkAutomatically(s, std::move(currentVersion), promise);
  co_return co_await shared;
}

}  // namespace tw::app
