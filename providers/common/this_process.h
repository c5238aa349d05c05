#pragma once
// Who writes, as the names and lock owners of a write's in-between states
// tell it, so that a later process of the same machine knows a write whose
// process is gone for a write that will never end.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tw::providers {

// This machine and user: their ids, hashed, 16 hex digits (nothing a
// server should learn).
std::string thisMachineKey();

// True when no process with this id runs on this machine (never for this
// process).
bool processGone(int64_t process);

// "<machine>p<process>": this machine (thisMachineKey's first 12 digits)
// and this process, for the name of a file that a write keeps while it
// runs (an upload's temporary file).
std::string thisProcessTag();

// True for a tag of thisProcessTag's form that names this machine and a
// process of it that is gone.
bool tagOfGoneProcess(std::string_view tag);

// True for a name that ends in ".<tag>" + `suffix` where the tag is this
// machine's and its process is gone: what it names no write will finish.
bool madeByGoneProcess(std::string_view name, std::string_view suffix);

// Names this process's writes hold while they run, over all providers: a
// name of this process not held here belongs to a write that is over.
class LiveNames {
 public:
  void hold(const std::string& name) {
    std::lock_guard guard(mutex_);
    held_.insert(name);
  }
  void drop(const std::string& name) {
    std::lock_guard guard(mutex_);
    held_.erase(name);
  }
  bool live(const std::string& name) const {
    std::lock_guard guard(mutex_);
    return held_.contains(name);
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> held_;
};

// The temporary files this process's writes keep on a server (an upload's
// file, a probe's scratch file), by file name (each carries a token of its
// own), over all providers: held from before the first byte goes out until
// the file was moved into place or its removal was tried. A name of this
// process that is not held was left by a write that is over (its removal
// failed, or met the file in a folder another device had moved aside for
// a moment). A path is held by its last segment.
void holdTemporary(std::string_view path);
void dropTemporary(std::string_view path);
bool temporaryHeld(std::string_view path);

// True for a temporary file (a name, or a path judged by its last
// segment) ending in ".<tag>" + `suffix` that no write will finish: the
// tag names this machine and a process of it that is gone, or this
// process while none of its writes holds the name.
bool temporaryOfEndedWrite(std::string_view path, std::string_view suffix);

}  // namespace tw::providers
