#pragma once
// A TCP relay on loopback for tests and benchmarks: forwards every
// connection to a target port, optionally holding each chunk back for a
// fixed time in each direction (a link with that much extra latency) or
// passing at most so many bytes a second each way (a slow link). It can cut
// all its connections at once (a server that dies) or stop forwarding and
// reading while keeping them open and accepting new ones (a server that
// stalls, as one stopped with SIGSTOP: the sender's buffers fill up). It can
// also stall only the connections open at that moment while it forwards
// those made later (a connection that hung on the way, say behind a router
// that dropped it, while the server itself still answers).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tw::providers::testing {

class StallClock;

class TcpRelay {
 public:
  enum class StallScope {
    everything,       // every connection, those made later included
    openConnections,  // the connections open at the stall; later ones pass
  };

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
  void stall(StallScope scope = StallScope::everything);
  // Stalls by itself once `bytes` have passed it (as bytesForwarded counts).
  void stallAfter(long long bytes, StallScope scope = StallScope::everything);
  // Forwards again on every connection; a later stallAfter may stall it once more.
  void resume();
  // Forwards again as a server restarted after its stall: the connections
  // it held are reset, what it held back on them never delivered, so no
  // request of the stalled run reaches the server later, in the middle of
  // another; connections made from now on pass.
  void resumeRestarted();
  // When it last stalled; none before.
  std::optional<std::chrono::steady_clock::time_point> stalledAt() const;

  // The stall clock, for as long as its users need it (it stands still once
  // the relay is gone).
  std::function<std::chrono::steady_clock::time_point()> stallClock() const;
  // From now on this relay and `other` run one stall clock: it runs while
  // either holds traffic back and neither forwards a connection that waits
  // for its server (a test whose other clients reach the server through
  // `other`).
  void shareStallClock(const TcpRelay& other);

 private:
  friend class StallClock;
  struct Link;
  // Holds traffic back, and forwards no connection that waits for its server.
  struct Holding {
    bool holds = false;
    bool forwardsAWait = false;
  };
  Holding holding() const;
  void lookAtClock() const;
  void acceptLoop();
  void stallWhenDue();

  int targetPort_;
  std::chrono::microseconds delay_;
  long long bytesPerSecond_;
  std::atomic<bool> stalled_{false};
  std::atomic<long long> stallAfter_{-1};
  std::atomic<StallScope> stallAfterScope_{StallScope::everything};
  std::optional<std::chrono::steady_clock::time_point> stalledAt_;  // under mutex_
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<long long> bytes_{0};
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Link>> links_;
  std::shared_ptr<StallClock> clock_;  // under mutex_
  std::thread acceptThread_;
};

}  // namespace tw::providers::testing
