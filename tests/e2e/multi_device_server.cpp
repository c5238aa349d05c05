/*
 * Drives a test server through a bash script chosen by kind, passing it a verb and the state
 * folder. Construction runs "start" and exports the NAME=value lines it prints; destruction runs
 * "stop". Both, like restart(), go through script(), which waits for the child and turns a failed
 * exit into an exception. serverExpected() needs no object, so a caller can ask it before
 * constructing one.
 */
#include "tests/e2e/multi_device_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "engine/tests/support/test_env.h"

extern char** environ;

namespace tw::e2e {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

OwnServer::OwnServer(const std::string& kind, const fs::path& state) : kind_(kind), state_(state) {
  fs::create_directories(state_);
  const std::string out = script("start");
  started_ = true;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // Splits at the first '=', so "A=b=c" sets A to "b=c"; lines with no '=' or no name are
    // skipped.
    if (eq == std::string::npos || eq == 0) continue;
    ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
}

OwnServer::~OwnServer() {
  if (!started_) return;
  try {
    // script() throws on failure, and an exception leaving a destructor would end the process.
    script("stop");
  } catch (...) {
    // The state folder goes with the test; a server left running holds
    // only its loopback port.
  }
}

void OwnServer::restart() {
  // The output is dropped, so the variables set at the start must still hold.
  script("restart");
  ++restarts_;
}

std::string OwnServer::script(const std::string& verb) {
  const fs::path out = state_ / (verb + ".out"), err = state_ / (verb + ".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // With files instead of pipes, long output cannot block the script while waitpid() waits.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The servers it starts must hold none of the test's own sockets.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string bash = "/bin/bash", path = std::string(TW_SERVERS_DIR) + "/" + kind_ + ".sh", v = verb,
              where = state_.string();
  char* argv[] = {bash.data(), path.data(), v.data(), where.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, bash.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, not through errno.
  if (spawned != 0) throw std::runtime_error("cannot run " + path + ": " + std::strerror(spawned));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The message shows the raw wait status: on Linux, exit code 1 reads as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(kind_ + ".sh " + verb + " failed (status " + std::to_string(status) + "): " +
                             readText(err).substr(0, 2000));
  return readText(out);
}

bool serverExpected(const std::string& kind) {
  static const std::map<std::string, const char*> variable = {
      {"apache_webdav", "TW_APACHE_WEBDAV_URL"}, {"rclone_webdav", "TW_RCLONE_WEBDAV_URL"},
      {"nginx_webdav", "TW_NGINX_WEBDAV_URL"},   {"sshd", "SSHD_PORT"},
      {"rclone_sftp", "RCLONE_SFTP_PORT"},       {"s3rver", "TW_S3_PORT"}};
  auto it = variable.find(kind);
  // A kind missing from the table counts only when servers are promised.
  return engine::testing::serversPromised() || (it != variable.end() && engine::testing::env(it->second));
}

}  // namespace tw::e2e
