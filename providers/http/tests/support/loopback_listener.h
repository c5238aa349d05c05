#pragma once
// The loopback part the test HTTP servers share (the scripted server, the
// fault front): a listening socket on 127.0.0.1, one thread that accepts,
// each connection served on a thread of its own, and a wake pipe that ends
// every wait once the listener stops. Beside it, the pieces of HTTP/1.1
// they read and write alike: a request's head, whole sends, the drain
// before a close.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tw::testing {

class LoopbackListener {
 public:
  // Runs on the connection's own thread; it owns the socket and closes it.
  // `connection` counts from 1 in accept order.
  using Serve = std::function<void(int fd, int connection)>;

  explicit LoopbackListener(Serve serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // Readable once the listener stops: a connection's waits poll it too.
  int wakeFd() const { return wakeFds_[0]; }
  bool stopping() const { return stopping_.load(); }

  // Accepts no more connections and wakes every wait on wakeFd(); the
  // connections may still be finishing.
  void stopAccepting();
  // stopAccepting(), then waits for every connection to finish.
  void stop();

 private:
  void acceptLoop();

  Serve serve_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards connections_, workers_
  int connections_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptThread_;
};

struct HeaderLine {
  std::string name;
  std::string value;
};

// A request's line and headers, as sent (names keep their case).
struct RequestHead {
  std::string method;
  std::string target;
  std::vector<HeaderLine> headers;
};

// Reads into buffer, answering false at end of stream, error or after
// `timeoutMs` without bytes. A readable `wakeFd` ends the wait too.
bool readSome(int fd, std::string& buffer, int wakeFd, int timeoutMs);
// Reads until the blank line that ends a request's head; `buffer` then
// holds what came after it. None when the connection ends first.
std::optional<RequestHead> readRequestHead(int fd, std::string& buffer, int wakeFd, int timeoutMs);
bool sendAll(int fd, std::string_view data);
// Ends the sending side, then reads until the client closes (or a
// megabyte came), so that it reads everything before the socket goes
// away; closes the socket.
void drainAndClose(int fd, int wakeFd, int timeoutMs);

std::string lowerAscii(std::string_view text);
// The usual reason phrase of a status.
std::string reasonPhrase(int status);

}  // namespace tw::testing
