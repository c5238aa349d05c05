// The WebDAV provider against a scripted server: the requests it sends, the
// connection test, the layout marker and the remote folder it makes, and how
// it stops and classes its faults.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "providers/webdav/tests/webdav_scripted_fixture.h"

namespace tw::providers::testing_webdav {
namespace {

// One listing and one upload give three requests. The listing makes the root known, so the upload
// creates only the folder "a b" before it sends the file. The stored entry takes its tag from the
// ETag of the PUT's answer.
TEST_F(WebDavScripted, RequestUrisHeadersAndBodies) {
  script_.on("PROPFIND", kRoot + "/", {dav({{kRoot + "/", true}})});
  script_.on("MKCOL", kRoot + "/a%20b/", {status(201)});
  script_.on("PUT", kRoot + "/a%20b/c.txt", {ScriptedResponse{201, "", {{"ETag", "\"e1\""}}, "", {}}});
  auto p = provider();
  EXPECT_TRUE(listAll(*p).empty());
  auto src = source("a b/c.txt", "hello");
  auto stored = p->upload(*src, {});
  EXPECT_EQ(stored, (engine::RemoteEntry{"a b/c.txt", 5, std::nullopt, std::nullopt, "e1"}));

  auto all = requests();
  ASSERT_EQ(all.size(), 3u);
  const std::string auth = "Basic YWxpY2U6cHc6w6k=";  // alice:pw:é in UTF-8
  // The script never answers 401, so the credentials must go out unasked with each request.
  for (const auto& r : all) EXPECT_EQ(r.header("authorization"), auth) << r.method;
  EXPECT_EQ(all[0].method, "PROPFIND");
  EXPECT_EQ(all[0].target, kRoot + "/");  // a collection's URI ends in "/"
  EXPECT_EQ(all[0].header("depth"), "1");
  EXPECT_EQ(all[0].header("content-type"), "application/xml; charset=utf-8");
  EXPECT_EQ(all[0].body, kPropfindBody);
  // Pins the constant itself: the comparison above would still pass if kPropfindBody were changed.
  EXPECT_EQ(all[0].body.size(), 165u);
  EXPECT_EQ(all[1].method, "MKCOL");
  EXPECT_EQ(all[1].target, kRoot + "/a%20b/");
  EXPECT_TRUE(all[1].body.empty());
  // Passes whether the empty MKCOL sends a length of 0 or leaves the header out.
  EXPECT_EQ(all[1].header("content-length").value_or("0"), "0");
  EXPECT_EQ(all[2].target, kRoot + "/a%20b/c.txt");
  EXPECT_EQ(all[2].header("content-type"), "application/octet-stream");
  EXPECT_EQ(all[2].header("content-length"), "5");
  // The file's size is known beforehand, so the body goes out with a length and not in chunks.
  EXPECT_EQ(all[2].header("transfer-encoding"), std::nullopt);
  EXPECT_EQ(all[2].body, "hello");
  EXPECT_EQ(src->md5(), "5d41402abc4b2a76b9719d911017c592");
}

// The second argument set to false leaves the remote folder off, and the third adds the closing
// slash. The prefix loses its outer blanks, its outer slashes and the doubled one, so "
// /Photos//2024/ " becomes Photos/2024. Slashes in a relative path stay separators, while a blank,
// "%" and the UTF-8 bytes of "é" are escaped.
TEST_F(WebDavScripted, UriForBuildsEncodedPathsWithATrailingSlashOnlyForCollections) {
  auto p = provider("/dav/files/u/", " /Photos//2024/ ");
  const std::string base = server_.baseUrl();
  EXPECT_EQ(p->uriFor(""), base + "/dav/files/u/Photos/2024");
  EXPECT_EQ(p->uriFor("", false), base + "/dav/files/u");
  EXPECT_EQ(p->uriFor("", true, true), base + "/dav/files/u/Photos/2024/");
  EXPECT_EQ(p->uriFor("a b", true, true), base + "/dav/files/u/Photos/2024/a%20b/");
  EXPECT_EQ(p->uriFor("a b/100%/é.txt"), base + "/dav/files/u/Photos/2024/a%20b/100%25/%C3%A9.txt");
  auto root = provider("", "");
  // With neither base path nor prefix the URI is a single slash, whether or not a closing one is
  // asked for.
  EXPECT_EQ(root->uriFor(""), base + "/");
  EXPECT_EQ(root->uriFor("", true, true), base + "/");
  EXPECT_EQ(root->uriFor("x"), base + "/x");
  // The base URL's own escapes are decoded once and encoded again.
  auto escaped = provider("/d%20a/", "p q");
  // Without the decoding, %20 would be escaped a second time and become %2520.
  EXPECT_EQ(escaped->uriFor("r"), base + "/d%20a/p%20q/r");
}

// The marker file is written on each call, but its folder is created only once per provider.
TEST_F(WebDavScripted, LayoutMarker) {
  script_.on("MKCOL", kRoot + "/.tarnwicker/", {status(201), status(405)});
  // Asked without the closing slash, unlike the listing's PROPFIND. It settles whether a refused
  // MKCOL means that the folder is already there.
  script_.on("PROPFIND", kRoot + "/.tarnwicker", {dav({{kRoot + "/.tarnwicker/", true}})});
  script_.on("PUT", kRoot + "/.tarnwicker/format", {status(201), status(204)});
  auto p = provider();
  p->ensureLayoutVersion(1, {});
  p->ensureLayoutVersion(1, {});
  auto puts = requests("PUT");
  ASSERT_EQ(puts.size(), 2u);
  for (const auto& put : puts) {
    EXPECT_EQ(put.body, "1\n");
    EXPECT_EQ(put.header("content-length"), "2");
  }
  EXPECT_EQ(requests("MKCOL").size(), 1u);  // known after the first
  // A new provider asks again, and 405 (exists) is the normal answer.
  auto again = provider();
  again->ensureLayoutVersion(1, {});
  EXPECT_EQ(requests("MKCOL").size(), 2u);

  // This provider knows the folder by now, so it goes straight to the failing PUT.
  script_.on("PUT", kRoot + "/.tarnwicker/format", {status(507)});
  EXPECT_EQ(errorOf([&] { again->ensureLayoutVersion(1, {}); }), "WebDAV PUT failed with 507 for format marker");
  // Refused although the remote folder exists (made once, as it is missing).
  script_.on("MKCOL", kRoot + "/.tarnwicker/", {status(409)});
  script_.on("PROPFIND", kRoot + "/.tarnwicker", {status(404)});
  script_.on("MKCOL", "/dav/files/u/Photos/", {status(405)});
  script_.on("PROPFIND", "/dav/files/u/Photos", {dav({{"/dav/files/u/Photos/", true}})});
  // A new provider is needed, because the earlier ones no longer send the MKCOL. The 409 and the
  // 404 lead it to the remote folder, which turns out to exist; the MKCOL is then tried again, and
  // its second 409 is the error told.
  EXPECT_EQ(errorOf([&] { provider()->ensureLayoutVersion(1, {}); }),
            "WebDAV MKCOL failed with 409 for .tarnwicker");
}

// Status 207 alone is enough: the last case passes with a multistatus that holds no response. A
// 200 is what an ordinary web server might give, so it counts as no collection. The base URL is
// given without its closing slash, and the requests must still carry it.
TEST_F(WebDavScripted, ConnectionTest) {
  struct Case {
    std::vector<ScriptedResponse> answers;
    std::string error;
  };
  const std::string uri = server_.baseUrl() + "/dav/files/u/";
  const Case cases[] = {
      {{dav({{"/dav/files/u/", true}})}, "<no error>"},
      {{status(401)}, "Bad state: WebDAV rejected these credentials"},
      {{status(403)}, "Bad state: WebDAV rejected these credentials"},
      {{status(404)}, "Bad state: No WebDAV collection at " + uri + " (server answered 404)"},
      {{status(200)}, "Bad state: No WebDAV collection at " + uri + " (server answered 200)"},
      {{ScriptedResponse{.resetAfterBodyBytes = 10}, dav({})}, "<no error>"},  // one resend
  };
  for (const auto& c : cases) {
    server_.clearRequests();
    script_.on("PROPFIND", "/dav/files/u/", c.answers);
    auto p = provider("/dav/files/u", "Photos");
    EXPECT_EQ(errorOf([&] { p->testConnection(); }), c.error);
    for (const auto& r : requests()) {
      EXPECT_EQ(r.target, "/dav/files/u/");  // the base URL, never the remote folder
      EXPECT_EQ(r.header("depth"), "0");
    }
  }
  // The reset repeats here, so the one resend fails as well and the SocketError gets out.
  script_.on("PROPFIND", "/dav/files/u/", {ScriptedResponse{.resetAfterBodyBytes = 10}});
  EXPECT_THROW(provider("/dav/files/u", "")->testConnection(), SocketError);
}

// Statuses 408, 423, 429 and 500 to 599 count as passing faults; 599 and 600 mark the upper edge.
// 404 and 409 do not, and neither do state or format errors or an exception of a type the provider
// does not know.
TEST_F(WebDavScripted, TransientClasses) {
  auto p = provider();
  struct Case {
    std::exception_ptr error;
    bool transient;
  };
  const Case cases[] = {
      {std::make_exception_ptr(SocketError("Connection reset by peer")), true},
      {std::make_exception_ptr(TimeoutError("timed out")), true},
      {std::make_exception_ptr(RequestError("aborted")), true},
      {std::make_exception_ptr(WebDavException("PUT", 408, "a")), true},
      {std::make_exception_ptr(WebDavException("PUT", 423, "a")), true},
      {std::make_exception_ptr(WebDavException("PUT", 429, "a")), true},
      {std::make_exception_ptr(WebDavException("PUT", 500, "a")), true},
      {std::make_exception_ptr(WebDavException("PUT", 599, "a")), true},
      {std::make_exception_ptr(WebDavException("PUT", 404, "a")), false},
      {std::make_exception_ptr(WebDavException("PUT", 409, "a")), false},
      {std::make_exception_ptr(WebDavException("PUT", 600, "a")), false},
      {std::make_exception_ptr(StateError("x")), false},
      {std::make_exception_ptr(FormatError("x")), false},
      {std::make_exception_ptr(std::runtime_error("x")), false},
  };
  for (const auto& c : cases) EXPECT_EQ(p->isTransientError(c.error), c.transient) << errorText(c.error);
}

// An empty path stands for the remote folder and is replaced only in the text.
TEST(WebDavException, TextForm) {
  EXPECT_STREQ(WebDavException("PROPFIND", 500, "").what(), "WebDAV PROPFIND failed with 500 for <root>");
  EXPECT_STREQ(WebDavException("GET", 206, "a b/c").what(), "WebDAV GET failed with 206 for a b/c");
  EXPECT_EQ(WebDavException("GET", 206, "a b/c").path(), "a b/c");
}

TEST_F(WebDavScripted, ConstantAnswers) {
  auto p = provider();
  EXPECT_EQ(p->capabilities(), (engine::ProviderCapabilities{false, engine::ChecksumKind::none, true}));
  for (int workers : {1, 2, 4, 8}) EXPECT_NE(p->beginBatch(workers), nullptr);
  EXPECT_EQ(WebDavConfig::normalizePrefix(" /Photos//2024/ "), "Photos/2024");
  EXPECT_TRUE(requests().empty());  // building a provider sends nothing
}

// The stop is requested before the first call, so each operation has to look at the token before
// it sends. For the upload that includes the MKCOL of folder a, which would come ahead of the PUT.
TEST_F(WebDavScripted, StopRequestedSendsNothingAndResendsNothing) {
  auto p = provider();
  std::stop_source stop;
  stop.request_stop();
  auto src = source("a/b.txt", "x");
  EXPECT_THROW(p->list([](engine::RemoteEntry) {}, stop.get_token()), RequestError);
  EXPECT_THROW(p->upload(*src, stop.get_token()), RequestError);
  EXPECT_THROW(p->remove("a/b.txt", stop.get_token()), RequestError);
  EXPECT_THROW(p->openDownload("a/b.txt", [](std::string_view) {}, stop.get_token()), RequestError);
  EXPECT_TRUE(requests().empty());
}

TEST_F(WebDavScripted, CloseEndsTheClient) {
  // The 204 would repeat, so a DELETE that still got out after close() would succeed and raise the
  // count to two.
  script_.on("DELETE", kRoot + "/x", {status(204)});
  auto p = provider();
  p->remove("x", {});
  p->close();
  EXPECT_THROW(p->remove("x", {}), RequestError);
  EXPECT_EQ(requests("DELETE").size(), 1u);
}

TEST_F(WebDavScripted, StalledServerIsATransientTimeout) {
  // Uploads and downloads that stall end the same way (HttpClient's test).
  using namespace std::chrono_literals;
  script_.on("PROPFIND", kRoot + "/", {ScriptedResponse{.stall = true}});
  // Built by hand, since the fixture's provider() takes no client options; the short limit keeps
  // the test to about a second.
  WebDavProvider p(WebDavConfig::make(server_.baseUrl() + "/dav/files/u/", "alice", "pw", "Photos"),
                   HttpClientOptions{.stallTimeout = 1s});
  try {
    listAll(p);
    FAIL() << "listed";
  } catch (const TimeoutError&) {
    // The exception has to be classed inside the handler, where current_exception() still refers
    // to it.
    EXPECT_TRUE(p.isTransientError(std::current_exception()));
  }
  // A time-out is not resent by the provider: the engine's retry decides.
  EXPECT_EQ(requests("PROPFIND").size(), 1u);
}

TEST_F(WebDavScripted, MissingRemoteFolderIsMadeTopDownBeforeTheMarker) {
  // The 409 on the marker folder and the 404 after it mean that something above is missing. The
  // walk then starts at Photos, where 405 and the PROPFIND show an existing collection, creates
  // 2024, and returns to the marker folder, whose second MKCOL gives 201 before the PUT.
  const std::string root = "/dav/files/u/Photos/2024";
  script_.on("MKCOL", root + "/.tarnwicker/", {status(409), status(201)});
  script_.on("PROPFIND", root + "/.tarnwicker", {status(404)});
  script_.on("MKCOL", "/dav/files/u/Photos/", {status(405)});  // exists already
  script_.on("PROPFIND", "/dav/files/u/Photos", {dav({{"/dav/files/u/Photos/", true}})});
  script_.on("MKCOL", root + "/", {status(201)});
  script_.on("PUT", root + "/.tarnwicker/format", {status(201)});
  auto p = provider("/dav/files/u/", "Photos/2024");
  p->ensureLayoutVersion(1, {});
  std::vector<std::string> order;
  for (const auto& r : requests()) order.push_back(r.method + " " + r.target);
  EXPECT_EQ(order, (std::vector<std::string>{"MKCOL " + root + "/.tarnwicker/", "PROPFIND " + root + "/.tarnwicker",
                                             "MKCOL /dav/files/u/Photos/", "PROPFIND /dav/files/u/Photos",
                                             "MKCOL " + root + "/", "MKCOL " + root + "/.tarnwicker/",
                                             "PUT " + root + "/.tarnwicker/format"}));
  // Made once: the next marker of this provider asks for nothing more.
  server_.clearRequests();
  // Scripted to succeed, so a needless MKCOL would not fail but be counted; the one request
  // expected is the PUT.
  script_.on("MKCOL", root + "/.tarnwicker/", {status(201)});
  p->ensureLayoutVersion(1, {});
  EXPECT_EQ(requests().size(), 1u);

  // The remote folder cannot be made: its own failure is told.
  script_.on("MKCOL", root + "/.tarnwicker/", {status(409)});
  // Photos can neither be created nor found, so its 403 is reported in place of the 409 that led
  // there. The text says root although Photos lies above the remote folder 2024.
  script_.on("MKCOL", "/dav/files/u/Photos/", {status(403)});
  script_.on("PROPFIND", "/dav/files/u/Photos", {status(404)});
  EXPECT_EQ(errorOf([&] { provider("/dav/files/u/", "Photos/2024")->ensureLayoutVersion(1, {}); }),
            "WebDAV MKCOL failed with 403 for <root>");
}

}  // namespace
}  // namespace tw::providers::testing_webdav
