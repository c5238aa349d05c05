#pragma once
// The SFTP storage provider: one pairing's remote folder on an SSH server,
// reached over SFTP version 3 on one SSH connection that all of a run's
// transfers share.
//
// Threading: as engine::RemoteProvider. upload, openDownload and remove may
// run on several threads at once; their requests interleave on the one
// channel. close() may be called from any thread; operations still waiting
// then fail with SftpAbortError.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/provider/remote_provider.h"
#include "providers/common/aside_write.h"
#include "providers/sftp/sftp_wire.h"

namespace tw::providers {

class SftpChannel;
class SftpClient;
class SftpStatusError;
struct SftpReply;
struct SftpServerTraits;
struct SshLogin;

struct SftpConfig {
  std::string host;
  int port = 22;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> privateKey;  // PEM text, one or more keys
  std::optional<std::string> privateKeyPassphrase;
  std::string basePath;  // absolute, no trailing "/", "/" for the server's root
  std::string prefix;    // normalised remote folder, "" for the root
  // A request during which the server sends nothing for this long fails as
  // a time-out (transient); a slow transfer that keeps moving is never cut.
  std::chrono::milliseconds stallTimeout{60'000};
  // Tests only: the clock that stall time is measured on (SshLogin).
  std::function<std::chrono::steady_clock::time_point()> stallClock;
  // Replace a file with the server's "posix-rename@openssh.com" where it is
  // offered; off, every upload takes the remove-then-rename way that serves
  // servers without it.
  bool posixRename = true;
  // The device's clock; the system clock when empty. Only the date of a
  // conflict copy the provider keeps comes from it: every age is judged on
  // the server's clock. Tests move it.
  std::function<std::chrono::system_clock::time_point()> clock;
  // Tests only: called on the writing thread at named moments of a write,
  // "opened" (the temporary file is made, nothing written yet), "written"
  // (the temporary file is whole, nothing is placed yet) and
  // "aside" (the listed file is aside and checked; the temporary file goes
  // in place, or the copy is removed, next), with the write's path.
  std::function<void(std::string_view step, const std::string& relPath)> onWriteStep;
  // Where the server's rename replaces a taken name (rclone serve sftp),
  // how long a write waits for another device's write of the same name to
  // finish before it gives way as changed on the server. Tests shorten it.
  std::chrono::milliseconds claimWait{5'000};

  // Normalises basePath and prefix. An empty password, key or passphrase
  // counts as none. Throws ArgumentError "SFTP needs either a password or a
  // private key" when neither remains.
  static SftpConfig make(std::string host, int port, std::string username, std::optional<std::string> password,
                         std::optional<std::string> privateKey, std::optional<std::string> privateKeyPassphrase,
                         std::string_view basePath, std::string_view prefix);

  // "/" followed by the text normalised like a prefix.
  static std::string normalizePath(std::string_view path);
  static std::string normalizePrefix(std::string_view prefix);
};

// The entry of a listed or uploaded file from its attributes: size (0 when
// absent), time in milliseconds and the "<size>:<seconds>" reference. A size
// beyond the signed 64-bit range is no real file's and is read as absent, so
// no later sum of sizes can overflow.
engine::RemoteEntry remoteEntryOf(const std::string& relPath, const sftp::Attributes& attrs);

class SftpProvider : public engine::RemoteProvider {
 public:
  // knownHostsFile: the application's own record of server host keys; a
  // server seen for the first time is recorded there once connected.
  SftpProvider(SftpConfig config, std::filesystem::path knownHostsFile);
  ~SftpProvider() override;

  void ensureLayoutVersion(int version, std::stop_token stop) override;
  // Reads several folders at once on the channel, yet calls onEntry in the
  // order, and fails with the error, that a walk of one folder after the
  // other gives: breadth first, each folder's files as the server names them.
  // Throws StateError when stopped before the walk is through. Notes the
  // temporary upload files it meets that were last written at least
  // kStaleTemporaryAge ago, for beginBatch.
  // Throws StateError when stopped before the walk is through, and when a
  // folder that its parent lists cannot be read (only the root may be
  // absent). Notes the temporary upload files it meets, and notes aside
  // copies, for beginBatch; an aside copy's path is reported unsettled.
  void list(const engine::EntryVisitor& onEntry, std::stop_token stop) override;
  engine::ProviderCapabilities capabilities() const override;
  // Reads the folders of `paths` once more (pipelined, one OPENDIR, READDIRs
  // and a CLOSE each; a folder gone answers at its OPENDIR): OpenSSH's
  // server reads a folder's names and then looks at each, leaving out a
  // name whose file another device moved aside in between, so a listing can
  // miss a file that another device's write takes aside and puts back under
  // its name. A path counts as there when its file is listed now, or an
  // aside copy of it, or a temporary upload file of it of a write that may
  // still be under way (of a process that may still run, last written less
  // than kAsideStaleSeconds ago by the server's clock, or at any time where
  // that clock is unknown).
  std::vector<std::string> presentAfterAll(const std::vector<std::string>& paths, std::stop_token stop) override;
  // Handles what the last listing noted, judged on the server's clock (see
  // serverTraits): temporary upload files ('.tarnwicker-tmp') last written
  // at least kStaleTemporaryAge ago are removed, aside copies at least
  // kAsideStaleSeconds old are settled (settleAside). Without
  // the server's time nothing is touched. No other file is touched. Best
  // effort: a failure here is left for the run's own requests to meet.
  // Answers none.
  std::unique_ptr<engine::ProviderBatch> beginBatch(int workers) override;
  // Writes "<name>.<token>.tarnwicker-tmp" beside the target (a short name
  // derived from it when that would pass 255 bytes), made with an exclusive
  // create, so no two uploads share one; counts it as stored only when the
  // server's size of it, read right behind the close, is the length sent
  // (UploadNotStoredError otherwise, UploadTempRemovedError when it went).
  // A failed or stopped upload removes its temporary file, after a stall on
  // a connection made afresh for clean-ups (one per provider, bounded by the
  // stall time); the target keeps its old content until the rename. An
  // empty folder at the target is removed; one holding files, or a file
  // where a parent folder must go, fails with StateError saying so.
  // What `base` allows: over the listed version, the shared aside step
  // (aside_write.h), with a new version of the listed size and second moved
  // one second on so that its ref differs; for a new file version 3's plain
  // rename, which keeps a file that appeared meanwhile on servers that
  // refuse an existing target (OpenSSH; rclone's replaces it, so there a
  // look at the name goes first); with checkCase, a stat of the name first,
  // and a read of its folder only when a file answers. Where the server's
  // rename replaces, every write but Kind::anything first claims its name
  // in '.tarnwicker/claims' (RemoteChangedError when another device's write
  // of the name goes first).
  using engine::RemoteProvider::openDownload;
  using engine::RemoteProvider::remove;
  using engine::RemoteProvider::upload;
  engine::RemoteEntry upload(engine::HashingFileSource& source, const engine::WriteBase& base,
                             std::stop_token stop) override;
  void openDownload(const std::string& relPath, const engine::ChunkSink& onChunk, std::stop_token stop) override;
  // Also reads the open file's size and time (one request sent with the
  // reads): TransferMismatchError, before any byte is handed on, when they
  // are not the listed version's.
  void openDownload(const engine::RemoteEntry& listed, const engine::ChunkSink& onChunk, std::stop_token stop) override;
  // Other than for Kind::anything, through the shared aside step: only the
  // listed version goes (RemoteChangedError otherwise), a file gone already
  // is no error.
  void remove(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) override;
  bool isTransientError(const std::exception_ptr& error) const override;
  // The channel's: once the server stalled, every later request fails at once.
  std::exception_ptr stallFailure() const override;
  // The temporary files of this provider's uploads that a failure left on
  // the server: their clean-up could not reach it (relative paths).
  std::vector<std::string> leftovers() const override;
  void setDeviceName(const std::string& name) override { asideConflicts_.setDeviceName(name); }
  std::vector<engine::ProviderConflictCopy> conflictCopies() const override { return asideConflicts_.copies(); }
  // Removes the recorded temporary files, whatever their age, in one
  // pipelined round; a recorded name that is no temporary file's (one
  // ending in ".tarnwicker-tmp") is left alone. A failure of the server
  // ends the round: the rest stay recorded.
  std::vector<std::string> removeLeftovers(const std::vector<std::string>& recorded, std::stop_token stop) override;

  // The account form's check: connects and asks for the base path. Throws
  // StateError with a text for the user, or the connection's own failure.
  void testConnection();
  // Closes the channel and the connection and forgets the known folders.
  void close();

  // A temporary upload file last written this long ago is no upload under
  // way, say of another device syncing the same folder, but one left behind.
  static constexpr std::chrono::hours kStaleTemporaryAge{1};

  const SftpConfig& config() const { return config_; }
  // mkdir requests sent on the current connection (0 when unconnected).
  uint64_t mkdirsSent();
  // Requests other than reads and writes sent on the current connection.
  uint64_t metaRequestsSent();
  // Requests of one SFTP message type sent on the current connection.
  uint64_t requestsSent(uint8_t type);
  std::string root() const;
  std::string remotePath(const std::string& relPath) const;

 private:
  struct Connection;
  class Listing;
  class AsideCalls;
  class NameClaim;
  struct NotedTemporary {
    std::string relPath;
    uint32_t mtime;  // server seconds
  };
  SshLogin login() const;
  std::shared_ptr<Connection> sftp();
  // Clean-ups once the run's connection stalled (sftp_cleanup.cpp).
  std::shared_ptr<Connection> cleanupConnection();
  // tempRel: the temporary file's path relative to the root. One that could
  // not be removed is kept for leftovers().
  void removeTemporary(Connection& conn, const std::string& tempRel);
  // Records a name of this provider's making that a write could not
  // remove, for leftovers().
  void noteUnremoved(const std::string& relPath);
  void noteLeftover(const std::string& relPath, const sftp::Attributes& attrs);
  void noteAside(const std::string& relPath);
  void removeLeftovers();
  void settleAsides(Connection& conn, const std::vector<std::string>& asides, int64_t serverNowSeconds);
  // The walk of list() over one connection's client (sftp_listing.cpp).
  void listWith(SftpClient& client, const engine::EntryVisitor& onEntry, std::stop_token stop);
  void ensureAncestors(SftpClient& client, const std::string& relPath);
  void ensureDirectory(SftpClient& client, const std::string& absPath);
  // Opens a fresh temporary file for relPath exclusively, a new token after
  // a name taken; tempRel receives its name.
  std::string openTemporary(Connection& conn, const std::string& relPath, std::string& tempRel);
  void refuseFileAsFolder(SftpClient& client, const std::string& relPath);
  // Sends the source and closes the handle; answers what the server stored.
  sftp::Attributes writeTemporary(SftpClient& client, const std::string& handle, const std::string& tempRel,
                                  engine::HashingFileSource& source, std::stop_token stop);
  // The writes of sftp_writes.cpp: the whole temporary file into place,
  // replacing only what `base` allows; answers the stored file's entry. On
  // a failure the temporary file is removed.
  engine::RemoteEntry placeTemporary(Connection& conn, const std::string& tempRel, const std::string& relPath,
                                     const engine::WriteBase& base, sftp::Attributes stored);
  // The same once the name is claimed (NameClaim), the removal left to it.
  engine::RemoteEntry placeClaimed(Connection& conn, const std::string& tempRel, const std::string& relPath,
                                   const engine::WriteBase& base, sftp::Attributes stored);
  sftp::Attributes distinctFromListed(SftpClient& client, const std::string& tempRel, sftp::Attributes stored,
                                      const engine::RemoteEntry& listed);
  SftpReply placeNew(Connection& conn, const std::string& tempRel, const std::string& relPath);
  SftpReply replaceAnything(Connection& conn, const std::string& temp, const std::string& relPath);
  // UploadTempRemovedError when the failed rename's source is gone.
  static void requireTemporary(SftpClient& client, const std::string& temp, const SftpStatusError& failure);
  // What the server showed on scratch files of our own, checked once per
  // connection.
  const SftpServerTraits& serverTraits(Connection& conn);
  SftpServerTraits checkServer(Connection& conn);
  AsideContext asideContext(Connection& conn);
  std::chrono::system_clock::time_point now() const;
  // The server's file at relPath now, or none.
  std::optional<sftp::Attributes> statIfAny(SftpClient& client, const std::string& relPath);
  // For a name that folds by case onto another: CaseClashError when the
  // server answers to it with a file of another name, RemoteChangedError
  // when a file of this very name stands there.
  void refuseFoldedName(SftpClient& client, const std::string& relPath);
  bool clearEmptyFolderAt(Connection& conn, const std::string& relPath);
  static bool foldersOnlyBelow(SftpClient& client, const std::string& path,
                               const std::function<std::optional<int64_t>()>& serverNow,
                               std::vector<std::string>& folders, std::vector<std::string>& leftovers);
  void forgetDirectory(const std::string& absPath);

  SftpConfig config_;
  std::filesystem::path knownHostsFile_;
  mutable std::mutex connectMutex_;
  std::shared_ptr<Connection> connection_;
  // Guards knownDirectories_. A directory is recorded and its mkdir queued
  // under this lock, so another transfer that finds it recorded sends its
  // own requests after that mkdir on the same channel.
  std::mutex directoriesMutex_;
  std::set<std::string> knownDirectories_;
  // One attempt at a clean-up connection until close(): should it fail or
  // stall too, later clean-ups give up at once instead of each waiting out
  // the stall time again.
  std::mutex cleanupConnectMutex_;  // held while connecting
  std::mutex cleanupMutex_;         // guards the two below
  bool cleanupTried_ = false;
  std::shared_ptr<Connection> cleanup_;
  std::mutex leftoversMutex_;  // guards the two below
  std::vector<NotedTemporary> leftovers_;
  std::vector<std::string> asides_;  // relative paths
  mutable std::mutex unremovedMutex_;
  std::set<std::string> unremoved_;  // relative paths, for leftovers()
  AsideConflicts asideConflicts_;
};

}  // namespace tw::providers
