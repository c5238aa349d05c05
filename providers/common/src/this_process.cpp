#include "providers/common/this_process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "core/digest.h"

namespace tw::providers {

std::string thisMachineKey() {
  std::string machine;
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    if (in && std::getline(in, machine) && !machine.empty()) break;
  }
  if (machine.empty()) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) machine = host;
  }
  return md5Hex(machine + ":" + std::to_string(::getuid())).substr(0, 16);
}

bool processGone(int64_t process) {
  return process > 0 && process != ::getpid() && ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

}  // namespace tw::providers
