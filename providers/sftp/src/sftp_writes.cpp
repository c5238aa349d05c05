// How the SFTP provider replaces and removes remote files so that only the
// listed version is ever touched: the check of the server on scratch files
// of our own (once per connection), the calls of the shared aside step, and
// the placing of a finished temporary file.

#include <charconv>
#include <ctime>
#include <thread>
#include <utility>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/util/paths.h"
#include "providers/common/aside_write.h"
#include "providers/common/layout.h"
#include "providers/common/this_process.h"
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

// The claims of writes under way, as folders named
// '<key>.<token>.<seconds>.claim' (relative to the root).
constexpr std::string_view kClaimsFolder = ".tarnwicker/claims";
constexpr std::string_view kClaimSuffix = ".claim";

// The claim key of a path: folded by ASCII case, so that a server which
// keeps report.txt and Report.txt as one file shows one key for both.
std::string claimKey(const std::string& relPath) {
  std::string folded = relPath;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return md5Hex(folded).substr(0, 16);
}

struct ClaimParts {
  std::string key;
  // A random part, then '-' and the tag of the process that made it
  // (thisProcessTag): the random part orders two writes, the tag tells a
  // later process of the same machine a claim that no write holds any
  // more. A claim of an older form has no tag.
  std::string token;
  int64_t seconds = 0;  // the server's clock when it was made; 0 for unknown
};

// The claims this process's writes hold, by token.
LiveNames& liveClaims() {
  static LiveNames live;
  return live;
}

// True for a claim no write holds any more: one of this process that no
// write of it holds, or one of a process of this machine that is gone.
bool claimOfEndedWrite(const ClaimParts& claim) {
  const auto dash = claim.token.find('-');
  if (dash == std::string::npos) return false;
  const std::string_view tag = std::string_view(claim.token).substr(dash + 1);
  if (tag == thisProcessTag()) return !liveClaims().live(claim.token);
  return tagOfGoneProcess(tag);
}

std::string claimName(const ClaimParts& parts) {
  return parts.key + "." + parts.token + "." + std::to_string(parts.seconds) + std::string(kClaimSuffix);
}

std::optional<ClaimParts> claimParts(std::string_view name) {
  if (!name.ends_with(kClaimSuffix)) return std::nullopt;
  name.remove_suffix(kClaimSuffix.size());
  const auto first = name.find('.');
  const auto second = first == std::string_view::npos ? first : name.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  ClaimParts parts{std::string(name.substr(0, first)), std::string(name.substr(first + 1, second - first - 1))};
  const std::string_view seconds = name.substr(second + 1);
  const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), parts.seconds);
  if (ec != std::errc() || end != seconds.data() + seconds.size()) return std::nullopt;
  return parts;
}

}  // namespace

bool isClaimRelPath(std::string_view relPath) {
  if (!relPath.starts_with(kClaimsFolder) || relPath.size() <= kClaimsFolder.size() ||
      relPath[kClaimsFolder.size()] != '/')
    return false;
  const std::string_view name = relPath.substr(kClaimsFolder.size() + 1);
  return name.find('/') == std::string_view::npos && claimParts(name).has_value();
}

// rclone serve sftp has no request that two writers of one name cannot
// both pass: a rename onto a taken name removes the file there first, two
// renames of one file to two names both succeed (the second moves the
// first's target), and every "refusal" is a look before the act. One thing
// it does keep in order: a name made shows in every later read of its
// folder. So each write of a name there first makes a claim of its own and
// then reads the claims: of two writes that overlap, the later to read sees
// the other's. One that sees a claim with a smaller token gives way
// (changed on the server); one that sees only larger ones waits for them to
// go, so the two never wait on each other. Past this point no other write
// of Tarnwicker acts on the name until the claim goes. Where the server
// refuses a taken name (OpenSSH) the aside step is sound alone: no claim.
class SftpProvider::NameClaim {
 public:
  NameClaim(SftpProvider& provider, Connection& conn, const std::string& relPath) : provider_(provider), conn_(conn) {
    if (!provider.serverTraits(conn).refusesRename) acquire(relPath);
  }
  NameClaim(const NameClaim&) = delete;
  NameClaim& operator=(const NameClaim&) = delete;
  ~NameClaim() { release(); }

 private:
  enum class Others { none, smaller, larger };

  void acquire(const std::string& relPath) {
    auto& client = conn_.client;
    const ClaimParts mine{claimKey(relPath), randomToken() + "-" + thisProcessTag(),
                          provider_.serverTraits(conn_).serverNow().value_or(0)};
    const std::string rel = std::string(kClaimsFolder) + "/" + claimName(mine);
    // Held before it exists: no look of this process takes it for ended.
    liveClaims().hold(mine.token);
    token_ = mine.token;
    rel_ = rel;
    const std::string path = provider_.remotePath(rel);
    try {
      try {
        provider_.ensureAncestors(client, rel);
        client.mkdir(path);
      } catch (const SftpStatusError& e) {
        if (e.code() != kSftpNoSuchFile) throw;
        // The claims folder went since this connection made it.
        provider_.forgetDirectory(provider_.remotePath(std::string(kClaimsFolder)));
        provider_.ensureAncestors(client, rel);
        client.mkdir(path);
      }
    } catch (const SftpStatusError&) {
      liveClaims().drop(std::exchange(token_, {}));
      throw;
    } catch (...) {
      // The answer may be lost after the claim was made: it is released
      // (or recorded) as one that stands.
      path_ = path;
      release();
      throw;
    }
    path_ = path;
    try {
      const auto deadline = std::chrono::steady_clock::now() + provider_.config_.claimWait;
      std::chrono::milliseconds pause{10};
      for (;;) {
        const Others others = look(mine);
        if (others == Others::none) return;
        const auto now = std::chrono::steady_clock::now();
        if (others == Others::smaller || now >= deadline) throw RemoteChangedError();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds{200});
      }
    } catch (...) {
      release();
      throw;
    }
  }

  // The other live claims of the name; a claim at least kAsideStaleSeconds
  // old by the server's clock is a write's that ended in the middle (none
  // lasts that long: see kAsideStaleSeconds) and goes, whatever its name,
  // and so does one that its own machine knows no write holds.
  Others look(const ClaimParts& mine) {
    auto& client = conn_.client;
    const std::string folder = provider_.remotePath(std::string(kClaimsFolder));
    const auto serverNow = provider_.serverTraits(conn_).serverNow();
    std::vector<std::string> left;
    Others seen = Others::none;
    const std::string handle = client.opendir(folder);
    try {
      while (auto batch = client.readdir(handle)) {
        for (const auto& entry : *batch) {
          const auto other = claimParts(entry.name);
          if (!other || other->token == mine.token) continue;
          // A device that knew no server time named none: then the
          // server's own time of the folder tells its age.
          const int64_t made = other->seconds > 0 ? other->seconds : entry.attrs.mtime.value_or(0);
          if ((serverNow && made > 0 && *serverNow - made >= kAsideStaleSeconds) || claimOfEndedWrite(*other)) {
            left.push_back(folder + "/" + entry.name);
          } else if (other->key == mine.key) {
            if (other->token < mine.token) seen = Others::smaller;
            if (seen == Others::none) seen = Others::larger;
          }
        }
      }
    } catch (...) {
      try {
        client.close(handle);
      } catch (...) {
      }
      throw;
    }
    client.close(handle);
    for (const auto& path : left) {
      try {
        client.rmdir(path);
      } catch (const SftpStatusError&) {
        // Another device removed it first.
      }
    }
    return seen;
  }

  // After a stall on a connection made afresh for clean-ups. A claim that
  // stays is recorded for the next run of the pairing; this process takes
  // it for ended at once, every other for a write under way until it is
  // stale.
  void release() noexcept {
    if (path_.empty()) return;
    const std::string path = std::exchange(path_, {});
    struct Drop {
      std::string token;
      ~Drop() { liveClaims().drop(token); }
    } drop{std::exchange(token_, {})};
    auto removedOn = [&](Connection& on) {
      try {
        on.client.rmdir(path);
        return true;
      } catch (const SftpStatusError& e) {
        return e.code() == kSftpNoSuchFile;
      } catch (...) {
        return false;
      }
    };
    if (!conn_.channel.stallFailure() && removedOn(conn_)) return;
    if (conn_.channel.stallFailure())
      if (auto fresh = provider_.cleanupConnection(); fresh && removedOn(*fresh)) return;
    provider_.noteUnremoved(rel_);
  }

  SftpProvider& provider_;
  Connection& conn_;
  std::string path_;   // the claim held, absolute; empty for none
  std::string rel_;    // the same, relative to the root
  std::string token_;  // held in liveClaims while set
};

// The aside step's calls over one connection. Where the server does not
// refuse a rename onto an existing name (rclone serve sftp), the refusal is
// a look at the target right before the rename; the write's claim of the
// name (NameClaim) keeps every other device's write of Tarnwicker out of
// the moment between the two, so only another program's file can come in
// there.
class SftpProvider::AsideCalls : public AsideOps {
 public:
  AsideCalls(SftpProvider& provider, Connection& conn, std::string relPath)
      : provider_(provider),
        client_(conn.client),
        refuses_(provider.serverTraits(conn).refusesRename),
        posix_(provider.config_.posixRename && conn.channel.offers(sftp::kPosixRenameExtension)),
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
  // OpenSSH's plain rename links the new name and then unlinks the old one:
  // should another device's move take the listed file and its new version
  // come under the name between the two, the unlink removes that version.
  // posix-rename is one rename(2), so of two moves only one takes the file
  // and neither touches what comes after; onto a fresh private name it
  // replaces nothing.
  void renameAside(const std::string& source, const std::string& target, const std::string& asideRel) {
    if (posix_) {
      try {
        staged_.emplace(asideRel, client_.renameThenStat(source, target, true));
        return;
      } catch (const SftpStatusError& e) {
        // A server may name the extension and still refuse it.
        if (e.code() != kSftpOpUnsupported) throw;
        posix_ = false;
      }
    }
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
  bool posix_;           // posix-rename@openssh.com for the move aside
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
  std::optional<NameClaim> claim;
  try {
    if (config_.onWriteStep) config_.onWriteStep("written", relPath);
    // Kind::anything replaces whatever stands there: it claims nothing.
    if (base.kind != engine::WriteBase::Kind::anything) claim.emplace(*this, conn, relPath);
    return placeClaimed(conn, tempRel, relPath, base, stored);
  } catch (...) {
    // Still under the claim: after a failed rename rclone serve sftp may
    // keep the temporary file's entry under the target's name, and the
    // removal then takes the target's entry with it.
    removeTemporary(conn, tempRel);
    throw;
  }
}

engine::RemoteEntry SftpProvider::placeClaimed(Connection& conn, const std::string& tempRel, const std::string& relPath,
                                               const engine::WriteBase& base, sftp::Attributes stored) {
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
  // no request of its own; elsewhere a look goes first, under the write's
  // claim of the name.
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
    std::optional<NameClaim> claim;
    if (base.kind == engine::WriteBase::Kind::listed) claim.emplace(*this, *conn, relPath);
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
  const AsideContext context = asideContext(conn);
  for (const auto& aside : asides) {
    const auto origin = asideOrigin(aside);
    if (!origin || (serverNowSeconds - origin->serverSeconds < kAsideStaleSeconds && !leftByEndedWrite(aside)))
      continue;
    // Settling puts a copy back under its path: a write like any other.
    try {
      NameClaim claim(*this, conn, origin->relPath);
      settleStaleAsides(calls, {aside}, serverNowSeconds, context);
    } catch (...) {
      // Stays aside, its path shown as unsettled, for a later run.
    }
  }
}

}  // namespace tw::providers
