#pragma once
// A run killed as a crash or a power cut kills it: this test binary started
// again as a child process that runs one test (a gtest filter) and tells its
// parent through a pipe on its descriptor 3 how far it got; the parent stops
// it with SIGKILL, so nothing of it cleans up, at the moment it chooses.
//
// Threading: one object per child, used by one thread.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::engine::testing {

class ChildRun {
 public:
  // The descriptor on which the child writes its reports.
  static constexpr int kReportFd = 3;

  // Starts the test binary again, running only `gtestFilter`, with `extraEnv`
  // ("NAME=value") added to this process's environment; its output goes to
  // the end of `output` when one is named, else where this process's goes.
  ChildRun(const std::string& gtestFilter, const std::vector<std::string>& extraEnv, const std::string& output = "");
  // Kills the child if it still runs, and reaps it.
  ~ChildRun();
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  // The next byte the child reported; none once it closed the pipe (it
  // ended).
  std::optional<char> read();
  // Everything the child still reports, until it ends.
  std::string readToEnd();
  // SIGKILL, then waits for the child's end; answers its wait status.
  int kill();
  // Waits for the child to end by itself; answers its wait status.
  int wait();

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  std::optional<int> status_;
};

// Whether a wait status says SIGKILL ended the process.
bool killedBySigkill(int status);

}  // namespace tw::engine::testing
