// What the SFTP provider cleans up: the temporary file of an upload that
// failed, on a fresh connection when the run's own stalled, and the
// temporary files that earlier runs could not remove.

#include <chrono>

#include "engine/src/util/paths.h"
#include "providers/sftp/sftp_errors.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/sftp/src/sftp_connection.h"

namespace tw::providers {

std::shared_ptr<SftpProvider::Connection> SftpProvider::cleanupConnection() {
  // Clean-ups that meet here while the attempt connects wait for it and
  // share its outcome.
  std::lock_guard attempt(cleanupConnectMutex_);
  {
    std::lock_guard lock(cleanupMutex_);
    if (cleanupTried_) return cleanup_;
    cleanupTried_ = true;
  }
  std::shared_ptr<Connection> made;
  try {
    // Every step of the login and every request waits at most the stall time.
    made = std::make_shared<Connection>(login());
  } catch (...) {
    return nullptr;
  }
  std::lock_guard lock(cleanupMutex_);
  cleanup_ = made;
  return made;
}

// After a stall the run's connection fails every request at once, so the
// partial file would stay on the server under its temporary name.
void SftpProvider::removeTemporary(Connection& conn, const std::string& temp) {
  if (!conn.channel.stallFailure()) {
    try {
      conn.client.remove(temp);
      return;
    } catch (const SftpStatusError&) {
      return;  // gone already, or refused: the server's answer stands
    } catch (...) {
      // The connection went, or stalled on this very request.
    }
    if (!conn.channel.stallFailure()) return;
  }
  auto fresh = cleanupConnection();
  if (!fresh) return;  // left for a later run (beginBatch)
  try {
    fresh->client.remove(temp);
  } catch (...) {
    // The upload's own failure is the one to report.
  }
}

void SftpProvider::noteLeftover(const std::string& relPath, const sftp::Attributes& attrs) {
  // Only names of our own temporary files; nothing else is ever removed.
  if (!relPath.ends_with(engine::IgnoreRules::kTempSuffix) || !attrs.mtime) return;
  const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(*attrs.mtime));
  if (std::chrono::system_clock::now() - written < kStaleTemporaryAge) return;
  std::lock_guard lock(leftoversMutex_);
  leftovers_.push_back(relPath);
}

void SftpProvider::removeLeftovers() {
  std::vector<std::string> stale;
  {
    std::lock_guard lock(leftoversMutex_);
    stale.swap(leftovers_);
  }
  if (stale.empty()) return;
  try {
    auto conn = sftp();
    ReplyQueue answers;
    for (const auto& relPath : stale) conn->client.sendRemove(remotePath(relPath), answers, 0);
    // A file gone meanwhile, or one the server refuses to remove, stays as
    // the server has it.
    while (answers.outstanding() > 0) answers.next();
  } catch (...) {
    // The run's own requests meet whatever ended this.
  }
}

}  // namespace tw::providers
