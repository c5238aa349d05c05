#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests: every request is
// answered from a handler (a table or a callback) and recorded. It shows what
// real servers cannot be made to show on demand: any status, any header, any
// body, and a connection reset in the middle of a request body.
//
// One thread accepts; each connection is served on its own thread, so
// parallel clients really run in parallel. Handler calls are serialised by
// the server, so a handler may keep plain state. By default each connection
// serves one request and is closed after the answer ("Connection: close"),
// so a client never reuses a connection the server has reset; with
// keep-alive on, a connection serves requests until the client closes it or
// an answer drops it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/http/tests/support/loopback_listener.h"

namespace tw::testing {

using ScriptedHeader = HeaderLine;

struct RecordedRequest {
  std::string method;
  std::string target;  // the request target as sent: path and query, still percent-encoded
  std::vector<ScriptedHeader> headers;
  std::string body;  // the whole body; cut short when the answer reset the connection
  int connection = 0;  // the connection's number, counted from 1 in accept order
  // The first header of that name (any case), or none.
  std::optional<std::string> header(std::string_view name) const;
  // The target's path without the query.
  std::string path() const;
};

struct ScriptedResponse {
  int status = 200;
  std::string reason{};  // "OK" and the like when empty
  std::vector<ScriptedHeader> headers{};
  std::string body{};
  // Reset the connection (TCP RST) after reading this many bytes of the
  // request body, without answering.
  std::optional<std::size_t> resetAfterBodyBytes{};
  // Read the whole request, then close the connection without answering,
  // as a server does whose idle time-out ran out just then.
  bool dropConnection = false;
  // Read the request's head, then neither read nor answer: the connection
  // stays open, silent, until the client closes it or the server stops.
  bool stall = false;
  // Send the answer's body in pieces of this many bytes, waiting
  // `dripInterval` before each: a slow server that never stops moving.
  std::size_t dripBytes = 0;
  std::chrono::milliseconds dripInterval{0};
};

class ScriptedHttpServer {
 public:
  // Called with the request's line and headers, before its body is read;
  // the body is read afterwards unless the answer resets the connection.
  using Handler = std::function<ScriptedResponse(const RecordedRequest& request)>;

  explicit ScriptedHttpServer(Handler handler, bool keepAlive = false);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  int port() const { return listener_.port(); }
  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;

  // Replaces the handler for the requests that follow.
  void setHandler(Handler handler);
  // Every request received so far, in the order their heads arrived.
  // RecordedRequest::connection tells which connection carried each.
  std::vector<RecordedRequest> requests() const;
  void clearRequests();

 private:
  void serve(int fd, int connection);
  bool serveOne(int fd, int connection, std::string& buffer);

  bool keepAlive_;
  mutable std::mutex mutex_;  // guards requests_
  std::mutex handlerMutex_;   // serialises handler calls
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  LoopbackListener listener_;  // last: it serves with the members above
};

}  // namespace tw::testing
