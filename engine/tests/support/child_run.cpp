/*
 * Starts the running test binary again as a child, reads its reports from a pipe and collects its
 * wait status. The constructor gives the write end to the child and closes its own copy; while the
 * parent held that copy open, reading could not reach the end of the pipe. The status is kept once
 * the child is reaped, and the later calls and the destructor check it first.
 */
#include "engine/tests/support/child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace tw::engine::testing {

ChildRun::ChildRun(const std::string& gtestFilter, const std::vector<std::string>& extraEnv,
                   const std::string& output) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto the child's descriptor clears O_CLOEXEC there only.
  posix_spawn_file_actions_adddup2(&actions, report[1], kReportFd);
  // Nothing else of this process: sockets of its other threads' connections
  // would stay open in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, kReportFd + 1);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must be complete before this loop and stay
  // unchanged until the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string(), filter = "--gtest_filter=" + gtestFilter;
  char* argv[] = {self.data(), filter.data(), nullptr};
  const int spawned = ::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(report[1]);
  if (spawned != 0) {
    ::close(report[0]);
    pid_ = -1;
    // posix_spawn returns its error number and need not set errno, so the message is made from the
    // result.
    throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
  }
  report_ = report[0];
}

ChildRun::~ChildRun() {
  if (pid_ > 0 && !status_) kill();
  if (report_ >= 0) ::close(report_);
}

std::optional<char> ChildRun::read() {
  char c = 0;
  for (;;) {
    const ssize_t got = ::read(report_, &c, 1);
    if (got == 1) return c;
    // A signal that interrupts the read is not the end of the reports, so the read is tried again.
    if (got < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

std::string ChildRun::readToEnd() {
  std::string out;
  while (auto c = read()) out += *c;
  return out;
}

int ChildRun::kill() {
  // Once reaped, the pid may belong to another process, so no signal is sent when a status is
  // already stored.
  if (!status_) ::kill(pid_, SIGKILL);
  return wait();
}

int ChildRun::wait() {
  if (status_) return *status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  return status;
}

bool killedBySigkill(int status) {
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace tw::engine::testing
