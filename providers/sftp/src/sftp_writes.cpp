// How the SFTP provider replaces and removes remote files so that only the
// listed version is ever touched: the check of the server on scratch files
// of our own (once per connection), the calls of the shared aside step, and
// the placing of a finished temporary file.

#include <ctime>

#include "core/errors.h"
#include "engine/src/util/paths.h"
#include "providers/common/aside_write.h"
#include "providers/common/layout.h"
#include "providers/sftp/sftp_errors.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/sftp/src/sftp_connection.h"

namespace tw::providers {

namespace {

// The date of a conflict copy, on the device's clock as the engine's own.
std::string dateStamp(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return buffer;
}

bool isStatus(const SftpReply& reply) {
  return reply.type == sftp::kStatus;
}

uint32_t statusOf(const SftpReply& reply) {
  return sftp::PacketReader(reply.body).u32();
}

}  // namespace

// The aside step's calls over one connection. Where the server does not
// refuse a rename onto an existing name (rclone serve sftp), the refusal is
// a look at the target right before the rename: a file that comes in the
// moment between the two is replaced. That window is the one left there.
class SftpProvider::AsideCalls : public AsideOps {
 public:
  AsideCalls(SftpProvider& provider, Connection& conn, std::string relPath)
      : provider_(provider),
        client_(conn.client),
        refuses_(provider.serverTraits(conn).refusesRename),
        relPath_(std::move(relPath)) {}

  RenameResult renameNoReplace(const std::string& from, const std::string& to) override {
    if (from.ends_with(engine::IgnoreRules::kTempSuffix)) step("aside");
    const std::string source = provider_.remotePath(from), target = provider_.remotePath(to);
    // An aside name carries a fresh random token: nobody else's to take.
    const bool aside = isAsideName(to);
    if (!refuses_ && !aside && exists(target)) return RenameResult::targetTaken;
    try {
      if (aside && refuses_) {
        renameAside(source, target, to);
      } else {
        client_.rename(source, target);
      }
      return RenameResult::done;
    } catch (const SftpStatusError& e) {
      // Both names lie in one folder: "no such file" means the source.
      if (e.code() == kSftpNoSuchFile) return RenameResult::sourceMissing;
      if (exists(target)) return RenameResult::targetTaken;
      if (!exists(source)) return RenameResult::sourceMissing;
      throw;
    }
  }

  std::optional<engine::RemoteEntry> stat(const std::string& relPath) override {
    std::optional<sftp::Attributes> attrs;
    if (staged_ && staged_->first == relPath) {
      const SftpReply reply = std::move(staged_->second);
      staged_.reset();
      try {
        attrs = SftpClient::attrsOf(reply);
      } catch (const SftpStatusError& e) {
        if (e.code() != kSftpNoSuchFile) throw;
      }
    } else {
      attrs = provider_.statIfAny(client_, relPath);
    }
    if (!attrs || !attrs->isRegularFile()) return std::nullopt;
    return remoteEntryOf(relPath, *attrs);
  }

  void remove(const std::string& relPath) override {
    if (isAsideName(relPath)) step("aside");
    try {
      client_.remove(provider_.remotePath(relPath));
    } catch (const SftpStatusError& e) {
      if (e.code() != kSftpNoSuchFile) throw;
    }
  }

 private:
  void step(std::string_view name) {
    if (provider_.config_.onWriteStep) provider_.config_.onWriteStep(name, relPath_);
  }

  // The listed file goes aside with the look at what went there sent right
  // behind, in the same round trip: OpenSSH handles one session's requests
  // in the order sent, and nobody else writes under the private name, so
  // the look sees what was moved. The step's check then reads that answer.
  // rclone serve sftp, which replaces on rename, may answer the look before
  // the rename is through, so there the look goes on its own.
  void renameAside(const std::string& source, const std::string& target, const std::string& asideRel) {
    staged_.emplace(asideRel, client_.renameThenStat(source, target, false));
  }

  bool exists(const std::string& absPath) {
    try {
      client_.lstat(absPath);
      return true;
    } catch (const SftpStatusError& e) {
      if (e.code() == kSftpNoSuchFile) return false;
      throw;
    }
  }

  SftpProvider& provider_;
  SftpClient& client_;
  bool refuses_;
  std::string relPath_;  // the write's, for the tests' hook
  // The answer to the look sent behind the last move aside, until read.
  std::optional<std::pair<std::string, SftpReply>> staged_;
};

const SftpServerTraits& SftpProvider::serverTraits(Connection& conn) {
  std::lock_guard lock(conn.traitsMutex);
  if (!conn.traits) conn.traits = checkServer(conn);
  return *conn.traits;
}

// Two scratch files in the layout folder, in two round trips: both made
// with an exclusive create, then (handled by the server in the order sent)
// both closed, the second made exclusively again, the first renamed onto
// the second, the second read, both removed. A server that cannot be
// checked (no write access) counts as one that refuses nothing and tells no
// time: then no sweep removes anything.
SftpServerTraits SftpProvider::checkServer(Connection& conn) {
  SftpServerTraits traits;
  auto& client = conn.client;
  const std::string token = randomToken();
  const std::string stem = std::string(kLayoutFolder) + "/check-" + token;
  const std::string aRel = stem + "-a" + std::string(engine::IgnoreRules::kTempSuffix);
  const std::string bRel = stem + "-b" + std::string(engine::IgnoreRules::kTempSuffix);
  const std::string a = remotePath(aRel), b = remotePath(bRel);
  constexpr uint32_t kCreate = sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive;
  try {
    ensureAncestors(client, aRel);
    std::string handles[2];
    {
      ReplyQueue q;
      client.sendOpen(a, kCreate, q, 0);
      client.sendOpen(b, kCreate, q, 1);
      std::exception_ptr failed;
      while (q.outstanding() > 0) {
        auto c = q.next();
        try {
          if (c.error) std::rethrow_exception(c.error);
          handles[c.tag] = SftpClient::handleOf(c.reply);
        } catch (...) {
          failed = std::current_exception();
        }
      }
      if (failed) {
        for (const auto& h : handles)
          if (!h.empty()) client.close(h);
        for (int i : {0, 1})
          if (!handles[i].empty()) client.remove(i == 0 ? a : b);
        return traits;
      }
    }
    ReplyQueue q;
    client.sendClose(handles[0], q, 0);
    client.sendClose(handles[1], q, 1);
    client.sendOpen(b, kCreate, q, 2);
    client.sendRename(a, b, q, 3);
    client.sendStat(b, q, 4);
    client.sendRemove(a, q, 5);
    client.sendRemove(b, q, 6);
    SftpReply replies[7];
    std::exception_ptr aborted;
    while (q.outstanding() > 0) {
      auto c = q.next();
      if (c.error) aborted = c.error;
      replies[c.tag] = std::move(c.reply);
    }
    if (aborted) std::rethrow_exception(aborted);
    traits.exclusiveCreate = isStatus(replies[2]);
    if (!traits.exclusiveCreate) client.close(SftpClient::handleOf(replies[2]));
    traits.refusesRename = isStatus(replies[3]) && statusOf(replies[3]) != kSftpOk;
    const auto attrs = SftpClient::attrsOf(replies[4]);
    if (attrs.mtime) {
      traits.serverSeconds = *attrs.mtime;
      traits.seenAt = std::chrono::steady_clock::now();
    }
    for (int i : {5, 6}) {
      if (statusOf(replies[i]) == kSftpOk || statusOf(replies[i]) == kSftpNoSuchFile) continue;
      std::lock_guard lock(unremovedMutex_);
      unremoved_.insert(i == 5 ? aRel : bRel);
    }
  } catch (const SftpStatusError&) {
    // No write access, or a server that answers none of this: unchecked.
  }
  return traits;
}

AsideContext SftpProvider::asideContext(Connection& conn) {
  AsideContext context;
  context.serverNowSeconds = serverTraits(conn).serverNow().value_or(0);
  context.dateStamp = dateStamp(now());
  context.deviceName = asideConflicts_.deviceName();
  context.conflicts = &asideConflicts_;
  return context;
}

std::chrono::system_clock::time_point SftpProvider::now() const {
  return config_.clock ? config_.clock() : std::chrono::system_clock::now();
}

engine::RemoteEntry SftpProvider::placeTemporary(Connection& conn, const std::string& tempRel,
                                                 const std::string& relPath, const engine::WriteBase& base,
                                                 sftp::Attributes stored) {
  auto& client = conn.client;
  const std::string target = remotePath(relPath);
  // A folder the listing saw there goes first: a rename that fails over a
  // folder leaves rclone serve sftp with the file under both names.
  bool known;
  {
    std::lock_guard lock(directoriesMutex_);
    known = knownDirectories_.count(target) > 0;
  }
  if (known) clearEmptyFolderAt(conn, relPath);
  if (config_.onWriteStep) config_.onWriteStep("written", relPath);
  switch (base.kind) {
    case engine::WriteBase::Kind::nothing:
      if (base.gone) distinctFromListed(client, tempRel, stored, *base.gone);
      return remoteEntryOf(relPath, SftpClient::attrsOf(placeNew(conn, tempRel, relPath)));
    case engine::WriteBase::Kind::listed: {
      stored = distinctFromListed(client, tempRel, stored, base.entry);
      AsideCalls calls(*this, conn, relPath);
      replaceListed(calls, tempRel, relPath, base, asideContext(conn));
      // A rename keeps the file's size and time: what the temporary file
      // showed is what a listing shows now.
      return remoteEntryOf(relPath, stored);
    }
    case engine::WriteBase::Kind::anything:
      break;
  }
  return remoteEntryOf(relPath, SftpClient::attrsOf(replaceAnything(conn, remotePath(tempRel), relPath)));
}

// The remote ref is the size and the whole second: a new version written
// within the listed one's second would read as the listed one wherever the
// sizes agree (and as an older version of that size after a save of another
// size between). Its time goes on to the second after the listed one, so the
// times of the versions written in turn only grow and no ref comes back.
sftp::Attributes SftpProvider::distinctFromListed(SftpClient& client, const std::string& tempRel,
                                                  sftp::Attributes stored, const engine::RemoteEntry& listed) {
  // A run hands the listed entry on without its time; its ref holds it.
  const std::optional<int64_t> listedSeconds =
      listed.modifiedMs ? std::optional<int64_t>(*listed.modifiedMs / 1000) : fallbackRefTime(listed.ref, listed.size);
  if (!stored.mtime || !listedSeconds) return stored;
  if (static_cast<int64_t>(*stored.mtime) > *listedSeconds || *listedSeconds >= UINT32_MAX) return stored;
  const auto later = static_cast<uint32_t>(*listedSeconds + 1);
  try {
    client.setTimes(remotePath(tempRel), later, later);
  } catch (const SftpStatusError& e) {
    if (e.code() == kSftpNoSuchFile) throw UploadTempRemovedError();
    throw;
  }
  stored.mtime = later;
  return stored;
}

SftpReply SftpProvider::placeNew(Connection& conn, const std::string& tempRel, const std::string& relPath) {
  auto& client = conn.client;
  const std::string temp = remotePath(tempRel), target = remotePath(relPath);
  // Where version 3's rename keeps an existing target (OpenSSH), a file that
  // another device put under the name since the listing stays as it is at
  // no request of its own; elsewhere a look first leaves one request's
  // window.
  const bool refuses = serverTraits(conn).refusesRename;
  auto standingFile = [&]() -> bool {
    try {
      return !client.lstat(target).isDirectory();
    } catch (const SftpStatusError&) {
      return false;
    }
  };
  if (!refuses && standingFile()) throw RemoteChangedError();
  try {
    return client.renameThenStat(temp, target, false);
  } catch (const SftpStatusError& e) {
    requireTemporary(client, temp, e);
    if (standingFile()) throw RemoteChangedError();
    // A folder that gave way, or a server that failed the rename while
    // another writer's rename of the name was under way (rclone serve sftp
    // does): once more, after another look where the server would replace.
    clearEmptyFolderAt(conn, relPath);
    if (!refuses && standingFile()) throw RemoteChangedError();
    try {
      return client.renameThenStat(temp, target, false);
    } catch (const SftpStatusError& again) {
      requireTemporary(client, temp, again);
      if (standingFile()) throw RemoteChangedError();
      throw;
    }
  }
}

SftpReply SftpProvider::replaceAnything(Connection& conn, const std::string& temp, const std::string& relPath) {
  auto& client = conn.client;
  const std::string target = remotePath(relPath);
  if (config_.posixRename && conn.channel.offers(sftp::kPosixRenameExtension)) {
    try {
      return client.renameThenStat(temp, target, true);
    } catch (const SftpStatusError& e) {
      requireTemporary(client, temp, e);
      // A server may name the extension and still refuse it: the other way.
      if (e.code() != kSftpOpUnsupported) {
        if (!clearEmptyFolderAt(conn, relPath)) throw;
        return client.renameThenStat(temp, target, true);
      }
    }
  }
  // Version 3's rename keeps an existing target, so the old file goes first;
  // for that moment the path is missing, never cut short.
  try {
    client.remove(target);
  } catch (const SftpStatusError& e) {
    if (e.code() != kSftpNoSuchFile && !clearEmptyFolderAt(conn, relPath)) throw;
  }
  try {
    return client.renameThenStat(temp, target, false);
  } catch (const SftpStatusError& e) {
    requireTemporary(client, temp, e);
    throw;
  }
}

void SftpProvider::requireTemporary(SftpClient& client, const std::string& temp, const SftpStatusError& failure) {
  if (failure.code() != kSftpNoSuchFile && failure.code() != kSftpFailure) return;
  try {
    client.lstat(temp);
  } catch (const SftpStatusError& e) {
    if (e.code() == kSftpNoSuchFile) throw UploadTempRemovedError();
  }
}

void SftpProvider::remove(const std::string& relPath, const engine::WriteBase& base, std::stop_token) {
  auto conn = sftp();
  if (base.kind != engine::WriteBase::Kind::anything) {
    // Only the listed version goes: another device's since the listing
    // stays. A file gone already is no error.
    AsideCalls calls(*this, *conn, relPath);
    removeListed(calls, relPath, base, asideContext(*conn));
    return;
  }
  try {
    conn->client.remove(remotePath(relPath));
  } catch (const SftpStatusError& e) {
    if (e.code() != kSftpNoSuchFile) throw;
  }
}

void SftpProvider::settleAsides(Connection& conn, const std::vector<std::string>& asides, int64_t serverNowSeconds) {
  AsideCalls calls(*this, conn, {});
  settleStaleAsides(calls, asides, serverNowSeconds, asideContext(conn));
}

}  // namespace tw::providers
