/*
 * An accept thread pairs each client with a new connection to the target and gives the pair four
 * threads: a reader and a writer per direction, joined by a queue of stamped chunks. Stalls are
 * flags these threads check before each chunk; a reset closes the queues and shuts both sockets
 * down. Locks are taken in the order clock, relay, pipe, so nothing may ask the clock for the time
 * while it holds a relay's or a pipe's mutex.
 */
#include "providers/sftp/tests/support/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>

namespace tw::providers::testing {

namespace {
using Clock = std::chrono::steady_clock;

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Without this the kernel may hold small writes back for an acknowledgement, adding latency beyond
// the configured delay.
void noDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}
}  // namespace

// Real time counted only between two looks that both found the clock
// running: it never runs ahead of the hold. The relays look themselves
// whenever they stall, resume or see a forwarded connection start or stop
// waiting, so no such change falls between two looks unseen.
class StallClock {
 public:
  void add(const TcpRelay* relay) {
    std::lock_guard lock(mutex_);
    relays_.push_back(relay);
  }
  void remove(const TcpRelay* relay) {
    std::lock_guard lock(mutex_);
    std::erase(relays_, relay);
  }

  // Looks at 10 and 30 ms that both find it running add 20 ms; if the one at 30 finds it standing,
  // nothing is added. The result counts from zero, so it can't be compared with Clock::now().
  Clock::time_point now() {
    std::lock_guard lock(mutex_);
    bool holds = false;
    bool waits = false;
    for (const TcpRelay* relay : relays_) {
      const auto h = relay->holding();
      holds = holds || h.holds;
      waits = waits || h.forwardsAWait;
    }
    const bool running = holds && !waits;
    const auto at = Clock::now();
    if (running && wasRunning_) elapsed_ += at - lastLook_;
    lastLook_ = at;
    wasRunning_ = running;
    return Clock::time_point(elapsed_);
  }

 private:
  std::mutex mutex_;
  // Plain pointers: a relay has to be removed before it is destroyed.
  std::vector<const TcpRelay*> relays_;
  Clock::time_point lastLook_{};
  bool wasRunning_ = false;
  Clock::duration elapsed_{};
};

// One relayed connection: per direction a reader that stamps chunks and a
// writer that sends each once its delay has passed.
struct TcpRelay::Link {
  struct Pipe {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<Clock::time_point, std::string>> q;
    bool closed = false;
  };
  int a = -1;
  int b = -1;
  Pipe ab, ba;
  std::vector<std::thread> threads;
  std::atomic<bool> dead{false};
  std::atomic<bool> stalled{false};  // this connection alone
  // The client spoke last: the connection waits for its server's answer.
  std::atomic<bool> awaiting{false};

  // Runs once per link, whoever calls first. The shutdown ends blocked reads and sends, but the
  // descriptors stay open, since the link's threads may still use them; the relay's destructor
  // closes them after joining.
  void reset() {
    if (dead.exchange(true)) return;
    const linger l{1, 0};  // close with RST, as a killed peer's kernel does
    ::setsockopt(a, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::setsockopt(b, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::shutdown(a, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
    // Wakes threads that wait out a stall. Chunks still queued are never sent, as the writer
    // checks closed first.
    for (Pipe* p : {&ab, &ba}) {
      std::lock_guard lock(p->m);
      p->closed = true;
      p->cv.notify_all();
    }
  }
};

TcpRelay::TcpRelay(int targetPort, std::chrono::microseconds oneWayDelay, long long bytesPerSecond)
    : targetPort_(targetPort), delay_(oneWayDelay), bytesPerSecond_(bytesPerSecond) {
  // The port stays 0 in the address, so the kernel picks a free one and getsockname reads it back.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("relay cannot listen");
  port_ = ntohs(a.sin_port);
  clock_ = std::make_shared<StallClock>();
  clock_->add(this);
  // Started last, as the thread uses the socket and the clock set up above.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TcpRelay::~TcpRelay() {
  cut();
  acceptThread_.join();
  {
    std::shared_ptr<StallClock> clock;
    {
      std::lock_guard lock(mutex_);
      clock = clock_;
    }
    clock->remove(this);
  }
  // Once the accept thread has ended no link can be added. The links are moved out and joined
  // without the mutex, because a reader may need it in lookAtClock before it can end.
  std::vector<std::shared_ptr<Link>> links;
  {
    std::lock_guard lock(mutex_);
    links.swap(links_);
  }
  for (auto& l : links) {
    for (auto& t : l->threads) t.join();
    ::close(l->a);
    ::close(l->b);
  }
  ::close(listenFd_);
}

// A chunk that a writer has already taken from its queue still goes out; the flags hold back those
// after it.
void TcpRelay::stall(StallScope scope) {
  {
    if (scope == StallScope::everything) stalled_ = true;
    std::lock_guard lock(mutex_);
    stalledAt_ = Clock::now();
    for (auto& l : links_) {
      if (scope == StallScope::openConnections) l->stalled = true;
      for (Link::Pipe* p : {&l->ab, &l->ba}) {
        std::lock_guard pipeLock(p->m);
        p->cv.notify_all();
      }
    }
  }
  lookAtClock();
}

void TcpRelay::stallAfter(long long bytes, StallScope scope) {
  // The scope is set before the limit, since a reader may act on the new limit at once. The limit
  // counts from the relay's start: with 1000 bytes passed, a limit of 600 stalls immediately.
  stallAfterScope_ = scope;
  stallAfter_ = bytes;
  stallWhenDue();
}

// Stalls once the bytes set by stallAfter have passed, and only once.
void TcpRelay::stallWhenDue() {
  long long at = stallAfter_;
  if (at < 0 || bytes_ < at) return;
  // Readers of several connections can get here together; the exchange lets just one of them
  // stall.
  if (stallAfter_.compare_exchange_strong(at, -1)) stall(stallAfterScope_);
}

void TcpRelay::resume() {
  // The hold up to now counts; from now on it does not.
  lookAtClock();
  // Disarmed before forwarding starts, or the next chunk could stall the relay again.
  stallAfter_ = -1;
  stalled_ = false;
  std::lock_guard lock(mutex_);
  for (auto& l : links_) {
    l->stalled = false;
    // Waiting threads test the flags under the pipe's mutex, so notifying under it after the
    // change can't fall between their test and their wait.
    for (Link::Pipe* p : {&l->ab, &l->ba}) {
      std::lock_guard pipeLock(p->m);
      p->cv.notify_all();
    }
  }
}

void TcpRelay::resumeRestarted() {
  lookAtClock();
  stallAfter_ = -1;
  std::lock_guard lock(mutex_);
  for (auto& l : links_)
    if (stalled_ || l->stalled) l->reset();
  // Cleared only after the resets: a writer released earlier could still deliver a held chunk.
  stalled_ = false;
}

// Both answers can be true, as when one connection is stalled and a later one waits for its
// server; the clock then stands still.
TcpRelay::Holding TcpRelay::holding() const {
  Holding h;
  h.holds = stalled_;
  std::lock_guard lock(mutex_);
  for (const auto& l : links_) {
    if (l->dead) continue;
    if (stalled_ || l->stalled)
      h.holds = true;
    else if (l->awaiting)
      h.forwardsAWait = true;
  }
  return h;
}

// The pointer is copied and the mutex released first, because now() locks it again through
// holding().
void TcpRelay::lookAtClock() const {
  std::shared_ptr<StallClock> clock;
  {
    std::lock_guard lock(mutex_);
    clock = clock_;
  }
  clock->now();
}

std::function<Clock::time_point()> TcpRelay::stallClock() const {
  std::lock_guard lock(mutex_);
  return [clock = clock_] { return clock->now(); };
}

// Call it before stallClock: a function handed out earlier keeps reading the old clock, which no
// longer asks this relay. The two mutexes are never held together, so relays joining each other
// can't deadlock.
void TcpRelay::shareStallClock(const TcpRelay& other) {
  std::shared_ptr<StallClock> mine;
  std::shared_ptr<StallClock> theirs;
  {
    std::lock_guard lock(mutex_);
    mine = clock_;
  }
  {
    std::lock_guard lock(other.mutex_);
    theirs = other.clock_;
  }
  if (mine == theirs) return;
  mine->remove(this);
  theirs->add(this);
  std::lock_guard lock(mutex_);
  clock_ = theirs;
}

std::optional<Clock::time_point> TcpRelay::stalledAt() const {
  std::lock_guard lock(mutex_);
  return stalledAt_;
}

void TcpRelay::cut() {
  stopping_ = true;
  std::lock_guard lock(mutex_);
  for (auto& l : links_) l->reset();
}

void TcpRelay::acceptLoop() {
  while (!stopping_) {
    // The timeout lets the loop notice stopping_ within about 50 ms when no client comes.
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = connectTo(targetPort_);
    if (server < 0) {
      ::close(client);
      continue;
    }
    noDelay(client);
    noDelay(server);
    auto link = std::make_shared<Link>();
    link->a = client;
    link->b = server;
    auto pump = [this, link](int from, int to, Link::Pipe& pipe) {
      std::thread reader([this, link, from, &pipe] {
        std::string buf(256 * 1024, '\0');
        for (;;) {
          {
            // A stalled server reads nothing either.
            std::unique_lock lock(pipe.m);
            pipe.cv.wait(lock, [&] { return pipe.closed || (!stalled_ && !link->stalled); });
            if (pipe.closed) break;
          }
          const ssize_t n = ::read(from, buf.data(), buf.size());
          if (n <= 0) break;
          // Counted when read, so chunks still waiting in a queue are included.
          bytes_ += n;
          // Whether it now waits for its server: the clock stands still while it does.
          if (link->awaiting.exchange(from == link->a) != (from == link->a)) lookAtClock();
          stallWhenDue();
          std::lock_guard lock(pipe.m);
          // The delay runs from each chunk's arrival: with 20 ms, chunks read 1 ms apart are due 1
          // ms apart, not 20.
          pipe.q.emplace_back(Clock::now() + delay_, buf.substr(0, static_cast<std::size_t>(n)));
          pipe.cv.notify_all();
        }
        // An end or error on either side ends both directions.
        link->reset();
      });
      std::thread writer([this, link, to, &pipe] {
        // With a rate limit, pieces small enough that the link never looks
        // idle for long.
        const std::size_t piece = bytesPerSecond_ > 0 ? 4096 : std::string::npos;
        for (;;) {
          std::unique_lock lock(pipe.m);
          pipe.cv.wait(lock, [&] { return pipe.closed || (!pipe.q.empty() && !stalled_ && !link->stalled); });
          if (pipe.closed) return;
          auto [due, data] = std::move(pipe.q.front());
          pipe.q.pop_front();
          // Released before the sleep, so the reader can go on queueing chunks meanwhile.
          lock.unlock();
          std::this_thread::sleep_until(due);
          std::size_t off = 0;
          while (off < data.size()) {
            const std::size_t n = std::min(piece, data.size() - off);
            const auto started = Clock::now();
            // Without MSG_NOSIGNAL a send to a closed connection would raise SIGPIPE and end the
            // test process.
            const ssize_t w = ::send(to, data.data() + off, n, MSG_NOSIGNAL);
            if (w <= 0) {
              link->reset();
              return;
            }
            off += static_cast<std::size_t>(w);
            // At 1,000,000 bytes a second a piece of 4096 bytes takes 4096 µs, counted from before
            // the send, so time spent sending is not added on top.
            if (bytesPerSecond_ > 0)
              std::this_thread::sleep_until(started + std::chrono::microseconds(w * 1'000'000 / bytesPerSecond_));
          }
        }
      });
      link->threads.push_back(std::move(reader));
      link->threads.push_back(std::move(writer));
    };
    std::lock_guard lock(mutex_);
    // cut sets stopping_ before it takes the mutex, so it either finds this link in the list or is
    // noticed here. The link is listed even so, and the destructor joins its threads and closes
    // its sockets.
    if (stopping_) {
      link->reset();
    }
    pump(client, server, link->ab);
    pump(server, client, link->ba);
    links_.push_back(link);
  }
}

}  // namespace tw::providers::testing
