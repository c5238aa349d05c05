// The WebDAV provider's listing against a scripted server: statuses, names,
// charsets and faulty or broken-off answers.
#include <gtest/gtest.h>

#include <set>

#include "core/errors.h"
#include "providers/webdav/tests/webdav_scripted_fixture.h"

namespace tw::providers::testing_webdav {
namespace {

// Folders queue up behind each other: the root yields "a b" and z, so z is asked before "a
// b/deeper", which only the second answer brought in. The repeat of z and of the root comes at
// once after z's 404, ahead of the rest of the queue.
TEST_F(WebDavScripted, ListsBreadthFirstAndMapsHrefs) {
  // The hrefs cover the forms a server may use: collections with and without a closing slash, an
  // absolute URL, and escapes. The folder's own entry is dropped, and so are two paths outside it;
  // PhotosX shares the text of the root's path but not its last segment. Names that merely begin
  // like the layout folder's are ordinary files.
  const std::vector<Prop> rootProps = {
      {kRoot + "/", true},
      {kRoot + "/a%20b/", true},
      {kRoot + "/weak.txt", false, "3", std::nullopt, "W/\"x1\""},
      {kRoot + "/dated.txt", false, "12", "Sun, 06 Nov 1994 08:49:37 GMT", ""},
      {kRoot + "/bare.txt"},
      {server_.baseUrl() + kRoot + "/full%25url.txt", false, "1", std::nullopt, "\"f\""},
      {"/dav/files/other/x", false, "9"},
      {"/dav/files/u/PhotosX/y"},
      {kRoot + "/.tarnwicker/", true},
      {kRoot + "/.tarnwicker-old.txt", false, "2", std::nullopt, "\"o\""},
      {kRoot + "/z", true}};
  // Asked again once z answered 404 twice, the root no longer holds it.
  std::vector<Prop> rootWithoutZ = rootProps;
  // Relies on z being the last of rootProps.
  rootWithoutZ.pop_back();
  script_.on("PROPFIND", kRoot + "/", {dav(rootProps), dav(rootWithoutZ)});
  script_.on("PROPFIND", kRoot + "/a%20b/",
             {dav({{kRoot + "/a%20b/", true},
                   {kRoot + "/a%20b/c%20d.txt", false, "7", "1994-11-06T08:49:37Z", "\"cd\""},
                   {kRoot + "/a%20b/junk-date", false, "1", "no date at all", "\"j\""},
                   {kRoot + "/a%20b/deeper/", true}})});
  // Scripted although it must not be asked: a walk into it would show as notes.txt among the
  // entries instead of ending in a 599.
  script_.on("PROPFIND", kRoot + "/.tarnwicker/",
             {dav({{kRoot + "/.tarnwicker/", true},
                   {kRoot + "/.tarnwicker/format", false, "2"},
                   {kRoot + "/.tarnwicker/notes.txt", false, "2"}})});
  script_.on("PROPFIND", kRoot + "/z/", {status(404)});  // vanished during the walk
  // The folder's own entry comes back without a collection type here, and still it is not listed
  // as a file.
  script_.on("PROPFIND", kRoot + "/a%20b/deeper/", {dav({{kRoot + "/a%20b/deeper/"}})});
  auto p = provider();
  auto entries = listAll(*p);
  // The last field is the ETag without its W/ mark and quotes. Where the tag is missing or empty
  // it becomes size:mtime, so dated.txt gets 12:784111777000 and bare.txt, with neither, 0:0. The
  // ISO date and the HTTP date give the same milliseconds, and a date that cannot be read leaves
  // the time unset but keeps the file.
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
  // The layout folder is never walked into.
  EXPECT_EQ(order, (std::vector<std::string>{kRoot + "/", kRoot + "/a%20b/", kRoot + "/z/", kRoot + "/z/", kRoot + "/",
                                             kRoot + "/a%20b/deeper/"}));
  // Listed folders are known: an upload below them sends no MKCOL.
  script_.on("PUT", kRoot + "/a%20b/deeper/n.txt", {ScriptedResponse{201, "", {{"ETag", "\"n\""}}, "", {}}});
  // An MKCOL would get 599, as none is scripted for these folders, and the count below would show
  // it.
  auto src = source("a b/deeper/n.txt", "n");
  p->upload(*src, {});
  EXPECT_TRUE(requests("MKCOL").empty());
}

// For the remote folder itself 404 means an empty listing, and other answers than 207 fail it,
// even a 200. Below the root, the error names the folder by its relative path.
TEST_F(WebDavScripted, ListingStatuses) {
  struct Case {
    int rootStatus;
    int subStatus;
    std::string error;  // empty: lists
  };
  // subStatus is 0 where the root's answer already ends the walk, so the subfolder's entry is not
  // reached.
  const Case cases[] = {
      {404, 0, ""},
      {500, 0, "WebDAV PROPFIND failed with 500 for <root>"},
      {401, 0, "WebDAV PROPFIND failed with 401 for <root>"},
      {200, 0, "WebDAV PROPFIND failed with 200 for <root>"},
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
          // The first pass saw only the text. The last scripted answers repeat, so the same
          // provider fails the same way again and the exception's fields can be read.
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

// A folder its parent lists that answers 404 is asked again, then its
// parent: read as empty, it would take every file below it for deleted.
TEST_F(WebDavScripted, ListedFolderThatAnswers404) {
  // The walk asks the root, then the subfolder; after a 404 it asks the subfolder once more, and
  // after a second 404 the root. That makes four PROPFINDs at most, and the root's second answer
  // decides between a deletion and an error.
  const std::string sub = kRoot + "/2024/";
  const auto rootWithSub = dav({{kRoot, true}, {sub, true}, {kRoot + "/f", false, "1"}});
  const auto rootWithoutSub = dav({{kRoot, true}, {kRoot + "/f", false, "1"}});
  const auto subListing = dav({{sub, true}, {sub + "g", false, "2"}});
  const std::string unreadable =
      "Bad state: The WebDAV server lists the folder 2024 but answers 404 when asked for its content; nothing "
      "below it is taken for deleted";
  struct Case {
    std::string name;
    std::vector<ScriptedResponse> root;  // the walk's answer, then the one asked again
    std::vector<ScriptedResponse> sub;
    std::string error;  // empty: lists
    // Compared only where the listing succeeds.
    std::size_t entries;
    std::size_t propfinds;
  };
  // In "404 once" the repeat delivers g, so f and g are listed after three requests. In both
  // removal cases f stays from the root's first answer, giving one entry; a parent that now
  // answers 404 counts as proof of removal just as one that no longer lists the folder. If the
  // parent fails otherwise, its own error is told and not the subfolder's 404.
  const Case cases[] = {
      {"404 twice, still listed", {rootWithSub}, {status(404)}, unreadable, 0, 4},
      {"404 once", {rootWithSub}, {status(404), subListing}, "", 2, 3},
      {"removed during the walk", {rootWithSub, rootWithoutSub}, {status(404)}, "", 1, 4},
      {"removed with its parent", {rootWithSub, status(404)}, {status(404)}, "", 1, 4},
      {"parent unreadable",
       {rootWithSub, status(500)},
       {status(404)},
       "WebDAV PROPFIND failed with 500 for <root>",
       0,
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request count below is per case, so the earlier cases' requests must go first.
    server_.clearRequests();
    script_.on("PROPFIND", kRoot + "/", c.root);
    script_.on("PROPFIND", sub, c.sub);
    auto p = provider();
    std::vector<engine::RemoteEntry> entries;
    EXPECT_EQ(errorOf([&] { entries = listAll(*p); }), c.error.empty() ? "<no error>" : c.error);
    if (c.error.empty()) {
      EXPECT_EQ(entries.size(), c.entries);
    }
    EXPECT_EQ(requests("PROPFIND").size(), c.propfinds);
  }
  // Only the remote folder itself may read as absent.
  server_.clearRequests();
  script_.on("PROPFIND", kRoot + "/", {status(404)});
  auto p = provider();
  EXPECT_TRUE(listAll(*p).empty());
  EXPECT_EQ(requests("PROPFIND").size(), 1u);
}

// Decoding turns these into a slash, a backslash and a NUL inside one name. A decoded slash would
// move the file into a folder a that the server never named, so the whole listing fails rather
// than the one entry.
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

// The charset of the Content-Type header comes first, then the XML declaration, then UTF-8. The
// us-ascii case shows the order: the declaration says UTF-8 and the bytes are valid UTF-8, but the
// header forbids bytes above 0x7F. Percent escapes stand apart from this and are read as UTF-8
// even in a Latin-1 body, so caf%C3%A9 gives the same name as the raw byte E9.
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
      // Must match the text multistatus() writes; replace would throw if it were not found.
      const std::string from = "encoding=\"utf-8\"";
      body.body.replace(body.body.find(from), from.size(), "encoding=\"ISO-8859-1\"");
      // With the declaration gone, neither header nor body names a charset, and a lone E9 before
      // ".txt" is not valid UTF-8.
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

// The status is a proper 207, so only the unclosed elements can fail this. Reading them as an
// empty folder would make its files look deleted.
TEST_F(WebDavScripted, MalformedMultistatusFailsTheListing) {
  script_.on("PROPFIND", kRoot + "/",
             {ScriptedResponse{207, "", {{"Content-Type", "text/xml"}}, "<multistatus><r>", {}}});
  EXPECT_THROW(listAll(*provider()), FormatError);
}

// A raw "?" or "#" in an href belongs to the name and does not start a query or fragment, in an
// absolute URL as well as in a plain path.
TEST_F(WebDavScripted, HrefsKeepQuestionMarksAndHashesInTheirNames) {
  script_.on("PROPFIND", kRoot + "/",
             {dav({{kRoot + "/", true},
                   {kRoot + "/q?mark.txt", false, "1"},
                   {kRoot + "/hash#tag.txt", false, "2"},
                   {server_.baseUrl() + kRoot + "/x?y=1#z.txt", false, "3"},
                   {kRoot + "/f#1?/", true}})});
  // The provider's own request has to escape both characters, or the server would see only /f:
  // "f#1?" goes out as f%231%3F. The answer again holds them raw, and its first entry must still
  // be recognised as the folder itself.
  script_.on("PROPFIND", kRoot + "/f%231%3F/",
             {dav({{kRoot + "/f#1?/", true}, {kRoot + "/f#1?/in#side", false, "4"}})});
  std::vector<std::string> names;
  for (const auto& e : listAll(*provider())) names.push_back(e.relPath);
  EXPECT_EQ(names, (std::vector<std::string>{"q?mark.txt", "hash#tag.txt", "x?y=1#z.txt", "f#1?/in#side"}));
}

// A million open elements, about 11 MB of tags, would exhaust the stack of code that recurses once
// per level. The provider has to end in an exception the caller can handle, not in a crash.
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
    // Only the start of the text is fixed; what follows it is printed if the check fails.
    EXPECT_TRUE(std::string(e.what()).starts_with("FormatException: Invalid XML in the server's answer")) << e.what();
  }
  // Ordinary depth, with properties of servers' own, still lists.
  script_.on("PROPFIND", kRoot + "/",
             {rawDav("<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + kRoot +
                     "/f</D:href><D:propstat><D:prop><x:own xmlns:x=\"urn:x\"><x:a><x:b><x:c>v</x:c></x:b></x:a>"
                     "</x:own></D:prop></D:propstat></D:response></D:multistatus>")});
  // The unknown nested property is skipped. The answer has no resourcetype, propstat status or XML
  // declaration either, and f still counts as a file.
  EXPECT_EQ(listAll(*provider()).size(), 1u);
}

// A value that cannot be read costs the entry that value and not its place in the listing, since a
// file left out would look deleted. Sizes below zero or beyond int64 become 0, while INT64_MAX
// itself is kept. Years of 30 digits leave the time unset, yet the signed year +999999 fits in
// milliseconds and is read. For no-tag nothing usable is left, so its tag is built from zeros as
// 0:0.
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

// XML does not allow a NUL, neither as a byte nor as a character reference, yet these answers must
// be reported as a bad path with its name and not as a format failure. Cutting the name at the NUL
// would list a file that does not exist.
TEST_F(WebDavScripted, NulInANameStopsTheListing) {
  const std::string shown = "Bad state: Remote listing contains unsafe paths, refusing to sync: ";
  struct Case {
    std::string href;
    std::string error;
  };
  // The message writes a NUL as \0 and a backslash decoded, but keeps an encoded slash as %2F,
  // because a/b would read as a file b in a folder a. The raw byte comes from std::string(1,
  // '\0'), since a literal would end at it.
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

class WebDavScriptedAnswers : public WebDavScripted {
 protected:
  // A folder answer of `files` files.
  static std::vector<Prop> folderOf(int files) {
    // The folder's own entry comes first and is not listed, so file i lands at index i, with size
    // i and tag e followed by i.
    std::vector<Prop> props{{kRoot + "/", true}};
    for (int i = 0; i < files; ++i)
      props.push_back({kRoot + "/f" + std::to_string(i), false, std::to_string(i), std::nullopt,
                       "\"e" + std::to_string(i) + "\""});
    return props;
  }
  // The same answer broken off after `bytes` of its body: the head announces
  // the whole, then the connection closes.
  static ScriptedResponse cutAfter(ScriptedResponse whole, std::size_t bytes) {
    // The length has to be taken before the body is cut. Taken afterwards, the short body would be
    // a complete answer with broken XML and give a FormatError instead of a connection fault. The
    // answer is passed by value, so the caller's whole one stays usable for the resend.
    whole.headers.push_back({"Content-Length", std::to_string(whole.body.size())});
    // bytes must lie below the body's size, as resize would otherwise pad the body with NULs.
    whole.body.resize(bytes);
    return whole;
  }
};

// The first attempt already carries about half of the entries. They must be thrown away before the
// resend, or these files would be handed on twice.
TEST_F(WebDavScriptedAnswers, AnswerBrokenOffIsResentOnceAndListedOnce) {
  const auto whole = dav(folderOf(200));
  script_.on("PROPFIND", kRoot + "/", {cutAfter(whole, whole.body.size() / 2), whole});
  const auto entries = listAll(*provider());
  ASSERT_EQ(entries.size(), 200u);
  // Together with the count of 200, the set shows that no name came twice and none is missing.
  std::set<std::string> names;
  for (const auto& e : entries) names.insert(e.relPath);
  EXPECT_EQ(names.size(), 200u);
  EXPECT_EQ(entries[199], (engine::RemoteEntry{"f199", 199, std::nullopt, std::nullopt, "e199"}));
  EXPECT_EQ(requests("PROPFIND").size(), 2u);

  // Broken off twice: the listing fails, nothing of the folder handed on.
  server_.clearRequests();
  // A single answer repeats, so the resend breaks off too, and the SocketError gets out after the
  // second request.
  script_.on("PROPFIND", kRoot + "/", {cutAfter(whole, whole.body.size() / 2)});
  std::vector<engine::RemoteEntry> seen;
  auto p = provider();
  EXPECT_THROW(p->list([&](engine::RemoteEntry e) { seen.push_back(std::move(e)); }, {}), SocketError);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(requests("PROPFIND").size(), 2u);
}

// The faults are a closing tag that does not match, a Latin-1 byte in a UTF-8 body, a non-ASCII
// byte under us-ascii, and an end of the body inside open elements. The HTTP answer is complete
// each time, so all four are format failures. Entries may reach the caller only after their whole
// answer has been read.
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
    // Takes off the closing tag so that the tail continues the same document; a tail that should
    // close it brings its own.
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

// Pieces of three bytes cut through the declaration, the tags and the values. The charset can only
// be settled once enough of the declaration has arrived, and nothing may be lost or doubled where
// the pieces meet.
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
}  // namespace tw::providers::testing_webdav
