// The WebDAV provider's guarded writes and its sweep of stale temporary
// files against a scripted server: answers real servers give only by
// accident (a name mapped onto another, an answer without a Date).
#include "providers/webdav/tests/webdav_scripted_fixture.h"

namespace tw::providers::testing_webdav {
namespace {

// A new file's guarded PUT is refused with 412. The PROPFIND that follows
// tells which: a file under another name is one the server maps this name
// onto, the very name is another writer's file.
TEST_F(WebDavScripted, RefusedNewFileTellsAMappedNameFromAnotherWritersFile) {
  struct Case {
    std::string relPath;
    std::string describedHref;
    std::string error;
  };
  const Case cases[] = {
      {"hash#tag.txt", kRoot + "/hash", "Bad state: The WebDAV server stored hash#tag.txt under another name: hash"},
      {"same.txt", kRoot + "/same.txt", RemoteChangedError().what()},
  };
  // The scratch name's second guarded PUT is refused: the guard holds here.
  script_.onTemporaryOf("PUT", kRoot + "/probe", {status(201), status(412)});
  script_.onTemporaryOf("DELETE", kRoot + "/probe", {status(204)});
  auto p = provider();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relPath);
    const std::string uri = p->uriFor(c.relPath).substr(server_.baseUrl().size());
    script_.on("PUT", uri, {status(412)});
    script_.on("PROPFIND", uri, {dav({{c.describedHref, false, "5", std::nullopt, "\"e\""}})});
    auto src = source(c.relPath, "mine");
    EXPECT_EQ(errorOf([&] { p->upload(*src, engine::WriteBase::nothing(), {}); }), c.error);
  }
}

// The listing met a temporary file of ours last written in 1994. It goes
// only when the server's answers carry a Date an hour or more later; with
// no Date the device's clock alone decides nothing.
TEST_F(WebDavScripted, StaleTemporariesGoOnlyByTheServersDate) {
  struct Case {
    const char* name;
    std::optional<std::string> date;
    bool removed;
  };
  const Case cases[] = {
      {"no Date", std::nullopt, false},
      {"Date 30 minutes later", "Sun, 06 Nov 1994 09:19:37 GMT", false},
      {"Date 2 hours later", "Sun, 06 Nov 1994 10:49:37 GMT", true},
  };
  const std::string temp = kRoot + "/a.txt.0123456789.tarnwicker-tmp";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    auto listing = dav({{kRoot + "/", true},
                        {temp, false, "3", "Sun, 06 Nov 1994 08:49:37 GMT"},
                        {kRoot + "/a.txt", false, "3", "Sun, 06 Nov 1994 08:49:37 GMT", "\"e\""}});
    if (c.date) listing.headers.push_back({"Date", *c.date});
    script_.on("PROPFIND", kRoot + "/", {listing});
    script_.on("DELETE", temp, {status(204)});
    auto p = provider();
    EXPECT_EQ(listAll(*p).size(), 1u);
    p->beginBatch(4);
    EXPECT_EQ(requests("DELETE").size(), c.removed ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tw::providers::testing_webdav
