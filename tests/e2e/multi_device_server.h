#pragma once
// A server of the multi-device test's own, started by
// tests/servers/<kind>.sh in a state folder of its own, so that stopping and
// starting it again touches no other test. Its variables are set in this
// process's environment, which the child processes of killed runs inherit.
//
// Threading: made and destroyed on the test's main thread, while no run goes
// on (it sets the environment); restart() may run on another thread.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace tw::e2e {

class OwnServer {
 public:
  // Starts the server of `kind`; throws with the script's words when it
  // does not start.
  OwnServer(const std::string& kind, const std::filesystem::path& state);
  ~OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  // Stops the server and starts it again on its port with its files; throws
  // when it does not come back.
  void restart();
  int restarts() const { return restarts_; }

 private:
  // Runs the script with `verb`; answers its standard output.
  std::string script(const std::string& verb);
  const std::string kind_;
  const std::filesystem::path state_;
  bool started_ = false;
  int restarts_ = 0;
};

// Whether a server of `kind` can be started here: its variables are set (the
// test servers run) or TW_TEST_SERVERS promises them.
bool serverExpected(const std::string& kind);

}  // namespace tw::e2e
