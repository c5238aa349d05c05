#include "app/services/setup_service/setup_service.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <qcoro/qcorofuture.h>

#include "app/data/pairing_folders.h"
#include "app/data/secrets/async_secrets_store.h"
#include "app/l10n/app_localizations.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/services/sync_coordinator/sync_coordinator_provider.h"
#include "app/state/accounts_notifier.h"
#include "app/state/clock.h"
#include "app/state/home_folder.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"
#include "core/errors.h"
#include "engine/src/index/sqlite_index_store.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

// A worker's outcome carried back as a value: QFuture would wrap our error
// types in its own.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

QFuture<Outcome<data::SetupDocument>> parseOffLoop(std::string path) {
  return QtConcurrent::run([path = std::move(path)] {
    Outcome<data::SetupDocument> out;
    try {
      out.value = data::SetupDocument::parseFile(path);
    } catch (...) {
      out.error = std::current_exception();
    }
    return out;
  });
}

// Writes the whole text beside the target, then renames it over: a failed
// or cut write never leaves half a setup file under the chosen name.
void writeWhole(const std::string& path, const std::string& text) {
  auto target = fs::path(std::u8string(path.begin(), path.end()));
  auto temp = target;
  temp += ".tarnwicker-tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw FileSystemError("Cannot create file", path, errno);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      int err = errno;
      std::error_code ec;
      fs::remove(temp, ec);
      throw FileSystemError("Cannot write file", path, err);
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw FileSystemError("Cannot write file", path, ec.value());
  }
}

QFuture<Outcome<bool>> writeOffLoop(std::string path, std::string text) {
  return QtConcurrent::run([path = std::move(path), text = std::move(text)] {
    Outcome<bool> out;
    try {
      writeWhole(path, text);
      out.value = true;
    } catch (...) {
      out.error = std::current_exception();
    }
    return out;
  });
}

QFuture<Outcome<bool>> removeIndexRowsOffLoop(std::string indexPath, std::vector<std::string> ids) {
  return QtConcurrent::run([indexPath = std::move(indexPath), ids = std::move(ids)] {
    Outcome<bool> out;
    try {
      engine::SqliteIndexStore store(indexPath);
      std::exception_ptr failure;
      try {
        for (const auto& id : ids) store.removeAllForPairing(id);
      } catch (...) {
        failure = std::current_exception();
      }
      store.close();
      if (failure) std::rethrow_exception(failure);
      out.value = true;
    } catch (...) {
      out.error = std::current_exception();
    }
    return out;
  });
}

const data::Account* accountNamed(const std::vector<data::Account>& accounts, const std::string& id) {
  for (const auto& account : accounts)
    if (account.id == id) return &account;
  return nullptr;
}

// The stored pairings that `document` brings back unchanged where their
// index lies: the same id, the same folders and the same connection.
std::set<std::string> pairingsKeptBy(const data::SetupDocument& document, const std::vector<data::Pairing>& stored,
                                     const std::vector<data::Account>& storedAccounts) {
  std::set<std::string> kept;
  for (const auto& before : stored) {
    const auto after = std::find_if(document.pairings.begin(), document.pairings.end(),
                                    [&](const data::Pairing& p) { return p.id == before.id; });
    if (after == document.pairings.end() || !data::sameFolders(before, *after)) continue;
    const data::Account* accountBefore = accountNamed(storedAccounts, before.accountId);
    const data::Account* accountAfter = accountNamed(document.accounts, after->accountId);
    if (accountBefore && accountAfter && !data::connectionChanged(*accountBefore, *accountAfter))
      kept.insert(before.id);
  }
  return kept;
}

}  // namespace

std::string setupFileTypeLabel(Container& container) {
  return std::string(l10n::appLocalizationsFor(container.read(settingsProvider).locale).tarnwickerSetupFileType());
}

QCoro::Task<bool> SetupService::importSetup() {
  // Refused before the user picks a file for nothing.
  if (applying_) throw SetupApplyUnderWay();
  auto api = container_.read(setupFileApiProvider);
  auto path = co_await api->open();
  if (!path) co_return false;
  auto parsed = co_await parseOffLoop(*path);
  co_await applySetup(parsed.take());
  co_return true;
}

QCoro::Task<bool> SetupService::exportSetup() {
  auto api = container_.read(setupFileApiProvider);
  auto path = co_await api->save();
  if (!path) co_return false;
  auto document = currentSetup(container_.read(clockProvider).nowMs());
  auto written = co_await writeOffLoop(*path, document.encodeFile());
  co_return written.take();
}

data::SetupDocument SetupService::currentSetup(int64_t nowMs) const {
  return container_.read(appDatabaseProvider)->exportSetup(nowMs);
}

QCoro::Task<> SetupService::applySetup(data::SetupDocument document) {
  // One application at a time (see SetupApplyUnderWay).
  if (applying_) throw SetupApplyUnderWay();
  // Before anything changes: a document made elsewhere (a file, a code) may
  // name this device's home folder, which parsing cannot know.
  document.checkFolders(container_.read(homeFolderProvider));
  applying_ = true;
  auto db = container_.read(appDatabaseProvider);
  auto gate = container_.read(syncAdmissionGateProvider);
  auto coordination = container_.read(setupCoordinationProvider);

  // A pairing that comes back with its id, its folders and its connection
  // keeps its index and open conflicts (the index's own place check guards
  // anything else); every other index goes.
  const auto storedAccounts = db->listAccounts();
  const std::set<std::string> kept = pairingsKeptBy(document, db->listPairings(), storedAccounts);
  std::vector<std::string> storedIds;
  std::vector<std::string> affected;
  std::set<std::string> seen;
  for (const auto& p : db->listPairings()) {
    storedIds.push_back(p.id);
    if (!kept.contains(p.id) && seen.insert(p.id).second) affected.push_back(p.id);
  }
  for (const auto& p : document.pairings)
    if (!kept.contains(p.id) && seen.insert(p.id).second) affected.push_back(p.id);
  std::set<std::string> keptAccounts;
  for (const auto& a : document.accounts) keptAccounts.insert(a.id);
  std::vector<std::string> droppedAccounts;
  std::vector<std::string> movedAccounts;
  for (const auto& a : storedAccounts) {
    if (!keptAccounts.count(a.id)) droppedAccounts.push_back(a.id);
    for (const auto& imported : document.accounts)
      if (imported.id == a.id && data::connectionChanged(a, imported)) movedAccounts.push_back(a.id);
  }

  gate->suspend();
  std::exception_ptr failure;
  try {
    if (coordination.clearSchedules) coordination.clearSchedules();
    if (coordination.whenIdle) co_await coordination.whenIdle();
    for (const auto& id : affected) {
      auto controller = container_.notifierHandle(syncControllerProvider(id));
      co_await controller->whenIdle();
    }
    auto removed = co_await removeIndexRowsOffLoop(container_.read(syncIndexDbPathProvider), affected);
    removed.take();
    // An imported account that reuses a stored id but points at other
    // storage must not inherit the stored credential: it would be sent to
    // the new server. Removed before anything is replaced, so a store that
    // refuses leaves the old setup whole rather than the credential bound.
    auto secrets = container_.read(secretsProvider);
    for (const auto& id : movedAccounts) co_await secrets->deleteSecret(id);
    db->replaceSetup(document, kept);

    // Credentials of accounts the new setup no longer has could never be
    // reached again. Best effort: the setup is in place already, and
    // replacing it recorded them, so the credential sweep removes what the
    // store refuses now.
    for (const auto& id : droppedAccounts) {
      try {
        co_await secrets->deleteSecret(id);
        db->credentialRemoved(id);
      } catch (...) {
      }
    }

    for (const auto& id : storedIds) container_.invalidate(syncControllerProvider(id));
    container_.invalidateFamily(filterRulesProvider);
    container_.invalidateFamily(remoteSpecForPairingProvider);
    container_.notifier(settingsProvider).reload();
    container_.notifier(accountsProvider).reload();
    container_.notifier(pairingsProvider).reload();
    container_.notifier(conflictsProvider).reload();
    container_.notifier(activityRevisionProvider).refresh();
  } catch (...) {
    failure = std::current_exception();
  }
  gate->resume();
  applying_ = false;
  if (failure) std::rethrow_exception(failure);
}

const Provider<std::shared_ptr<SetupService>> setupServiceProvider("setupServiceProvider", [](Ref& ref) {
  return std::make_shared<SetupService>(ref.container());
});

const Provider<std::shared_ptr<SetupFileApi>> setupFileApiProvider("setupFileApiProvider",
                                                                   [](Ref&) -> std::shared_ptr<SetupFileApi> {
                                                                     throw UnsupportedError("override in main");
                                                                   });

const Provider<SetupCoordination> setupCoordinationProvider("setupCoordinationProvider", [](Ref& ref) {
  auto* container = &ref.container();
  return SetupCoordination{
      .clearSchedules = [container] { container->read(syncCoordinatorProvider)->apply({}); },
      .whenIdle = [container]() -> QCoro::Task<> {
        auto coordinator = container->read(syncCoordinatorProvider);
        co_await coordinator->whenIdle();
      },
  };
});

}  // namespace tw::app
