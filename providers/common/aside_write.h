#pragma once
// Replacing or removing exactly the listed version of a remote file on a
// storage with no conditional write it honours: the listed file is renamed
// aside to a private name first (one atomic rename, so of two writers only
// one gets it), checked there where no other device reaches it, and only
// then replaced by the temporary file or removed. A version that moved on
// goes back under its name, or, when that name was taken meanwhile, stays
// under a conflict name; nothing that another device wrote is lost.
//
// Protocol-free: a provider hands in the few calls it needs (AsideOps), in
// paths relative to the remote folder. Not thread-safe per AsideOps object
// unless the provider's calls are.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/provider/remote_provider.h"

namespace tw::providers {

// What a rename that refuses to replace did.
enum class RenameResult {
  done,           // moved
  targetTaken,    // a file or folder stands at the target; nothing moved
  sourceMissing,  // nothing at the source; nothing moved
};

class AsideOps {
 public:
  virtual ~AsideOps() = default;
  // Renames `from` to `to` only where `to` is free, atomically; throws for
  // any other failure. The provider must have shown that its server really
  // refuses (a check on a scratch name of its own).
  virtual RenameResult renameNoReplace(const std::string& from, const std::string& to) = 0;
  // The file at relPath as the server describes it now, the same fields a
  // listing gives (ref included), or none when no file is there.
  virtual std::optional<engine::RemoteEntry> stat(const std::string& relPath) = 0;
  // Removes the file at relPath; a file already missing is no error.
  virtual void remove(const std::string& relPath) = 0;
  // Asks the server to put the file at relPath on its disk (SFTP:
  // "fsync@openssh.com" on a handle, where the server offers it), so that a
  // new version renamed onto a free name is durable before the old one
  // aside is removed: a rename onto a free name skips the flush a file
  // system makes when a rename replaces a file. The default does nothing
  // (a server that offers no such request).
  virtual void flush(const std::string& relPath) { (void)relPath; }
};

// The conflict copies of the aside step and the device they are named for,
// shared by a provider's writes and its clean-up. Thread-safe.
class AsideConflicts {
 public:
  void setDeviceName(std::string name);
  std::string deviceName() const;
  void note(engine::ProviderConflictCopy copy);
  std::vector<engine::ProviderConflictCopy> copies() const;

 private:
  mutable std::mutex mutex_;
  std::string deviceName_ = "another device";
  std::vector<engine::ProviderConflictCopy> copies_;
};

// What the aside step needs besides the calls.
struct AsideContext {
  // The server's clock at about this moment, in whole seconds since the
  // epoch: written into the aside name, so a later run tells a crash's
  // leftover from a write under way by the server's clock alone.
  int64_t serverNowSeconds = 0;
  // The device named in the conflict name of a kept aside copy.
  std::string deviceName = "another device";
  // The date in the conflict name, "YYYY-MM-DD".
  std::string dateStamp;
  // Told of every conflict copy the step makes; may be none.
  AsideConflicts* conflicts = nullptr;
};

// An aside copy younger than this by the server's clock may belong to a
// write under way; only an older one is settled. A write holds its copy for
// at most four requests (move, check, place, remove), each of which fails
// once nothing moved for the stall time (60 s): four minutes at the very
// worst. Ten leave room for a device's estimate of the server's clock
// being a few minutes off, and keep a cut write's path out of sync for
// minutes rather than an hour.
inline constexpr int64_t kAsideStaleSeconds = 600;
inline constexpr std::string_view kAsideSuffix = ".tarnwicker-aside";

// The process that moved a file aside: its machine (thisMachineKey's first
// 12 digits) and its id. A copy of this machine whose process is gone, or
// of this process with no write holding it (cut by a lost connection or a
// server restart), is a leftover now, however young.
struct AsideOwner {
  std::string machine;
  int64_t process = 0;
};
AsideOwner thisAsideOwner();

// What the write that moved a file aside was doing, as its name tells.
enum class AsideKind {
  unknown,      // a name of the older form, which tells nothing
  replacement,  // a new version was to take the listed one's place
  removal,      // the listed version was to go
};

// The private name a listed file is moved to: '<name>.<token>.<seconds>'
// then, but for AsideKind::unknown, '.<r|d><mark>' (the kind and the
// listed version's versionMark) and, where given, '.<machine>p<process>'
// (the owner), plus kAsideSuffix, in the file's own folder. A name too long
// for one segment (255 bytes) has its stem cut at a character.
std::string asideName(std::string_view relPath, std::string_view token, int64_t serverSeconds,
                      AsideKind kind = AsideKind::unknown, std::string_view mark = {},
                      const std::optional<AsideOwner>& owner = std::nullopt);
// 12 hex digits that name one version of a file: of its ref, or of its
// size and time where it has none. A file moved aside keeps its ref, so a
// later run tells whether the copy still holds the version the write meant.
std::string versionMark(const engine::RemoteEntry& version);
// True for a name of asideName's making (its last segment); listings hide
// such files and no sweep ever removes one: it may hold the only copy of a
// version.
bool isAsideName(std::string_view relPath);
// The aside name's parts: the path it was moved from, the server second it
// was made at, and what its write was doing; none for a name of another
// making.
struct AsideOrigin {
  std::string relPath;
  int64_t serverSeconds = 0;
  AsideKind kind = AsideKind::unknown;
  std::string mark;  // empty for AsideKind::unknown
  std::optional<AsideOwner> owner;
};
std::optional<AsideOrigin> asideOrigin(std::string_view asideRelPath);
// What a listing reports for the path of an aside copy it meets: present,
// version unknown (RemoteEntry::unsettled). None for another name.
std::optional<engine::RemoteEntry> unsettledEntryFor(std::string_view asideRelPath);

// A fresh random token for an aside or temporary name: 16 lowercase hex
// digits.
std::string randomToken();

// The points between the aside step's calls where a process may die.
enum class AsideStep {
  moved,    // the listed file is aside, not checked yet
  checked,  // checked: the new version or the removal comes next
  placed,   // the new version is in place, the aside copy not yet removed
};
// For tests of a write cut short: called at each point of every aside step
// of the process; answering true ends the step there at once, as a killed
// process would: none of its further calls reaches the server (it throws
// StateError). None by default.
using AsideStepHook = std::function<bool(AsideStep step, const std::string& relPath)>;
void setAsideStepHook(AsideStepHook hook);

// Puts the temporary file at tempRel in the place of the version `base`
// lists at relPath (Kind::listed), or at a free relPath (Kind::nothing).
// Throws RemoteChangedError when the listed file is gone or another version
// stands there, or a file appeared at a free name; UploadTempRemovedError
// when the temporary file vanished. On every failure the temporary file
// stays for the caller to remove, and another version than the listed one
// found aside stays at relPath or, where its name was taken meanwhile,
// under a conflict name. The listed version itself goes back where its
// name is free; where another device's file or folder took the name while
// it was aside, it goes (this write replaces it; what took the name stays).
// A call that fails with its outcome unknown (an answer lost) is undone
// where that can be told, else the copy stays aside, where listings show
// its path as unsettled until a later run settles it. Kind::anything is not
// for this step (ArgumentError).
void replaceListed(AsideOps& ops, const std::string& tempRel, const std::string& relPath, const engine::WriteBase& base,
                   const AsideContext& context);

// Removes the version `base` lists at relPath (Kind::listed). A file gone
// already is no error; another version there throws RemoteChangedError and
// stays (put back as above).
void removeListed(AsideOps& ops, const std::string& relPath, const engine::WriteBase& base,
                  const AsideContext& context);

// What became of an aside copy that a cut write left.
enum class Settled {
  none,          // gone already, not an aside name, or a write of this process holds it
  putBack,       // under its path again
  removed,       // it held the version its write replaced or removed
  conflictCopy,  // another version, its path taken: kept under a conflict name
};

// Settles an aside copy that an earlier write left (cut between its steps):
// one that holds the version its write meant to remove goes, as does one
// whose replacement took its path; every other goes back where its path is
// free, else under a conflict name (told to context.conflicts). The caller
// hands in only copies at least kAsideStaleSeconds old by the server's
// clock.
Settled settleAside(AsideOps& ops, const std::string& asideRelPath, const AsideContext& context);

// True for an aside copy whose write is over for sure: its owner is this
// machine and its process is gone, or it is this process and no write of
// it holds the copy.
bool leftByEndedWrite(const std::string& asideRelPath);

// Settles each of the aside copies a listing met that is at least
// kAsideStaleSeconds old by serverNowSeconds, or whose write is over for
// sure (leftByEndedWrite); one that fails stays for a later run.
void settleStaleAsides(AsideOps& ops, const std::vector<std::string>& asides, int64_t serverNowSeconds,
                       const AsideContext& context);

}  // namespace tw::providers
