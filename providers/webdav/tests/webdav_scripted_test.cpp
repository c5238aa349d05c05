// The WebDAV provider against a scripted server: the status answers, header
// forms and faults that real servers cannot be made to show on demand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "core/errors.h"
#include "providers/http/tests/support/scripted_http_server.h"
#include "providers/webdav/webdav_provider.h"

namespace tw::providers {
namespace {

using tw::testing::RecordedRequest;
using tw::testing::ScriptedHttpServer;
using tw::testing::ScriptedResponse;

constexpr int64_t kSunday1994 = 784111777000;

struct Prop {
  std::string href;
  bool collection = false;
  std::optional<std::string> length{};
  std::optional<std::string> modified{};
  std::optional<std::string> etag{};
};

std::string multistatus(const std::vector<Prop>& props) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
  for (const auto& p : props) {
    xml += "<D:response><D:href>" + p.href + "</D:href><D:propstat><D:prop>";
    xml += p.collection ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>";
    if (p.length) xml += "<D:getcontentlength>" + *p.length + "</D:getcontentlength>";
    if (p.modified) xml += "<D:getlastmodified>" + *p.modified + "</D:getlastmodified>";
    if (p.etag) xml += "<D:getetag>" + *p.etag + "</D:getetag>";
    xml += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
  }
  return xml + "</D:multistatus>";
}

ScriptedResponse status(int code) { return ScriptedResponse{code, "", {}, "", {}}; }
ScriptedResponse dav(const std::vector<Prop>& props, std::string contentType = "application/xml; charset=\"utf-8\"") {
  return ScriptedResponse{207, "", {{"Content-Type", contentType}}, multistatus(props), {}};
}

// Answers "METHOD path" from a table; each entry is a sequence whose last
// answer repeats. Unknown requests get 599 so that a test notices them.
class Script {
 public:
  void on(const std::string& method, const std::string& path, std::vector<ScriptedResponse> answers) {
    table_[method + " " + path] = {std::move(answers), 0};
  }
  ScriptedHttpServer::Handler handler() {
    return [this](const RecordedRequest& r) {
      auto it = table_.find(r.method + " " + r.path());
      if (it == table_.end()) return status(599);
      auto& [answers, next] = it->second;
      const auto& answer = answers[std::min(next, answers.size() - 1)];
      ++next;
      return answer;
    };
  }

 private:
  std::map<std::string, std::pair<std::vector<ScriptedResponse>, std::size_t>> table_;
};

class WebDavScripted : public ::testing::Test {
 protected:
  WebDavScripted() : server_(script_.handler()) {
    dir_ = std::filesystem::temp_directory_path() /
           ("tw-webdav-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  ~WebDavScripted() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<WebDavProvider> provider(const std::string& basePath = "/dav/files/u/",
                                           const std::string& prefix = "Photos") {
    return std::make_unique<WebDavProvider>(
        WebDavConfig::make(server_.baseUrl() + basePath, "alice", "pw:é", prefix));
  }

  std::unique_ptr<engine::HashingFileSource> source(const std::string& relPath, const std::string& content) {
    auto file = dir_ / std::to_string(counter_++);
    std::ofstream(file, std::ios::binary) << content;
    return engine::HashingFileSource::forFile(file, relPath);
  }

  std::vector<RecordedRequest> requests(const std::string& method = "") {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests())
      if (method.empty() || r.method == method) out.push_back(r);
    return out;
  }

  static std::vector<engine::RemoteEntry> listAll(WebDavProvider& p) {
    std::vector<engine::RemoteEntry> entries;
    p.list([&](engine::RemoteEntry e) { entries.push_back(std::move(e)); }, {});
    return entries;
  }

  template <class F>
  static std::string errorOf(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no error>";
  }

  Script script_;
  ScriptedHttpServer server_;
  std::filesystem::path dir_;
  int counter_ = 0;
};

const std::string kRoot = "/dav/files/u/Photos";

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
  for (const auto& r : all) EXPECT_EQ(r.header("authorization"), auth) << r.method;
  EXPECT_EQ(all[0].method, "PROPFIND");
  EXPECT_EQ(all[0].target, kRoot + "/");  // a collection's URI ends in "/"
  EXPECT_EQ(all[0].header("depth"), "1");
  EXPECT_EQ(all[0].header("content-type"), "application/xml; charset=utf-8");
  EXPECT_EQ(all[0].body, kPropfindBody);
  EXPECT_EQ(all[0].body.size(), 165u);
  EXPECT_EQ(all[1].method, "MKCOL");
  EXPECT_EQ(all[1].target, kRoot + "/a%20b/");
  EXPECT_TRUE(all[1].body.empty());
  EXPECT_EQ(all[1].header("content-length").value_or("0"), "0");
  EXPECT_EQ(all[2].target, kRoot + "/a%20b/c.txt");
  EXPECT_EQ(all[2].header("content-type"), "application/octet-stream");
  EXPECT_EQ(all[2].header("content-length"), "5");
  EXPECT_EQ(all[2].header("transfer-encoding"), std::nullopt);
  EXPECT_EQ(all[2].body, "hello");
  EXPECT_EQ(src->md5(), "5d41402abc4b2a76b9719d911017c592");
}

TEST_F(WebDavScripted, UriForBuildsEncodedPathsWithATrailingSlashOnlyForCollections) {
  auto p = provider("/dav/files/u/", " /Photos//2024/ ");
  const std::string base = server_.baseUrl();
  EXPECT_EQ(p->uriFor(""), base + "/dav/files/u/Photos/2024");
  EXPECT_EQ(p->uriFor("", false), base + "/dav/files/u");
  EXPECT_EQ(p->uriFor("", true, true), base + "/dav/files/u/Photos/2024/");
  EXPECT_EQ(p->uriFor("a b", true, true), base + "/dav/files/u/Photos/2024/a%20b/");
  EXPECT_EQ(p->uriFor("a b/100%/é.txt"), base + "/dav/files/u/Photos/2024/a%20b/100%25/%C3%A9.txt");
  auto root = provider("", "");
  EXPECT_EQ(root->uriFor(""), base + "/");
  EXPECT_EQ(root->uriFor("", true, true), base + "/");
  EXPECT_EQ(root->uriFor("x"), base + "/x");
  // The base URL's own escapes are decoded once and encoded again.
  auto escaped = provider("/d%20a/", "p q");
  EXPECT_EQ(escaped->uriFor("r"), base + "/d%20a/p%20q/r");
}

TEST_F(WebDavScripted, ListsBreadthFirstAndMapsHrefs) {
  script_.on("PROPFIND", kRoot + "/",
             {dav({{kRoot + "/", true},
                   {kRoot + "/a%20b/", true},
                   {kRoot + "/weak.txt", false, "3", std::nullopt, "W/\"x1\""},
                   {kRoot + "/dated.txt", false, "12", "Sun, 06 Nov 1994 08:49:37 GMT", ""},
                   {kRoot + "/bare.txt"},
                   {server_.baseUrl() + kRoot + "/full%25url.txt", false, "1", std::nullopt, "\"f\""},
                   {"/dav/files/other/x", false, "9"},
                   {"/dav/files/u/PhotosX/y"},
                   {kRoot + "/.tarnwicker/", true},
                   {kRoot + "/.tarnwicker-old.txt", false, "2", std::nullopt, "\"o\""},
                   {kRoot + "/z", true}})});
  script_.on("PROPFIND", kRoot + "/a%20b/",
             {dav({{kRoot + "/a%20b/", true},
                   {kRoot + "/a%20b/c%20d.txt", false, "7", "1994-11-06T08:49:37Z", "\"cd\""},
                   {kRoot + "/a%20b/junk-date", false, "1", "no date at all", "\"j\""},
                   {kRoot + "/a%20b/deeper/", true}})});
  script_.on("PROPFIND", kRoot + "/.tarnwicker/",
             {dav({{kRoot + "/.tarnwicker/", true},
                   {kRoot + "/.tarnwicker/format", false, "2"},
                   {kRoot + "/.tarnwicker/notes.txt", false, "2"}})});
  script_.on("PROPFIND", kRoot + "/z/", {status(404)});  // vanished during the walk
  script_.on("PROPFIND", kRoot + "/a%20b/deeper/", {dav({{kRoot + "/a%20b/deeper/"}})});
  auto p = provider();
  auto entries = listAll(*p);
  const std::vector<engine::RemoteEntry> expected = {
      {"weak.txt", 3, std::nullopt, std::nullopt, "x1"},
      {"dated.txt", 12, kSunday1994, std::nullopt, "12:784111777000"},
      {"bare.txt", 0, std::nullopt, std::nullopt, "0:0"},
      {"full%url.txt", 1, std::nullopt, std::nullopt, "f"},
      {".tarnwicker-old.txt", 2, std::nullopt, std::nullopt, "o"},
      {"a b/c d.txt", 7, kSunday1994, std::nullopt, "cd"},
      {"a b/junk-date", 1, std::nullopt, std::nullopt, "j"},
  };
  EXPECT_EQ(entries, expected);
  std::vector<std::string> order;
  for (auto& r : requests("PROPFIND")) order.push_back(r.target);
  EXPECT_EQ(order, (std::vector<std::string>{kRoot + "/", kRoot + "/a%20b/", kRoot + "/.tarnwicker/", kRoot + "/z/",
                                             kRoot + "/a%20b/deeper/"}));
  // Listed folders are known: an upload below them sends no MKCOL.
  script_.on("PUT", kRoot + "/a%20b/deeper/n.txt", {ScriptedResponse{201, "", {{"ETag", "\"n\""}}, "", {}}});
  auto src = source("a b/deeper/n.txt", "n");
  p->upload(*src, {});
  EXPECT_TRUE(requests("MKCOL").empty());
}

TEST_F(WebDavScripted, ListingStatuses) {
  struct Case {
    int rootStatus;
    int subStatus;
    std::string error;  // empty: lists
  };
  const Case cases[] = {
      {404, 0, ""},
      {500, 0, "WebDAV PROPFIND failed with 500 for <root>"},
      {401, 0, "WebDAV PROPFIND failed with 401 for <root>"},
      {200, 0, "WebDAV PROPFIND failed with 200 for <root>"},
      {207, 404, ""},
      {207, 500, "WebDAV PROPFIND failed with 500 for 2024"},
      {207, 403, "WebDAV PROPFIND failed with 403 for 2024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rootStatus) + "/" + std::to_string(c.subStatus));
    script_.on("PROPFIND", kRoot + "/",
               {c.rootStatus == 207 ? dav({{kRoot, true}, {kRoot + "/2024/", true}, {kRoot + "/f", false, "1"}})
                                    : status(c.rootStatus)});
    script_.on("PROPFIND", kRoot + "/2024/", {status(c.subStatus)});
    auto p = provider();
    std::vector<engine::RemoteEntry> entries;
    std::string error = errorOf([&] { entries = listAll(*p); });
    if (c.error.empty()) {
      EXPECT_EQ(error, "<no error>");
      EXPECT_EQ(entries.size(), c.rootStatus == 207 ? 1u : 0u);
    } else {
      EXPECT_EQ(error, c.error);
      if (c.subStatus) {
        try {
          listAll(*p);
        } catch (const WebDavException& e) {
          EXPECT_EQ(e.method(), "PROPFIND");
          EXPECT_EQ(e.statusCode(), c.subStatus);
          EXPECT_EQ(e.path(), "2024");
        }
      }
    }
  }
}

TEST_F(WebDavScripted, UnsafeDecodedNamesFailTheListing) {
  for (const char* name : {"a%2Fb", "a%5Cb", "a%00b"}) {
    script_.on("PROPFIND", kRoot + "/", {dav({{kRoot, true}, {kRoot + "/" + name, false, "1"}})});
    auto p = provider();
    EXPECT_THROW(listAll(*p), StateError) << name;  // texts: NulInANameStopsTheListing
  }
  // The same bytes in a foreign href are ignored, not refused.
  script_.on("PROPFIND", kRoot + "/", {dav({{kRoot, true}, {"/elsewhere/a%2Fb", false, "1"}})});
  EXPECT_TRUE(listAll(*provider()).empty());
}

TEST_F(WebDavScripted, BodyCharsets) {
  const std::string utf8Name = "caf\xC3\xA9.txt";
  struct Case {
    std::string href;  // raw text in the body
    std::string contentType;
    bool latin1Body;
    std::string relPath;  // empty: the listing fails
  };
  const Case cases[] = {
      {"caf\xE9.txt", "text/xml; charset=ISO-8859-1", true, utf8Name},
      {"caf\xE9.txt", "text/xml; charset=\"latin1\"", true, utf8Name},
      {"caf%C3%A9.txt", "text/xml; charset=ISO-8859-1", true, utf8Name},
      {utf8Name, "text/xml; charset=utf-8", false, utf8Name},
      {utf8Name, "text/xml", false, utf8Name},  // no charset: the declaration says UTF-8
      {"caf\xE9.txt", "text/xml", true, ""},    // ... so Latin-1 bytes are refused
      {utf8Name, "text/xml; charset=us-ascii", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType + " " + c.relPath);
    auto body = dav({{kRoot, true}, {kRoot + "/" + c.href, false, "1", std::nullopt, "\"e\""}}, c.contentType);
    if (c.latin1Body) {
      const std::string from = "encoding=\"utf-8\"";
      body.body.replace(body.body.find(from), from.size(), "encoding=\"ISO-8859-1\"");
      if (c.contentType == "text/xml") body.body.erase(0, body.body.find("?>") + 2);  // no declaration
    }
    script_.on("PROPFIND", kRoot + "/", {body});
    auto p = provider();
    if (c.relPath.empty()) {
      EXPECT_THROW(listAll(*p), FormatError);
    } else {
      auto entries = listAll(*p);
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].relPath, c.relPath);
    }
  }
}

TEST_F(WebDavScripted, MalformedMultistatusFailsTheListing) {
  script_.on("PROPFIND", kRoot + "/",
             {ScriptedResponse{207, "", {{"Content-Type", "text/xml"}}, "<multistatus><r>", {}}});
  EXPECT_THROW(listAll(*provider()), FormatError);
}

TEST_F(WebDavScripted, MkcolStatuses) {
  struct Case {
    int status;
    std::optional<Prop> standing;  // what a PROPFIND finds after a refusal
    std::string error;
    std::size_t propfinds;
  };
  const Case cases[] = {
      {201, std::nullopt, "", 0},
      {200, std::nullopt, "", 0},
      {405, Prop{kRoot + "/a/", true}, "", 1},  // exists
      {403, Prop{kRoot + "/a/", true}, "", 1},  // refused, but there: Apache's racing MKCOLs
      {409, std::nullopt, "WebDAV MKCOL failed with 409 for a", 1},
      {403, std::nullopt, "WebDAV MKCOL failed with 403 for a", 1},
      {301, std::nullopt, "WebDAV MKCOL failed with 301 for a", 1},
      {405, std::nullopt, "WebDAV MKCOL failed with 405 for a", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_.clearRequests();
    script_.on("MKCOL", kRoot + "/a/", {status(c.status)});
    script_.on("PROPFIND", kRoot + "/a", {c.standing ? dav({*c.standing}) : status(404)});
    script_.on("MKCOL", kRoot + "/a/b/", {status(201)});
    script_.on("PUT", kRoot + "/a/b/c.txt", {ScriptedResponse{201, "", {{"ETag", "\"1\""}}, "", {}}});
    script_.on("PROPFIND", kRoot + "/", {dav({{kRoot + "/", true}})});
    auto p = provider();
    listAll(*p);  // the remote folder exists: a 409 is not about it
    server_.clearRequests();
    auto src = source("a/b/c.txt", "x");
    EXPECT_EQ(errorOf([&] { p->upload(*src, {}); }), c.error.empty() ? "<no error>" : c.error);
    EXPECT_EQ(requests("PROPFIND").size(), c.propfinds);
    if (c.error.empty()) {
      EXPECT_EQ(requests("MKCOL").size(), 2u);
      // Known now: the next upload below them makes nothing.
      p->upload(*src, {});
      EXPECT_EQ(requests("MKCOL").size(), 2u);
    } else {
      EXPECT_TRUE(requests("PUT").empty());
      // A failed MKCOL is not recorded: the next upload asks again.
      EXPECT_THROW(p->upload(*src, {}), WebDavException);
      EXPECT_EQ(requests("MKCOL").size(), 2u);
    }
  }
}

TEST_F(WebDavScripted, PutWithoutEtagAsksOnePropfind) {
  script_.on("PUT", kRoot + "/f.txt", {status(201)});
  script_.on("PROPFIND", kRoot + "/f.txt",
             {dav({{kRoot + "/f.txt", false, "4", "Sun, 06 Nov 1994 08:49:37 GMT", "\"abc\""}})});
  auto p = provider();
  auto src = source("f.txt", "data");
  EXPECT_EQ(p->upload(*src, {}), (engine::RemoteEntry{"f.txt", 4, kSunday1994, std::nullopt, "abc"}));
  auto propfinds = requests("PROPFIND");
  ASSERT_EQ(propfinds.size(), 1u);
  EXPECT_EQ(propfinds[0].header("depth"), "0");

  // No length in the answer: the source's length; no tag: size and time.
  script_.on("PROPFIND", kRoot + "/f.txt", {dav({{kRoot + "/f.txt", false, std::nullopt, std::nullopt, ""}})});
  EXPECT_EQ(p->upload(*src, {}), (engine::RemoteEntry{"f.txt", 4, std::nullopt, std::nullopt, "0:0"}));

  script_.on("PROPFIND", kRoot + "/f.txt", {dav({})});
  EXPECT_THROW(p->upload(*src, {}), StateError);
  script_.on("PROPFIND", kRoot + "/f.txt", {status(404)});
  EXPECT_EQ(errorOf([&] { p->upload(*src, {}); }), "WebDAV PROPFIND failed with 404 for f.txt");
  // An empty ETag header counts as none.
  script_.on("PUT", kRoot + "/f.txt", {ScriptedResponse{204, "", {{"ETag", "\"\""}}, "", {}}});
  EXPECT_THROW(p->upload(*src, {}), WebDavException);
}

TEST_F(WebDavScripted, PutStatuses) {
  struct Case {
    int status;
    bool transient;
  };
  for (const Case& c : {Case{500, true}, Case{503, true}, Case{507, true}, Case{423, true}, Case{429, true},
                        Case{408, true}, Case{403, false}, Case{409, false}, Case{412, false}}) {
    script_.on("PUT", kRoot + "/f.txt", {status(c.status)});
    auto p = provider();
    auto src = source("f.txt", "d");
    try {
      p->upload(*src, {});
      ADD_FAILURE() << c.status;
    } catch (const WebDavException& e) {
      EXPECT_EQ(std::string(e.what()), "WebDAV PUT failed with " + std::to_string(c.status) + " for f.txt");
      EXPECT_EQ(p->isTransientError(std::current_exception()), c.transient) << c.status;
    }
  }
}

TEST_F(WebDavScripted, DeleteStatuses) {
  struct Case {
    int status;
    std::string error;
    bool transient;
  };
  for (const Case& c : {Case{204, "", false}, Case{200, "", false}, Case{404, "", false},
                        Case{423, "WebDAV DELETE failed with 423 for d/x y", true},
                        Case{403, "WebDAV DELETE failed with 403 for d/x y", false}}) {
    script_.on("DELETE", kRoot + "/d/x%20y", {status(c.status)});
    auto p = provider();
    std::exception_ptr error;
    try {
      p->remove("d/x y", {});
    } catch (...) {
      error = std::current_exception();
    }
    EXPECT_EQ(error ? errorText(error) : "", c.error);
    if (error) {
      EXPECT_EQ(p->isTransientError(error), c.transient);
    }
  }
}

TEST_F(WebDavScripted, DownloadStatusesAndNoResend) {
  const std::string content(300000, 'g');
  struct Case {
    ScriptedResponse answer;
    std::string error;
  };
  const Case cases[] = {
      {ScriptedResponse{200, "", {}, content, {}}, ""},
      {ScriptedResponse{206, "", {}, "part", {}}, "WebDAV GET failed with 206 for g.bin"},
      {ScriptedResponse{304, "", {}, "", {}}, "WebDAV GET failed with 304 for g.bin"},
      {ScriptedResponse{404, "", {}, "gone", {}}, "WebDAV GET failed with 404 for g.bin"},
      {ScriptedResponse{500, "", {}, "", {}}, "WebDAV GET failed with 500 for g.bin"},
  };
  for (const auto& c : cases) {
    server_.clearRequests();
    script_.on("GET", kRoot + "/g.bin", {c.answer});
    auto p = provider();
    std::string received;
    EXPECT_EQ(errorOf([&] { p->openDownload("g.bin", [&](std::string_view b) { received.append(b); }, {}); }),
              c.error.empty() ? "<no error>" : c.error);
    EXPECT_EQ(received, c.error.empty() ? content : "");
    EXPECT_EQ(requests("GET").size(), 1u);
  }
  // A broken GET is not sent again.
  server_.clearRequests();
  script_.on("GET", kRoot + "/g.bin", {ScriptedResponse{.resetAfterBodyBytes = 0}});
  auto p = provider();
  EXPECT_THROW(p->openDownload("g.bin", [](std::string_view) {}, {}), SocketError);
  EXPECT_EQ(requests("GET").size(), 1u);
}

TEST_F(WebDavScripted, ResetDuringPutResendsOnceReadingTheFileAgain) {
  std::string content(2 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  script_.on("PUT", kRoot + "/big.bin",
             {ScriptedResponse{.resetAfterBodyBytes = 64 * 1024},
              ScriptedResponse{201, "", {{"ETag", "\"big\""}}, "", {}}});
  auto p = provider();
  auto src = source("big.bin", content);
  EXPECT_EQ(p->upload(*src, {}).ref, "big");
  auto puts = requests("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_LT(puts[0].body.size(), content.size());
  EXPECT_EQ(puts[1].body, content);  // the second body is the whole file from its start
  EXPECT_TRUE(src->md5().has_value());

  // A second reset goes to the caller, as a transient socket error.
  server_.clearRequests();
  script_.on("PUT", kRoot + "/big.bin", {ScriptedResponse{.resetAfterBodyBytes = 1000}});
  std::exception_ptr error;
  try {
    p->upload(*src, {});
  } catch (const SocketError&) {
    error = std::current_exception();
  }
  ASSERT_TRUE(error);
  EXPECT_TRUE(errorText(error).starts_with("SocketException: ")) << errorText(error);
  EXPECT_TRUE(p->isTransientError(error));
  EXPECT_EQ(requests("PUT").size(), 2u);
}

TEST_F(WebDavScripted, UnreadableSourceFailsTheUpload) {
  script_.on("PUT", kRoot + "/gone.txt", {status(201)});
  auto p = provider();
  auto src = source("gone.txt", "abc");
  std::filesystem::remove(src->file());
  try {
    p->upload(*src, {});
    FAIL() << "no error";
  } catch (const FileSystemError& e) {
    EXPECT_FALSE(p->isTransientError(std::current_exception()));
  }
}

TEST_F(WebDavScripted, LayoutMarker) {
  script_.on("MKCOL", kRoot + "/.tarnwicker/", {status(201), status(405)});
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

  script_.on("PUT", kRoot + "/.tarnwicker/format", {status(507)});
  EXPECT_EQ(errorOf([&] { again->ensureLayoutVersion(1, {}); }), "WebDAV PUT failed with 507 for format marker");
  // Refused although the remote folder exists (made once, as it is missing).
  script_.on("MKCOL", kRoot + "/.tarnwicker/", {status(409)});
  script_.on("PROPFIND", kRoot + "/.tarnwicker", {status(404)});
  script_.on("MKCOL", "/dav/files/u/Photos/", {status(405)});
  script_.on("PROPFIND", "/dav/files/u/Photos", {dav({{"/dav/files/u/Photos/", true}})});
  EXPECT_EQ(errorOf([&] { provider()->ensureLayoutVersion(1, {}); }),
            "WebDAV MKCOL failed with 409 for .tarnwicker");
}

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
  script_.on("PROPFIND", "/dav/files/u/", {ScriptedResponse{.resetAfterBodyBytes = 10}});
  EXPECT_THROW(provider("/dav/files/u", "")->testConnection(), SocketError);
}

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
  script_.on("DELETE", kRoot + "/x", {status(204)});
  auto p = provider();
  p->remove("x", {});
  p->close();
  EXPECT_THROW(p->remove("x", {}), RequestError);
  EXPECT_EQ(requests("DELETE").size(), 1u);
}

// A listing answer whose body is given whole.
ScriptedResponse rawDav(std::string body) {
  return ScriptedResponse{207, "", {{"Content-Type", "application/xml; charset=utf-8"}}, std::move(body), {}};
}
ScriptedResponse etagged(const std::string& etag) {
  return ScriptedResponse{201, "", {{"ETag", etag}}, "", {}};
}

TEST_F(WebDavScripted, HrefsKeepQuestionMarksAndHashesInTheirNames) {
  script_.on("PROPFIND", kRoot + "/",
             {dav({{kRoot + "/", true},
                   {kRoot + "/q?mark.txt", false, "1"},
                   {kRoot + "/hash#tag.txt", false, "2"},
                   {server_.baseUrl() + kRoot + "/x?y=1#z.txt", false, "3"},
                   {kRoot + "/f#1?/", true}})});
  script_.on("PROPFIND", kRoot + "/f%231%3F/",
             {dav({{kRoot + "/f#1?/", true}, {kRoot + "/f#1?/in#side", false, "4"}})});
  std::vector<std::string> names;
  for (const auto& e : listAll(*provider())) names.push_back(e.relPath);
  EXPECT_EQ(names, (std::vector<std::string>{"q?mark.txt", "hash#tag.txt", "x?y=1#z.txt", "f#1?/in#side"}));
}

TEST_F(WebDavScripted, UploadStoredUnderAnotherNameFailsThatFile) {
  struct Case {
    std::string relPath;
    ScriptedResponse put;
    std::optional<std::string> describedHref;  // none: no PROPFIND may follow
    std::string error;                         // empty: the upload passes
  };
  const Case cases[] = {
      // No tag on the PUT: the PROPFIND that fetches one must describe the path.
      {"a#b.txt", status(201), kRoot + "/a", "Bad state: The WebDAV server stored a#b.txt under another name: a"},
      {"d/x?y.txt", status(201), kRoot + "/d/x",
       "Bad state: The WebDAV server stored d/x?y.txt under another name: d/x"},
      {"c#d.txt", status(201), "/elsewhere/c",
       "Bad state: The WebDAV server stored c#d.txt under another name: /elsewhere/c"},
      {"e#f.txt", status(201), kRoot + "/e%23f.txt", ""},
      // A tag on the PUT: a name that URIs carry escaped or reserved is checked.
      {"g;h.txt", etagged("\"t\""), kRoot + "/g", "Bad state: The WebDAV server stored g;h.txt under another name: g"},
      {"caf\xC3\xA9.txt", etagged("\"t\""), kRoot + "/cafe\xCC\x81.txt",
       "Bad state: The WebDAV server stored caf\xC3\xA9.txt under another name: cafe\xCC\x81.txt"},
      {"i+j.txt", etagged("\"t\""), kRoot + "/i%2Bj.txt", ""},
      // ... a name of letters, digits, blanks and "-._~" only is not.
      {"plain name-1_2.txt", etagged("\"t\""), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relPath);
    server_.clearRequests();
    const std::string uri = provider()->uriFor(c.relPath).substr(server_.baseUrl().size());
    script_.on("MKCOL", kRoot + "/d/", {status(201)});
    script_.on("PUT", uri, {c.put});
    script_.on("PROPFIND", uri, {c.describedHref ? dav({{*c.describedHref, false, "1"}}) : status(599)});
    auto p = provider();
    auto src = source(c.relPath, "x");
    EXPECT_EQ(errorOf([&] { p->upload(*src, {}); }), c.error.empty() ? "<no error>" : c.error);
    EXPECT_EQ(requests("PROPFIND").size(), c.describedHref ? 1u : 0u);
  }
}

TEST_F(WebDavScripted, DeeplyNestedAnswerIsAFormatFailure) {
  std::string deep;
  for (int i = 0; i < 1000000; ++i) deep += "<D:x>";
  deep += kRoot + "/f";
  for (int i = 0; i < 1000000; ++i) deep += "</D:x>";
  script_.on("PROPFIND", kRoot + "/",
             {rawDav("<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + deep +
                     "</D:href></D:response></D:multistatus>")});
  try {
    listAll(*provider());
    FAIL() << "listed";
  } catch (const FormatError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("FormatException: Invalid XML in the server's answer")) << e.what();
  }
  // Ordinary depth, with properties of servers' own, still lists.
  script_.on("PROPFIND", kRoot + "/",
             {rawDav("<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + kRoot +
                     "/f</D:href><D:propstat><D:prop><x:own xmlns:x=\"urn:x\"><x:a><x:b><x:c>v</x:c></x:b></x:a>"
                     "</x:own></D:prop></D:propstat></D:response></D:multistatus>")});
  EXPECT_EQ(listAll(*provider()).size(), 1u);
}

TEST_F(WebDavScripted, UnreadableSizesAndDatesAreLeftOutOfTheirEntry) {
  const std::string year30 = "123456789012345678901234567890";
  script_.on("PROPFIND", kRoot + "/",
             {dav({{kRoot + "/", true},
                   {kRoot + "/negative", false, "-5", std::nullopt, "\"a\""},
                   {kRoot + "/huge", false, "99999999999999999999", std::nullopt, "\"b\""},
                   {kRoot + "/max", false, "9223372036854775807", std::nullopt, "\"c\""},
                   {kRoot + "/iso-year", false, "1", year30 + "-11-06T08:49:37Z", "\"d\""},
                   {kRoot + "/basic-year", false, "1", year30 + "1106T084937Z", "\"e\""},
                   {kRoot + "/big-year", false, "1", "+999999-12-31T23:59:59Z", "\"f\""},
                   {kRoot + "/no-tag", false, "-1", year30 + "1106"}})});
  const std::vector<engine::RemoteEntry> expected = {
      {"negative", 0, std::nullopt, std::nullopt, "a"},    {"huge", 0, std::nullopt, std::nullopt, "b"},
      {"max", INT64_MAX, std::nullopt, std::nullopt, "c"}, {"iso-year", 1, std::nullopt, std::nullopt, "d"},
      {"basic-year", 1, std::nullopt, std::nullopt, "e"},  {"big-year", 1, 31494784780799000, std::nullopt, "f"},
      {"no-tag", 0, std::nullopt, std::nullopt, "0:0"},
  };
  EXPECT_EQ(listAll(*provider()), expected);
}

TEST_F(WebDavScripted, NulInANameStopsTheListing) {
  const std::string shown = "Bad state: Remote listing contains unsafe paths, refusing to sync: ";
  struct Case {
    std::string href;
    std::string error;
  };
  const Case cases[] = {
      {kRoot + "/a&#0;b.txt", shown + "a\\0b.txt"},
      {kRoot + "/d&#x00;/e", shown + "d\\0/e"},
      {kRoot + "/raw" + std::string(1, '\0') + "nul", shown + "raw\\0nul"},
      {kRoot + "/a%00b", shown + "a\\0b"},
      {kRoot + "/a%2Fb", shown + "a%2Fb"},
      {kRoot + "/a%5Cb", shown + "a\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    script_.on("PROPFIND", kRoot + "/", {dav({{kRoot + "/", true}, {c.href, false, "1"}})});
    EXPECT_EQ(errorOf([&] { listAll(*provider()); }), c.error);
  }
}

TEST_F(WebDavScripted, StalledServerIsATransientTimeout) {
  // Uploads and downloads that stall end the same way (HttpClient's test).
  using namespace std::chrono_literals;
  script_.on("PROPFIND", kRoot + "/", {ScriptedResponse{.stall = true}});
  WebDavProvider p(WebDavConfig::make(server_.baseUrl() + "/dav/files/u/", "alice", "pw", "Photos"),
                   HttpClientOptions{.stallTimeout = 1s});
  try {
    listAll(p);
    FAIL() << "listed";
  } catch (const TimeoutError&) {
    EXPECT_TRUE(p.isTransientError(std::current_exception()));
  }
  // A time-out is not resent by the provider: the engine's retry decides.
  EXPECT_EQ(requests("PROPFIND").size(), 1u);
}

TEST_F(WebDavScripted, MissingRemoteFolderIsMadeTopDownBeforeTheMarker) {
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
  script_.on("MKCOL", root + "/.tarnwicker/", {status(201)});
  p->ensureLayoutVersion(1, {});
  EXPECT_EQ(requests().size(), 1u);

  // The remote folder cannot be made: its own failure is told.
  script_.on("MKCOL", root + "/.tarnwicker/", {status(409)});
  script_.on("MKCOL", "/dav/files/u/Photos/", {status(403)});
  script_.on("PROPFIND", "/dav/files/u/Photos", {status(404)});
  EXPECT_EQ(errorOf([&] { provider("/dav/files/u/", "Photos/2024")->ensureLayoutVersion(1, {}); }),
            "WebDAV MKCOL failed with 403 for <root>");
}

TEST_F(WebDavScripted, EmptyFolderWhereAFileMustGoIsRemovedOneWithFilesIsTold) {
  const std::vector<Prop> emptyTree = {{kRoot + "/a/", true}, {kRoot + "/a/sub/", true}};
  script_.on("PUT", kRoot + "/a", {status(409), etagged("\"new\"")});
  script_.on("PROPFIND", kRoot + "/a", {dav({{kRoot + "/a/", true}})});
  script_.on("PROPFIND", kRoot + "/a/", {dav(emptyTree)});
  script_.on("PROPFIND", kRoot + "/a/sub/", {dav({{kRoot + "/a/sub/", true}})});
  script_.on("DELETE", kRoot + "/a/", {status(204)});
  auto p = provider();
  auto src = source("a", "file now");
  EXPECT_EQ(p->upload(*src, {}).ref, "new");
  ASSERT_EQ(requests("DELETE").size(), 1u);
  auto puts = requests("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[1].body, "file now");

  // A file somewhere below: nothing is removed, the upload fails.
  server_.clearRequests();
  script_.on("PUT", kRoot + "/a", {status(409)});
  script_.on("PROPFIND", kRoot + "/a/sub/",
             {dav({{kRoot + "/a/sub/", true}, {kRoot + "/a/sub/kept.txt", false, "1"}})});
  EXPECT_EQ(errorOf([&] { p->upload(*src, {}); }),
            "Bad state: A folder that still holds files stands at a, where a file must go");
  EXPECT_TRUE(requests("DELETE").empty());

  // A PUT refused for another reason keeps its own failure.
  script_.on("PUT", kRoot + "/a", {status(403)});
  script_.on("PROPFIND", kRoot + "/a", {dav({{kRoot + "/a", false, "3"}})});
  EXPECT_EQ(errorOf([&] { p->upload(*src, {}); }), "WebDAV PUT failed with 403 for a");
}

TEST_F(WebDavScripted, FileWhereAFolderMustGoIsTold) {
  // Answers of nginx and rclone (405), and of Apache (404), to MKCOL over a file.
  for (int answer : {405, 404, 409}) {
    SCOPED_TRACE(answer);
    server_.clearRequests();
    script_.on("MKCOL", kRoot + "/a/", {status(answer)});
    script_.on("PROPFIND", kRoot + "/a", {dav({{kRoot + "/a", false, "5"}})});
    auto p = provider();
    auto src = source("a/b/c.txt", "x");
    EXPECT_EQ(errorOf([&] { p->upload(*src, {}); }), "Bad state: A file stands at a, where a folder must go");
    EXPECT_TRUE(requests("PUT").empty());
  }
}

}  // namespace
}  // namespace tw::providers

namespace tw::providers {
namespace {

// The batch of a run: uploads answered without an ETag wait, and their
// revisions come from one PROPFIND of depth 1 per folder.
class WebDavBatch : public WebDavScripted {
 protected:
  static constexpr const char* kDate = "Sun, 06 Nov 1994 08:49:37 GMT";
  static constexpr const char* kTenSecondsLater = "Sun, 06 Nov 1994 08:49:47 GMT";

  static ScriptedResponse created(std::vector<tw::testing::ScriptedHeader> headers = {{"Date", kDate}}) {
    return ScriptedResponse{201, "", std::move(headers), "", {}};
  }
  engine::RemoteEntry upload(WebDavProvider& p, const std::string& relPath, const std::string& content) {
    auto src = source(relPath, content);
    return p.upload(*src, {});
  }
};

TEST_F(WebDavBatch, LearnsTheRevisionsOfEachFolderWithOneListing) {
  for (const char* path : {"/a/x.txt", "/a/y.txt", "/b/z.txt", "/r.txt"}) script_.on("PUT", kRoot + path, {created()});
  script_.on("MKCOL", kRoot + "/a/", {status(201)});
  script_.on("MKCOL", kRoot + "/b/", {status(201)});
  script_.on("PROPFIND", kRoot + "/a/",
             {dav({{kRoot + "/a/", true},
                   {kRoot + "/a/x.txt", false, "2", kDate, "\"ex\""},
                   {kRoot + "/a/y.txt", false, "3", kDate, std::nullopt},
                   {kRoot + "/a/other.txt", false, "9", kDate, "\"o\""}})});
  script_.on("PROPFIND", kRoot + "/b/",
             {dav({{kRoot + "/b/", true}, {kRoot + "/b/z.txt", false, "1", kDate, "\"ez\""}})});
  script_.on("PROPFIND", kRoot + "/",
             {dav({{kRoot + "/", true}, {kRoot + "/a/", true}, {kRoot + "/r.txt", false, "4", kDate, "\"er\""}})});
  auto p = provider();
  auto batch = p->beginBatch(4);
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(upload(*p, "a/x.txt", "xx"), (engine::RemoteEntry{"a/x.txt", 2, std::nullopt, std::nullopt, ""}));
  EXPECT_EQ(upload(*p, "a/y.txt", "yyy").ref, "");
  EXPECT_EQ(upload(*p, "b/z.txt", "z").ref, "");
  EXPECT_EQ(upload(*p, "r.txt", "rrrr").ref, "");
  EXPECT_TRUE(requests("PROPFIND").empty());

  // What a PROPFIND of the file itself would have given: its tag, else its
  // size and time.
  const auto refs = batch->revisionsOf({"a/x.txt", "b/z.txt", "r.txt", "a/y.txt"}, {});
  EXPECT_EQ(refs, (std::vector<std::optional<std::string>>{"ex", "ez", "er", "3:" + std::to_string(kSunday1994)}));
  auto propfinds = requests("PROPFIND");
  ASSERT_EQ(propfinds.size(), 3u);
  std::set<std::string> listed;
  for (const auto& r : propfinds) {
    EXPECT_EQ(r.header("depth"), "1");
    listed.insert(r.path());
  }
  EXPECT_EQ(listed, (std::set<std::string>{kRoot + "/", kRoot + "/a/", kRoot + "/b/"}));

  // Learned once: a second question about them has nothing to go on.
  EXPECT_EQ(batch->revisionsOf({"a/x.txt"}, {}), (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(WebDavBatch, NoRevisionForAFileThatChangedFailedOrIsNotListed) {
  struct Case {
    std::string name;
    ScriptedResponse put;
    ScriptedResponse listing;
    std::optional<std::string> ref;  // none: no revision learned
  };
  const std::string file = kRoot + "/d/f.txt";
  const auto folder = [&](std::vector<Prop> files) {
    files.insert(files.begin(), Prop{kRoot + "/d/", true});
    return dav(files);
  };
  const Case cases[] = {
      {"as stored", created(), folder({{file, false, "4", kDate, "\"t\""}}), "t"},
      {"no Date on the PUT", created({}), folder({{file, false, "4", kTenSecondsLater, "\"t\""}}), "t"},
      {"no time in the listing", created(), folder({{file, false, "4", std::nullopt, "\"t\""}}), "t"},
      {"another size: another writer's", created(), folder({{file, false, "5", kDate, "\"t\""}}), std::nullopt},
      {"changed after the PUT ended", created(), folder({{file, false, "4", kTenSecondsLater, "\"t\""}}), std::nullopt},
      {"gone from the folder", created(), folder({}), std::nullopt},
      {"a folder now", created(), folder({{file, true}}), std::nullopt},
      {"the folder is gone", created(), status(404), std::nullopt},
      {"the upload failed", status(507), folder({{file, false, "4", kDate, "\"t\""}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_.on("MKCOL", kRoot + "/d/", {status(201)});
    script_.on("PUT", file, {c.put});
    script_.on("PROPFIND", kRoot + "/d/", {c.listing});
    auto p = provider();
    auto batch = p->beginBatch(4);
    if (c.put.status == 201) {
      EXPECT_EQ(upload(*p, "d/f.txt", "data").ref, "");
    } else {
      EXPECT_THROW(upload(*p, "d/f.txt", "data"), WebDavException);
    }
    EXPECT_EQ(batch->revisionsOf({"d/f.txt"}, {}), (std::vector<std::optional<std::string>>{c.ref}));
  }

  // A listing the server refuses is an error of the batch.
  script_.on("PUT", file, {created()});
  script_.on("PROPFIND", kRoot + "/d/", {status(500)});
  auto p = provider();
  auto batch = p->beginBatch(4);
  upload(*p, "d/f.txt", "data");
  EXPECT_EQ(errorOf([&] { batch->revisionsOf({"d/f.txt"}, {}); }), "WebDAV PROPFIND failed with 500 for d");
}

TEST_F(WebDavBatch, TaggedAnswersCheckedNamesAndUploadsAfterTheBatchAreAsBefore) {
  auto p = provider();
  {
    auto batch = p->beginBatch(4);
    // A server that tags its PUT answers: the tag, and nothing asked.
    script_.on("PUT", kRoot + "/t.txt", {ScriptedResponse{201, "", {{"ETag", "\"tag-1\""}}, "", {}}});
    EXPECT_EQ(upload(*p, "t.txt", "t"), (engine::RemoteEntry{"t.txt", 1, std::nullopt, std::nullopt, "tag-1"}));
    // A name the server may store under another one is checked at once.
    script_.on("PUT", kRoot + "/a%23b.txt", {created()});
    script_.on("PROPFIND", kRoot + "/a%23b.txt", {dav({{kRoot + "/a%23b.txt", false, "1", kDate, "\"h\""}})});
    EXPECT_EQ(upload(*p, "a#b.txt", "h").ref, "h");
    auto propfinds = requests("PROPFIND");
    ASSERT_EQ(propfinds.size(), 1u);
    EXPECT_EQ(propfinds[0].header("depth"), "0");
  }
  // The batch is gone: each upload asks for its own revision again.
  server_.clearRequests();
  script_.on("PUT", kRoot + "/u.txt", {created()});
  script_.on("PROPFIND", kRoot + "/u.txt", {dav({{kRoot + "/u.txt", false, "1", kDate, "\"u\""}})});
  EXPECT_EQ(upload(*p, "u.txt", "u").ref, "u");
  EXPECT_EQ(requests("PROPFIND").size(), 1u);
}

}  // namespace
}  // namespace tw::providers

namespace tw::providers {
namespace {

class WebDavScriptedAnswers : public WebDavScripted {
 protected:
  // A folder answer of `files` files.
  static std::vector<Prop> folderOf(int files) {
    std::vector<Prop> props{{kRoot + "/", true}};
    for (int i = 0; i < files; ++i)
      props.push_back({kRoot + "/f" + std::to_string(i), false, std::to_string(i), std::nullopt,
                       "\"e" + std::to_string(i) + "\""});
    return props;
  }
  // The same answer broken off after `bytes` of its body: the head announces
  // the whole, then the connection closes.
  static ScriptedResponse cutAfter(ScriptedResponse whole, std::size_t bytes) {
    whole.headers.push_back({"Content-Length", std::to_string(whole.body.size())});
    whole.body.resize(bytes);
    return whole;
  }
};

TEST_F(WebDavScriptedAnswers, AnswerBrokenOffIsResentOnceAndListedOnce) {
  const auto whole = dav(folderOf(200));
  script_.on("PROPFIND", kRoot + "/", {cutAfter(whole, whole.body.size() / 2), whole});
  const auto entries = listAll(*provider());
  ASSERT_EQ(entries.size(), 200u);
  std::set<std::string> names;
  for (const auto& e : entries) names.insert(e.relPath);
  EXPECT_EQ(names.size(), 200u);
  EXPECT_EQ(entries[199], (engine::RemoteEntry{"f199", 199, std::nullopt, std::nullopt, "e199"}));
  EXPECT_EQ(requests("PROPFIND").size(), 2u);

  // Broken off twice: the listing fails, nothing of the folder handed on.
  server_.clearRequests();
  script_.on("PROPFIND", kRoot + "/", {cutAfter(whole, whole.body.size() / 2)});
  std::vector<engine::RemoteEntry> seen;
  auto p = provider();
  EXPECT_THROW(p->list([&](engine::RemoteEntry e) { seen.push_back(std::move(e)); }, {}), SocketError);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(requests("PROPFIND").size(), 2u);
}

TEST_F(WebDavScriptedAnswers, FaultLateInAnAnswerHandsNoneOfItsEntriesOn) {
  struct Case {
    std::string tail;  // after 100 well-formed responses
    std::string contentType;
  };
  const Case cases[] = {
      {"<D:response><D:href>x</D:hrefx></D:response></D:multistatus>", "application/xml; charset=utf-8"},
      {"<D:response><D:href>caf\xE9</D:href></D:response></D:multistatus>", "application/xml; charset=utf-8"},
      {"<D:response><D:href>caf\xC3\xA9</D:href></D:response></D:multistatus>", "text/xml; charset=us-ascii"},
      {"<D:response>", "application/xml; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    auto answer = dav(folderOf(100), c.contentType);
    answer.body.erase(answer.body.rfind("</D:multistatus>"));
    answer.body += c.tail;
    // In small pieces, so that the good part is read before the fault arrives.
    answer.dripBytes = 512;
    script_.on("PROPFIND", kRoot + "/", {answer});
    std::vector<engine::RemoteEntry> seen;
    auto p = provider();
    EXPECT_THROW(p->list([&](engine::RemoteEntry e) { seen.push_back(std::move(e)); }, {}), FormatError);
    EXPECT_TRUE(seen.empty());
  }
}

TEST_F(WebDavScriptedAnswers, AnswerInTinyPiecesListsAsWhole) {
  auto answer = dav(folderOf(50), "text/xml");  // no charset: the declaration decides, split too
  answer.dripBytes = 3;
  script_.on("PROPFIND", kRoot + "/", {answer});
  const auto entries = listAll(*provider());
  ASSERT_EQ(entries.size(), 50u);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(entries[static_cast<std::size_t>(i)],
              (engine::RemoteEntry{"f" + std::to_string(i), i, std::nullopt, std::nullopt, "e" + std::to_string(i)}));
}

}  // namespace
}  // namespace tw::providers
