/*
 * Tags temporary file names with the machine, user and process that made them, and tells from a
 * name whether its write is over. Another process's tag is settled by asking the system whether
 * that process still exists. This process's own tag is settled by the shared set of held names, so
 * a write must hold its name for as long as its file is in use.
 */
#include "providers/common/this_process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>

#include "core/digest.h"

namespace tw::providers {

std::string thisMachineKey() {
  std::string machine;
  // The first non-empty line wins; the host name is only a fallback.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    if (in && std::getline(in, machine) && !machine.empty()) break;
  }
  if (machine.empty()) {
    char host[256] = {};
    // Passing one byte less keeps the final zero, so a cut name is still terminated.
    if (::gethostname(host, sizeof host - 1) == 0) machine = host;
  }
  return md5Hex(machine + ":" + std::to_string(::getuid())).substr(0, 16);
}

bool processGone(int64_t process) {
  // Signal 0 only probes. Failure with another errno, such as EPERM, means the process exists;
  // zero and negative ids would address process groups.
  return process > 0 && process != ::getpid() && ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

std::string thisProcessTag() {
  static const std::string machine = thisMachineKey().substr(0, 12);
  // The process id is read afresh, so a forked child gets its own tag.
  return machine + "p" + std::to_string(::getpid());
}

bool madeByGoneProcess(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix)) return false;
  name.remove_suffix(suffix.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return tagOfGoneProcess(name.substr(dot + 1));
}

namespace {

LiveNames& liveTemporaries() {
  static LiveNames live;
  return live;
}

// Names are held without their folder, so equal last segments in different folders share an entry.
std::string lastSegment(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

void holdTemporary(std::string_view path) {
  liveTemporaries().hold(lastSegment(path));
}

void dropTemporary(std::string_view path) {
  liveTemporaries().drop(lastSegment(path));
}

bool temporaryHeld(std::string_view path) {
  return liveTemporaries().live(lastSegment(path));
}

bool temporaryOfEndedWrite(std::string_view path, std::string_view suffix) {
  const std::string name = lastSegment(path);
  if (madeByGoneProcess(name, suffix)) return true;
  return name.ends_with("." + thisProcessTag() + std::string(suffix)) && !temporaryHeld(name);
}

bool tagOfGoneProcess(std::string_view tag) {
  const std::string self = thisProcessTag();
  // The machine part is hex, so the first "p" is the separator. A tag from another machine fails
  // the prefix test, since its process id means nothing here.
  const auto p = self.find('p');
  if (tag.size() <= p + 1 || tag.substr(0, p + 1) != std::string_view(self).substr(0, p + 1)) return false;
  int64_t process = 0;
  const auto [end, ec] = std::from_chars(tag.data() + p + 1, tag.data() + tag.size(), process);
  // The digits must fill the rest of the tag: "77x" is refused.
  return ec == std::errc() && end == tag.data() + tag.size() && processGone(process);
}

}  // namespace tw::providers
