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
#include <optional>
#include <string>
#include <string_view>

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
};

// An aside copy younger than this by the server's clock may belong to a
// write under way; only an older one is handed to recoverAside.
inline constexpr int64_t kAsideStaleSeconds = 3600;
inline constexpr std::string_view kAsideSuffix = ".tarnwicker-aside";

// The private name a listed file is moved to: '<name>.<token>.<seconds>'
// plus kAsideSuffix in the file's own folder. A name too long for one
// segment (255 bytes) has its stem cut at a character.
std::string asideName(std::string_view relPath, std::string_view token, int64_t serverSeconds);
// True for a name of asideName's making (its last segment); listings hide
// such files and no sweep ever removes one: it may hold the only copy of a
// version.
bool isAsideName(std::string_view relPath);
// The aside name's parts: the path it was moved from and the server second
// it was made at; none for a name of another making.
struct AsideOrigin {
  std::string relPath;
  int64_t serverSeconds = 0;
};
std::optional<AsideOrigin> asideOrigin(std::string_view asideRelPath);

// A fresh random token for an aside or temporary name: 16 lowercase hex
// digits.
std::string randomToken();

// Puts the temporary file at tempRel in the place of the version `base`
// lists at relPath (Kind::listed), or at a free relPath (Kind::nothing).
// Throws RemoteChangedError when the listed file is gone or another version
// stands there, or a file appeared at a free name; UploadTempRemovedError
// when the temporary file vanished. On every failure the temporary file
// stays for the caller to remove, and the server's version stays at
// relPath or, where its name was taken meanwhile, under a conflict name.
// Kind::anything is not for this step (ArgumentError).
void replaceListed(AsideOps& ops, const std::string& tempRel, const std::string& relPath, const engine::WriteBase& base,
                   const AsideContext& context);

// Removes the version `base` lists at relPath (Kind::listed). A file gone
// already is no error; another version there throws RemoteChangedError and
// stays (put back as above).
void removeListed(AsideOps& ops, const std::string& relPath, const engine::WriteBase& base,
                  const AsideContext& context);

// Handles an aside copy that an earlier run left (a crash between its
// renames): puts it back where its name is free, else keeps it under a
// conflict name. Answers the name it now has, or none when it was gone or
// asideRelPath is no aside name. The caller hands in only copies at least
// kAsideStaleSeconds old by the server's clock.
std::optional<std::string> recoverAside(AsideOps& ops, const std::string& asideRelPath, const AsideContext& context);

}  // namespace tw::providers
