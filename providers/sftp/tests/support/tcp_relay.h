#pragma once
// A TCP relay on loopback for tests and benchmarks: forwards every
// connection to a target port, optionally holding each chunk back for a
// fixed time in each direction (a link with that much extra latency) or
// passing at most so many bytes a second each way (a slow link). It can cut
// all its connections at once (a server that dies) or stop forwarding while
// keeping them open (a server that stalls).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::providers::testing {

class TcpRelay {
 public:
  // Listens on 127.0.0.1 on a free port.
  // bytesPerSecond 0: no limit.
  TcpRelay(int targetPort, std::chrono::microseconds oneWayDelay = {}, long long bytesPerSecond = 0);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  // Bytes forwarded so far, both directions.
  long long bytesForwarded() const { return bytes_.load(); }
  // Resets every open connection and refuses new ones.
  void cut();
  // Forwards nothing more, either way, while every connection stays open.
  void stall();

 private:
  struct Link;
  void acceptLoop();

  int targetPort_;
  std::chrono::microseconds delay_;
  long long bytesPerSecond_;
  std::atomic<bool> stalled_{false};
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<long long> bytes_{0};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Link>> links_;
  std::thread acceptThread_;
};

}  // namespace tw::providers::testing
