// What the SFTP provider cleans up: the temporary file of an upload that
// failed, on a fresh connection when the run's own stalled, and the
// temporary files that earlier runs could not remove.

#include <chrono>

#include "engine/src/util/paths.h"
#include "providers/common/aside_write.h"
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
void SftpProvider::removeTemporary(Connection& conn, const std::string& tempRel) {
  const std::string temp = remotePath(tempRel);
  // True when the file is gone; a refusal (a full disk, a folder made
  // read-only) leaves it recorded for the next run rather than for the
  // sweep an hour later.
  auto removedOn = [&](Connection& on) {
    try {
      on.client.remove(temp);
      return true;
    } catch (const SftpStatusError& e) {
      return e.code() == kSftpNoSuchFile;
    } catch (...) {
      // The connection went, or stalled on this very request.
      return false;
    }
  };
  if (!conn.channel.stallFailure() && removedOn(conn)) return;
  std::shared_ptr<Connection> fresh;
  if (conn.channel.stallFailure()) fresh = cleanupConnection();
  // The upload's own failure is the one to report.
  if (fresh && removedOn(*fresh)) return;
  // Left for the next run of the pairing, which the engine hands it to.
  noteUnremoved(tempRel);
}

void SftpProvider::noteUnremoved(const std::string& relPath) {
  std::lock_guard lock(unremovedMutex_);
  unremoved_.insert(relPath);
}

std::vector<std::string> SftpProvider::leftovers() const {
  std::lock_guard lock(unremovedMutex_);
  return {unremoved_.begin(), unremoved_.end()};
}

std::vector<std::string> SftpProvider::removeLeftovers(const std::vector<std::string>& recorded, std::stop_token stop) {
  std::vector<std::string> gone;
  std::vector<const std::string*> ours;
  for (const auto& relPath : recorded) {
    // Only our own temporary files and name claims, and only below the root.
    const auto slash = relPath.rfind('/');
    const std::string_view name = std::string_view(relPath).substr(slash == std::string::npos ? 0 : slash + 1);
    if (engine::isSafeRelPath(relPath) &&
        ((name.size() > engine::IgnoreRules::kTempSuffix.size() && name.ends_with(engine::IgnoreRules::kTempSuffix)) ||
         isClaimRelPath(relPath)))
      ours.push_back(&relPath);
  }
  if (ours.empty() || stop.stop_requested()) return gone;
  try {
    auto conn = sftp();
    ReplyQueue answers;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      if (isClaimRelPath(*ours[i]))
        conn->client.sendRmdir(remotePath(*ours[i]), answers, i);
      else
        conn->client.sendRemove(remotePath(*ours[i]), answers, i);
    }
    while (answers.outstanding() > 0) {
      auto c = answers.next();
      if (c.error) continue;
      try {
        SftpClient::expectOk(c.reply);
      } catch (const SftpStatusError& e) {
        if (e.code() != kSftpNoSuchFile) continue;  // refused: stays recorded
      }
      gone.push_back(*ours[c.tag]);
    }
  } catch (...) {
    // The run's own requests meet whatever ended this; what is not gone
    // stays recorded.
  }
  return gone;
}

void SftpProvider::noteLeftover(const std::string& relPath, const sftp::Attributes& attrs) {
  // Only names of our own temporary files; nothing else is ever removed.
  // Their age is judged at beginBatch, on the server's clock.
  if (!relPath.ends_with(engine::IgnoreRules::kTempSuffix) || !attrs.mtime) return;
  std::lock_guard lock(leftoversMutex_);
  leftovers_.push_back({relPath, *attrs.mtime});
}

void SftpProvider::noteAside(const std::string& relPath) {
  std::lock_guard lock(leftoversMutex_);
  asides_.push_back(relPath);
}

void SftpProvider::removeLeftovers() {
  std::vector<NotedTemporary> temporaries;
  std::vector<std::string> asides;
  {
    std::lock_guard lock(leftoversMutex_);
    temporaries.swap(leftovers_);
    asides.swap(asides_);
  }
  if (temporaries.empty() && asides.empty()) return;
  try {
    auto conn = sftp();
    // A device whose clock runs ahead of the server's would take another
    // device's upload under way for a leftover: the age is the server's.
    // Without the server's time nothing goes.
    const auto serverNow = serverTraits(*conn).serverNow();
    if (!serverNow) return;
    const int64_t staleBefore =
        *serverNow - std::chrono::duration_cast<std::chrono::seconds>(kStaleTemporaryAge).count();
    // Settled first: a cut write's aside copy may hold the only copy of a
    // version.
    if (!asides.empty()) settleAsides(*conn, asides, *serverNow);
    ReplyQueue answers;
    for (const auto& t : temporaries)
      if (static_cast<int64_t>(t.mtime) <= staleBefore) conn->client.sendRemove(remotePath(t.relPath), answers, 0);
    // A file gone meanwhile, or one the server refuses to remove, stays as
    // the server has it.
    while (answers.outstanding() > 0) answers.next();
  } catch (...) {
    // The run's own requests meet whatever ended this.
  }
}

}  // namespace tw::providers
