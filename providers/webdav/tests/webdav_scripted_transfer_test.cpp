// The WebDAV provider's uploads, downloads, folders and deletes against a
// scripted server, and the batch that learns the revisions of untagged uploads.
#include <gtest/gtest.h>

#include <set>

#include "core/errors.h"
#include "providers/webdav/tests/webdav_scripted_fixture.h"

namespace tw::providers::testing_webdav {
namespace {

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
    } catch (const std::exception& e) {
      // Locked: in the user's words.
      EXPECT_EQ(std::string(e.what()), c.status == 423 ? std::string(RemoteLockedError().what())
                                                       : "WebDAV PUT failed with " + std::to_string(c.status) +
                                                             " for f.txt");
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
                        Case{423, RemoteLockedError().what(), true},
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

// The listed version's download: what the answer's head names is held to
// the listing before any byte is handed on.
TEST_F(WebDavScripted, DownloadOfTheListedVersion) {
  const std::string content(300000, 'g');
  const engine::RemoteEntry tagged{"g.bin", 300000, kSunday1994, std::nullopt, "300000-abc"};
  // As listed by a server that gives no ETag in its listings (nginx).
  const engine::RemoteEntry untagged{"g.bin", 300000, kSunday1994, std::nullopt, "300000:784111777000"};
  auto answer = [&](std::vector<tw::testing::ScriptedHeader> headers, std::string body) {
    return ScriptedResponse{200, "", std::move(headers), std::move(body), {}};
  };
  const std::string mismatch = "Bad state: the server sent a different or incomplete file";
  struct Case {
    std::string name;
    engine::RemoteEntry listed;
    ScriptedResponse answer;
    std::string error;
  };
  const Case cases[] = {
      {"the listed ETag", tagged, answer({{"ETag", "\"300000-abc\""}}, content), ""},
      {"weak form of it", tagged, answer({{"ETag", "W/\"300000-abc\""}}, content), ""},
      {"no ETag", tagged, answer({}, content), ""},
      {"another ETag", tagged, answer({{"ETag", "\"300000-abd\""}}, content), mismatch},
      {"ETag of a listing without one", untagged, answer({{"ETag", "\"5f3-1\""}}, content), ""},
      {"shorter", tagged, answer({}, content.substr(1)), mismatch},
      {"longer", tagged, answer({}, content + "x"), mismatch},
      {"login page", tagged, answer({{"Content-Type", "text/html"}}, std::string(161, 'h')), mismatch},
      {"missing", tagged, ScriptedResponse{404, "", {}, "gone", {}}, "WebDAV GET failed with 404 for g.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    script_.on("GET", kRoot + "/g.bin", {c.answer});
    auto p = provider();
    std::string received;
    EXPECT_EQ(errorOf([&] { p->openDownload(c.listed, [&](std::string_view b) { received.append(b); }, {}); }),
              c.error.empty() ? "<no error>" : c.error);
    // A head that names another version hands nothing on.
    EXPECT_EQ(received, c.error.empty() ? content : "");
    EXPECT_EQ(requests("GET").size(), 1u);
  }
}

TEST_F(WebDavScripted, ResetDuringPutResendsOnceReadingTheFileAgain) {
  std::string content(2 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  // A file this large goes to a temporary name first, then is moved over.
  script_.onTemporaryOf("PUT", kRoot + "/big.bin",
                        {ScriptedResponse{.resetAfterBodyBytes = 64 * 1024},
                         ScriptedResponse{201, "", {{"ETag", "\"tmp\""}}, "", {}}});
  script_.onTemporaryOf("MOVE", kRoot + "/big.bin", {status(201)});
  script_.onTemporaryOf("DELETE", kRoot + "/big.bin", {status(404)});
  script_.on("PROPFIND", kRoot + "/big.bin",
             {dav({{kRoot + "/big.bin", false, std::to_string(content.size()), std::nullopt, "\"big\""}})});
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
  script_.onTemporaryOf("PUT", kRoot + "/big.bin", {ScriptedResponse{.resetAfterBodyBytes = 1000}});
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

TEST_F(WebDavScripted, EmptyFolderWhereAFileMustGoIsRemovedOneWithFilesIsTold) {
  const std::vector<Prop> emptyTree = {{kRoot + "/a/", true}, {kRoot + "/a/sub/", true}};
  script_.on("PUT", kRoot + "/a", {status(409), etagged("\"new\"")});
  script_.on("PROPFIND", kRoot + "/a", {dav({{kRoot + "/a/", true}})});
  script_.on("PROPFIND", kRoot + "/a/", {dav(emptyTree)});
  script_.on("PROPFIND", kRoot + "/a/sub/", {dav({{kRoot + "/a/sub/", true}})});
  script_.on("DELETE", kRoot + "/a/", {status(204)});
  // A server that moves no folder: the walk, then the DELETE.
  script_.on("MOVE", kRoot + "/a/", {status(405)});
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
  const std::map<std::string, std::string> sent{
      {"/a/x.txt", "xx"}, {"/a/y.txt", "yyy"}, {"/b/z.txt", "z"}, {"/r.txt", "rrrr"}};
  for (const auto& [path, body] : sent) script_.on("GET", kRoot + path, {ScriptedResponse{200, "", {}, body, {}}});
  auto p = provider();
  auto batch = p->beginBatch(4);
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(upload(*p, "a/x.txt", "xx"), (engine::RemoteEntry{"a/x.txt", 2, std::nullopt, std::nullopt, ""}));
  EXPECT_EQ(upload(*p, "a/y.txt", "yyy").ref, "");
  EXPECT_EQ(upload(*p, "b/z.txt", "z").ref, "");
  EXPECT_EQ(upload(*p, "r.txt", "rrrr").ref, "");
  EXPECT_TRUE(requests("PROPFIND").empty());

  // What a PROPFIND of the file itself would have given: its tag, else its
  // size and time. Nothing named these versions as ours (no ETag on the PUT
  // answers): each was read back once and held what was sent.
  const auto refs = batch->revisionsOf({"a/x.txt", "b/z.txt", "r.txt", "a/y.txt"}, {});
  EXPECT_EQ(refs, (std::vector<std::optional<std::string>>{"ex", "ez", "er", "3:" + std::to_string(kSunday1994)}));
  EXPECT_EQ(requests("GET").size(), 4u);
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

TEST_F(WebDavBatch, LearnsOurRevisionOrThatItWasStoredOtherwiseAndNothingOfAnotherWritersFile) {
  using Learned = engine::ProviderBatch::Learned;
  const auto tagged = [](const std::string& tag) {
    ScriptedResponse answer = created();
    answer.headers.push_back({"ETag", "\"" + tag + "\""});
    return answer;
  };
  struct Case {
    std::string name;
    ScriptedResponse put;
    ScriptedResponse listing;
    Learned learned;  // no ref: no revision learned
  };
  const std::string file = kRoot + "/d/f.txt";
  const auto folder = [&](std::vector<Prop> files) {
    files.insert(files.begin(), Prop{kRoot + "/d/", true});
    return dav(files);
  };
  const Case cases[] = {
      {"as stored", created(), folder({{file, false, "4", kDate, "\"t\""}}), {"t"}},
      {"no Date on the PUT", created({}), folder({{file, false, "4", kTenSecondsLater, "\"t\""}}), {"t"}},
      {"no time in the listing", created(), folder({{file, false, "4", std::nullopt, "\"t\""}}), {"t"}},
      // Another length, and nothing names the version as ours: a quota or a
      // proxy that cut the body under a success answer, or another writer's
      // file that landed with ours (two devices creating one name).
      {"stored short", created(), folder({{file, false, "2", kDate, "\"t\""}}), {"t", false, true, 2}},
      {"stored long", created(), folder({{file, false, "5", kDate, "\"t\""}}), {"t", false, true, 5}},
      {"short, no time listed", created(), folder({{file, false, "2", std::nullopt, "\"t\""}}),
       {"t", false, true, 2}},
      // The answer's tag names our version: the listing's is ours, or not.
      {"tagged, stored short", tagged("mine"), folder({{file, false, "2", kDate, "\"mine\""}}), {"mine", true}},
      {"tagged, another version listed", tagged("mine"), folder({{file, false, "4", kDate, "\"t\""}}),
       {"t", false, true, 4}},
      {"changed after the PUT ended", created(), folder({{file, false, "4", kTenSecondsLater, "\"t\""}}), {}},
      {"long, changed after", created(), folder({{file, false, "5", kTenSecondsLater, "\"t\""}}), {}},
      {"gone from the folder", created(), folder({}), {}},
      {"a folder now", created(), folder({{file, true}}), {}},
      {"the folder is gone", created(), status(404), {}},
      {"the upload failed", status(507), folder({{file, false, "4", kDate, "\"t\""}}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_.on("MKCOL", kRoot + "/d/", {status(201)});
    script_.on("PUT", file, {c.put});
    script_.on("PROPFIND", kRoot + "/d/", {c.listing});
    // Nothing named the version: read back, it holds what was sent.
    script_.on("GET", file, {ScriptedResponse{200, "", {}, "data", {}}});
    auto p = provider();
    auto batch = p->beginBatch(4);
    if (c.put.status == 201) {
      EXPECT_EQ(upload(*p, "d/f.txt", "data").ref, "");
    } else {
      EXPECT_THROW(upload(*p, "d/f.txt", "data"), WebDavException);
    }
    EXPECT_EQ(batch->learn({"d/f.txt"}, {}), std::vector<Learned>{c.learned});
  }

  // Nothing names the version as ours, and reading it back tells: two
  // devices' creations of one name that the server let through together
  // (Apache checks "If-None-Match: *" before the body and renames after it),
  // the other one's rename last, are told apart by their content only.
  struct ReadBack {
    std::string name;
    ScriptedResponse answer;
    Learned learned;
  };
  const ReadBack readBacks[] = {
      {"ours", ScriptedResponse{200, "", {}, "data", {}}, {"t"}},
      {"another writer's of the length sent", ScriptedResponse{200, "", {}, "dada", {}}, {"t", false, true, 4}},
      {"another version by the time it was read", ScriptedResponse{200, "", {{"ETag", "\"u\""}}, "data", {}},
       {"t", false, true, 4}},
      {"could not be read", status(500), {}},
  };
  for (const auto& c : readBacks) {
    SCOPED_TRACE(c.name);
    script_.on("MKCOL", kRoot + "/d/", {status(201)});
    script_.on("PUT", file, {created()});
    script_.on("PROPFIND", kRoot + "/d/", {folder({{file, false, "4", kDate, "\"t\""}})});
    script_.on("GET", file, {c.answer});
    auto p = provider();
    auto batch = p->beginBatch(4);
    upload(*p, "d/f.txt", "data");
    server_.clearRequests();
    EXPECT_EQ(batch->learn({"d/f.txt"}, {}), std::vector<Learned>{c.learned});
    EXPECT_EQ(requests("GET").size(), 1u);
  }

  // revisionsOf learns the same, and no revision of a file stored otherwise.
  script_.on("MKCOL", kRoot + "/d/", {status(201)});
  script_.on("PUT", file, {created()});
  script_.on("PROPFIND", kRoot + "/d/", {folder({{file, false, "2", kDate, "\"t\""}})});
  {
    auto p = provider();
    auto batch = p->beginBatch(4);
    upload(*p, "d/f.txt", "data");
    EXPECT_EQ(batch->revisionsOf({"d/f.txt"}, {}), (std::vector<std::optional<std::string>>{std::nullopt}));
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
    // A PUT answered with the MD5 of the body sent as its tag (rclone's):
    // all of it arrived; the tag, and nothing asked.
    const std::string md5OfT = "e358efa489f58062f10dd7316b65649e";
    script_.on("PUT", kRoot + "/t.txt", {ScriptedResponse{201, "", {{"ETag", "\"" + md5OfT + "\""}}, "", {}}});
    EXPECT_EQ(upload(*p, "t.txt", "t"), (engine::RemoteEntry{"t.txt", 1, std::nullopt, std::nullopt, md5OfT}));
    // Another tag names no length: the batch's listing tells it.
    script_.on("PUT", kRoot + "/g.txt", {ScriptedResponse{201, "", {{"ETag", "\"tag-1\""}}, "", {}}});
    EXPECT_EQ(upload(*p, "g.txt", "g").ref, "");
    script_.on("PROPFIND", kRoot + "/",
               {dav({{kRoot + "/", true}, {kRoot + "/g.txt", false, "0", kDate, "\"tag-1\""}})});
    EXPECT_EQ(batch->learn({"g.txt"}, {}), (std::vector<engine::ProviderBatch::Learned>{{"tag-1", true}}));
    server_.clearRequests();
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
}  // namespace tw::providers::testing_webdav
