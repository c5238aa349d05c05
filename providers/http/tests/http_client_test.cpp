#include "providers/http/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/errors.h"
#include "providers/http/tests/support/loopback_listener.h"
#include "providers/http/tests/support/scripted_http_server.h"

namespace tw::providers {
namespace {

using tw::testing::RecordedRequest;
using tw::testing::ScriptedHttpServer;
using tw::testing::ScriptedResponse;

// A loopback socket that accepts connections into its backlog and never
// answers: a server that hangs.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_;
  int port_;
};

// A port on which nothing listens.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

BodySource stringSource(std::string data, int* opens = nullptr) {
  return [data = std::move(data), opens]() -> BodyReader {
    if (opens) ++*opens;
    auto offset = std::make_shared<std::size_t>(0);
    return [data, offset](char* buffer, std::size_t size) {
      std::size_t n = std::min(size, data.size() - *offset);
      std::copy_n(data.data() + *offset, n, buffer);
      *offset += n;
      return n;
    };
  };
}

TEST(HttpClient, GetAnswersStatusHeadersAndBody) {
  ScriptedHttpServer server([](const RecordedRequest&) {
    return ScriptedResponse{200, "", {{"ETag", "\"abc\""}, {"X-Thing", "  v  "}}, "hello", {}};
  });
  HttpClient client;
  auto response = client.send({.method = "GET", .url = server.baseUrl() + "/a%20b?x=1", .headers = {{"authorization", "Basic Zm9v"}}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hello");
  EXPECT_EQ(response.header("etag"), "\"abc\"");
  EXPECT_EQ(response.header("ETAG"), "\"abc\"");
  EXPECT_EQ(response.header("x-thing"), "v");
  EXPECT_EQ(response.header("missing"), std::nullopt);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/a%20b?x=1");
  EXPECT_EQ(requests[0].header("authorization"), "Basic Zm9v");
  EXPECT_EQ(requests[0].header("expect"), std::nullopt);
}

TEST(HttpClient, SendsAnyMethodWithItsBodyAndLength) {
  struct Case {
    const char* method;
    bool streamed;
  };
  const std::string body = "<?xml version=\"1.0\"?><x/>";
  for (const Case& c : {Case{"PROPFIND", false}, Case{"PUT", false}, Case{"PUT", true}, Case{"POST", true},
                        Case{"PROPFIND", true}}) {
    ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{207, "", {}, "<ok/>", {}}; });
    HttpClient client;
    HttpRequest request{.method = c.method, .url = server.baseUrl() + "/dav", .headers = {{"depth", "1"}}};
    int opens = 0;
    if (c.streamed) {
      request.bodySource = stringSource(body, &opens);
      request.bodyLength = static_cast<int64_t>(body.size());
    } else {
      request.body = body;
    }
    auto response = client.send(request);
    EXPECT_EQ(response.status, 207);
    EXPECT_EQ(response.body, "<ok/>");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(requests[0].header("transfer-encoding"), std::nullopt);
    EXPECT_EQ(requests[0].header("expect"), std::nullopt) << c.method;
    EXPECT_EQ(requests[0].header("depth"), "1");
    EXPECT_EQ(opens, c.streamed ? 1 : 0);
  }
}

TEST(HttpClient, EmptyStreamedBodyAnnouncesZeroLength) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{201, "", {}, "", {}}; });
  HttpClient client;
  auto response = client.send({.method = "PUT", .url = server.baseUrl() + "/e", .bodySource = stringSource(""),
                               .bodyLength = 0});
  EXPECT_EQ(response.status, 201);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("content-length"), "0");
}

TEST(HttpClient, MethodsWithoutBodySendNoLengthOrBody) {
  for (const char* method : {"GET", "DELETE", "MKCOL", "HEAD"}) {
    ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{204, "", {}, "", {}}; });
    HttpClient client;
    auto response = client.send({.method = method, .url = server.baseUrl() + "/x"});
    EXPECT_EQ(response.status, 204) << method;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, method);
    EXPECT_TRUE(requests[0].body.empty());
  }
}

TEST(HttpClient, StreamsTheBodyToTheSinkTheHeadChose) {
  const std::string big(3 * 1024 * 1024 + 17, 'z');
  ScriptedHttpServer server([&](const RecordedRequest& r) {
    return r.path() == "/big" ? ScriptedResponse{200, "", {}, big, {}} : ScriptedResponse{404, "", {}, "gone", {}};
  });
  HttpClient client;
  std::string received;
  int heads = 0;
  int chunks = 0;
  auto head = client.send({.url = server.baseUrl() + "/big"}, [&](const HttpResponseHead& h) -> BodySink {
    ++heads;
    EXPECT_EQ(h.status, 200);
    return [&](std::string_view chunk) {
      ++chunks;
      received.append(chunk);
    };
  });
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(heads, 1);
  EXPECT_GT(chunks, 1);
  EXPECT_EQ(received, big);

  // A head handler that answers no sink has the body read and dropped.
  heads = 0;
  head = client.send({.url = server.baseUrl() + "/other"}, [&](const HttpResponseHead& h) -> BodySink {
    ++heads;
    EXPECT_EQ(h.status, 404);
    return {};
  });
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(heads, 1);
}

TEST(HttpClient, HeadHandlerRunsForAnEmptyBody) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{200, "", {}, "", {}}; });
  HttpClient client;
  int heads = 0;
  client.send({.url = server.baseUrl() + "/empty"}, [&](const HttpResponseHead&) -> BodySink {
    ++heads;
    return [](std::string_view) { ADD_FAILURE() << "no chunk expected"; };
  });
  EXPECT_EQ(heads, 1);
}

TEST(HttpClient, SendsDotSegmentsAsTheyAre) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{200, "", {}, "", {}}; });
  HttpClient client;
  client.send({.url = server.baseUrl() + "/bucket/a/./b/../c"});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/bucket/a/./b/../c");
}

TEST(HttpClient, FollowsNoRedirect) {
  ScriptedHttpServer server([](const RecordedRequest&) {
    return ScriptedResponse{302, "", {{"Location", "/elsewhere"}}, "", {}};
  });
  HttpClient client;
  auto response = client.send({.url = server.baseUrl() + "/here"});
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, RefusedConnectionIsASocketErrorWithoutCredentials) {
  HttpClient client;
  const std::string url = "http://alice:s3cr3t-pw@127.0.0.1:" + std::to_string(closedPort()) + "/dav";
  try {
    client.send({.url = url});
    FAIL() << "no error";
  } catch (const SocketError& e) {
    std::string text = e.what();
    EXPECT_TRUE(text.starts_with("SocketException: ")) << text;
    EXPECT_EQ(text.find("s3cr3t-pw"), std::string::npos) << text;
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
  }
}

TEST(HttpClient, UnresolvableHostIsASocketError) {
  HttpClient client;
  EXPECT_THROW(client.send({.url = "http://no-such-host.invalid/"}), SocketError);
}

TEST(HttpClient, ResetDuringTheBodyIsASocketError) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{.resetAfterBodyBytes = 1000}; });
  HttpClient client;
  const std::string body(4 * 1024 * 1024, 'b');
  try {
    client.send({.method = "PUT", .url = server.baseUrl() + "/f", .bodySource = stringSource(body),
                 .bodyLength = static_cast<int64_t>(body.size())});
    FAIL() << "no error";
  } catch (const SocketError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("SocketException: ")) << e.what();
  }
}

TEST(HttpClient, TotalTimeoutIsATimeoutError) {
  SilentServer silent;
  HttpClient client;
  HttpRequest request{.url = silent.url(), .totalTimeout = std::chrono::milliseconds(150)};
  try {
    client.send(request);
    FAIL() << "no error";
  } catch (const TimeoutError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("TimeoutException: ")) << e.what();
  }
}

TEST(HttpClient, HeadTimeoutCountsFromTheConnection) {
  // The connection is made at once (the backlog accepts it), the head never
  // comes: the head limit ends the wait though no other limit is set.
  SilentServer silent;
  HttpClient client;
  HttpRequest request{.url = silent.url()};
  request.headTimeout = std::chrono::milliseconds(150);
  try {
    client.send(request);
    FAIL() << "no error";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(std::string(e.what()), "TimeoutException: No response head within 150 ms");
  }

  // A head that arrives in time passes, also on the reused connection.
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{200, "", {}, "ok", {}}; }, true);
  for (int i = 0; i < 2; ++i) {
    HttpRequest quick{.url = server.baseUrl() + "/q"};
    quick.headTimeout = std::chrono::milliseconds(5000);
    EXPECT_EQ(client.send(quick).body, "ok");
  }
}

TEST(HttpClient, StalledTransferEndsAsATimeoutAndASlowOneIsNotCut) {
  using namespace std::chrono_literals;
  // The test waits a second or two of real time for each stall: the client's
  // clock is the real one.
  ScriptedHttpServer server([](const RecordedRequest& r) {
    if (r.path() == "/slow")  // 2.5 s in all, never a tenth of a second without a byte
      return ScriptedResponse{.status = 200, .body = std::string(100, 's'), .dripBytes = 4, .dripInterval = 100ms};
    return ScriptedResponse{.stall = true};
  });
  HttpRequest put{.method = "PUT", .url = server.baseUrl() + "/upload"};
  put.bodyLength = 256 << 20;  // more than the socket buffers hold
  put.bodySource = [&]() -> BodyReader {
    auto left = std::make_shared<int64_t>(put.bodyLength);
    return [left](char* buffer, std::size_t size) {
      auto n = static_cast<std::size_t>(std::min<int64_t>(*left, static_cast<int64_t>(size)));
      std::fill_n(buffer, n, 'u');
      *left -= static_cast<int64_t>(n);
      return n;
    };
  };
  for (const HttpRequest& request : {HttpRequest{.url = server.baseUrl() + "/listing"}, put}) {
    SCOPED_TRACE(request.method);
    // A client of its own: after a stall, a client asks its server nothing more.
    HttpClient client(HttpClientOptions{.stallTimeout = 1s});
    try {
      client.send(request);
      ADD_FAILURE() << "no error";
    } catch (const TimeoutError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("TimeoutException: ")) << e.what();
    }
  }
  // The stall is watched about once a second, so a stall time of one second
  // may see a look without a byte; two seconds always see bytes moving.
  HttpClient patient(HttpClientOptions{.stallTimeout = 2s});
  EXPECT_EQ(patient.send({.url = server.baseUrl() + "/slow"}).body, std::string(100, 's'));
}

TEST(HttpClient, AfterAStallLaterSendsFailAtOnceAndTransfersUnderWayGoOn) {
  using namespace std::chrono_literals;
  ScriptedHttpServer server([](const RecordedRequest& r) {
    if (r.path() == "/stall") return ScriptedResponse{.stall = true};
    if (r.path() == "/slow")  // 3 s in all, never a tenth of a second without a byte
      return ScriptedResponse{.status = 200, .body = std::string(120, 's'), .dripBytes = 4, .dripInterval = 100ms};
    return ScriptedResponse{.status = 200, .body = "ok"};
  });
  HttpClient client(HttpClientOptions{.stallTimeout = 1s});
  EXPECT_EQ(client.send({.url = server.baseUrl() + "/ok"}).body, "ok");
  EXPECT_EQ(client.stallFailure(), nullptr);
  // Begun before the stall, still moving: it is not cut.
  std::string slowBody;
  std::thread slow([&] { slowBody = client.send({.url = server.baseUrl() + "/slow"}).body; });
  std::string stallText;
  try {
    client.send({.url = server.baseUrl() + "/stall"});
    ADD_FAILURE() << "no error";
  } catch (const TimeoutError& e) {
    stallText = e.what();
  }
  EXPECT_EQ(stallText, "TimeoutException: No byte moved for 1000 ms: the server stalled");
  ASSERT_NE(client.stallFailure(), nullptr);
  for (const char* path : {"/ok", "/stall"}) {
    try {
      client.send({.url = server.baseUrl() + path});
      ADD_FAILURE() << path << ": no error";
    } catch (const TimeoutError& e) {
      EXPECT_EQ(std::string(e.what()), stallText) << path;
    }
  }
  slow.join();
  EXPECT_EQ(slowBody, std::string(120, 's'));
  // Nothing after the stall reached the server; a new client asks again.
  auto count = [&](const std::string& path) {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path() == path;
    return n;
  };
  EXPECT_EQ(count("/ok"), 1);
  EXPECT_EQ(count("/stall"), 1);
  HttpClient next(HttpClientOptions{.stallTimeout = 1s});
  EXPECT_EQ(next.send({.url = server.baseUrl() + "/ok"}).body, "ok");
}

TEST(HttpClient, StopTokenAbortsATransfer) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{201, "", {}, "", {}}; });
  HttpClient client;
  std::stop_source stop;
  // The body asks to stop after its first chunk; the transfer must end with
  // an abort, not finish.
  const std::size_t total = 64 * 1024 * 1024;
  auto sent = std::make_shared<std::size_t>(0);
  HttpRequest request{.method = "PUT", .url = server.baseUrl() + "/s"};
  request.bodyLength = total;
  request.bodySource = [&, sent]() -> BodyReader {
    return [&, sent](char* buffer, std::size_t size) {
      std::size_t n = std::min(size, total - *sent);
      std::fill_n(buffer, n, 'x');
      *sent += n;
      stop.request_stop();
      return n;
    };
  };
  EXPECT_THROW(client.send(request, stop.get_token()), RequestError);
  EXPECT_LT(*sent, total);

  // Already stopped: nothing is sent. (The server may still record the
  // aborted "/s" late, so only "/t" is looked for.)
  EXPECT_THROW(client.send({.url = server.baseUrl() + "/t"}, stop.get_token()), RequestError);
  for (const auto& r : server.requests()) EXPECT_NE(r.target, "/t");
}

TEST(HttpClient, ReaderAndSinkExceptionsPassUnchanged) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{200, "", {}, "data", {}}; });
  HttpClient client;
  HttpRequest put{.method = "PUT", .url = server.baseUrl() + "/r", .bodyLength = 10};
  put.bodySource = []() -> BodyReader {
    return [](char*, std::size_t) -> std::size_t { throw FileSystemError("Cannot read file", "/l/x", 5); };
  };
  try {
    client.send(put);
    FAIL() << "no error";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.path(), "/l/x");
  }
  EXPECT_THROW(client.send({.url = server.baseUrl() + "/w"},
                           [](const HttpResponseHead&) -> BodySink {
                             return [](std::string_view) { throw std::logic_error("sink full"); };
                           }),
               std::logic_error);
  // The client stays usable.
  EXPECT_EQ(client.send({.url = server.baseUrl() + "/ok"}).body, "data");
}

// A source that records whether its stream was read to its end.
struct CountingSource {
  std::string data;
  int opens = 0;
  int ends = 0;
  BodySource source() {
    return [this]() -> BodyReader {
      ++opens;
      auto offset = std::make_shared<std::size_t>(0);
      return [this, offset](char* buffer, std::size_t size) {
        std::size_t n = std::min(size, data.size() - *offset);
        std::copy_n(data.data() + *offset, n, buffer);
        *offset += n;
        if (n == 0 && size > 0) ++ends;
        return n;
      };
    };
  }
};

TEST(HttpClient, StreamedBodyIsReadToItsEnd) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{201, "", {}, "", {}}; });
  HttpClient client;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100000}}) {
    CountingSource body{std::string(size, 'k')};
    auto response = client.send({.method = "PUT", .url = server.baseUrl() + "/e", .bodySource = body.source(),
                                 .bodyLength = static_cast<int64_t>(size)});
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(body.opens, 1) << size;
    EXPECT_EQ(body.ends, 1) << size;
  }
}

TEST(HttpClient, StreamedBodyMustMatchItsLength) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{201, "", {}, "", {}}; });
  HttpClient client;
  for (int64_t announced : {int64_t{5}, int64_t{20}}) {
    CountingSource body{std::string(10, 'k')};
    EXPECT_THROW(client.send({.method = "PUT", .url = server.baseUrl() + "/m", .bodySource = body.source(),
                              .bodyLength = announced},
                             std::stop_token{}),
                 RequestError)
        << announced;
  }
}

TEST(HttpClient, ReusesItsConnection) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{200, "", {}, "k", {}}; },
                            /*keepAlive=*/true);
  HttpClient client;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.send({.url = server.baseUrl() + "/k"}).body, "k");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) EXPECT_EQ(r.connection, 1);
}

TEST(HttpClient, BodyStartsOverWhenAReusedConnectionDies) {
  // The second request arrives on the kept connection, which the server then
  // drops unanswered; curl sends again on a new connection and must rewind
  // the body, which opens a fresh stream of it.
  int seen = 0;
  ScriptedHttpServer server(
      [&](const RecordedRequest&) {
        ScriptedResponse response{201, "", {}, "", {}};
        response.dropConnection = ++seen == 2;
        return response;
      },
      /*keepAlive=*/true);
  HttpClient client;
  CountingSource first{std::string(10, 'a')};
  EXPECT_EQ(client.send({.method = "PUT", .url = server.baseUrl() + "/1", .bodySource = first.source(),
                         .bodyLength = 10})
                .status,
            201);
  CountingSource second{std::string(300000, 'b')};
  EXPECT_EQ(client.send({.method = "PUT", .url = server.baseUrl() + "/2", .bodySource = second.source(),
                         .bodyLength = 300000})
                .status,
            201);
  EXPECT_EQ(second.opens, 2);
  EXPECT_EQ(second.ends, 2);  // each sending read its stream to the end
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].connection, requests[0].connection);
  EXPECT_NE(requests[2].connection, requests[1].connection);
  EXPECT_EQ(requests[2].body, second.data);
}

TEST(HttpClient, ClosedClientRefusesToSend) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{}; });
  HttpClient client;
  EXPECT_EQ(client.send({.url = server.baseUrl() + "/"}).status, 200);
  client.close();
  client.close();
  EXPECT_TRUE(client.isClosed());
  EXPECT_THROW(client.send({.url = server.baseUrl() + "/"}), RequestError);
}

TEST(HttpClient, OneBodyOnly) {
  HttpClient client;
  HttpRequest request{.method = "PUT", .url = "http://127.0.0.1:1/", .body = "x", .bodySource = stringSource("y")};
  EXPECT_THROW(client.send(request), StateError);
}


// A server that takes the first MOVE and closes the connection without an
// answer (it may or may not have acted). On a connection kept from an
// earlier request curl sends the MOVE again by itself; sent on a fresh
// connection it arrives once and the lost answer reaches the caller.
TEST(HttpClient, AFreshConnectionIsNeverResentBehindTheCallersBack) {
  struct Case {
    bool fresh;
    int arrivals;
    bool answered;
  };
  for (const Case c : {Case{false, 2, true}, Case{true, 1, false}}) {
    SCOPED_TRACE(c.fresh ? "fresh connection" : "kept connection");
    std::atomic<int> moves{0};
    tw::testing::LoopbackListener server([&](int fd, int) {
      std::string rest;
      while (auto head = tw::testing::readRequestHead(fd, rest, -1, 5000)) {
        if (head->method == "MOVE" && moves++ == 0) break;
        if (!tw::testing::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) break;
      }
      ::close(fd);
    });
    HttpClient client;
    const std::string url = server.origin() + "/x";
    ASSERT_EQ(client.send({.method = "GET", .url = url}).status, 200);  // leaves a connection to reuse
    HttpRequest move{.method = "MOVE", .url = url};
    move.freshConnection = c.fresh;
    bool answered = false;
    try {
      answered = client.send(move).status == 200;
    } catch (const NetworkError&) {
    }
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(moves.load(), c.arrivals);
  }
}

}  // namespace
}  // namespace tw::providers
