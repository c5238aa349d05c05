// Reading the active locks a server describes, and the owner text of this
// device's locks, from the answers Apache and rclone give.
#include "providers/webdav/src/lock_discovery.h"

#include <gtest/gtest.h>

namespace tw::providers::webdav {
namespace {

// Rows pair an answer body with the locks expected from it, in document order. Together they show
// that the namespace prefix plays no part (D, ns0 and d all occur), that a lock without an owner
// has an empty owner text, and that a body without a complete lock gives an empty list, not an
// exception.
TEST(LockDiscovery, ActiveLocksAsServersDescribeThem) {
  struct Case {
    const char* name;
    std::string xml;
    // Field order in the rows: owner, token, timeout in seconds. Second-60 reads as 60, while
    // Infinite and an absent timeout both read as nullopt, so the two can't be told apart
    // afterwards.
    std::vector<ActiveLock> expected;
  };
  // In the second row the token is written with a space on each side and expected without them,
  // and the owner's text is taken although it sits one level deeper, in an href.
  const Case cases[] = {
      {"Apache's LOCK answer",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:prop xmlns:D=\"DAV:\">\n<D:lockdiscovery>\n<D:activelock>\n"
       "<D:locktype><D:write/></D:locktype>\n<D:lockscope><D:exclusive/></D:lockscope>\n<D:depth>0</D:depth>\n"
       "<ns0:owner xmlns:ns0=\"DAV:\">tarnwicker:abc:123:n1</ns0:owner><D:timeout>Second-60</D:timeout>\n"
       "<D:locktoken>\n<D:href>opaquelocktoken:8ab1-44c6</D:href>\n</D:locktoken>\n</D:activelock>\n\n"
       "</D:lockdiscovery>\n</D:prop>",
       {{"tarnwicker:abc:123:n1", "opaquelocktoken:8ab1-44c6", 60}}},
      {"two locks in a multistatus, one owner an href, one without timeout",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/dav/x</d:href><d:propstat><d:prop><d:lockdiscovery>"
       "<d:activelock><d:owner><d:href>mailto:someone</d:href></d:owner><d:timeout>Infinite</d:timeout>"
       "<d:locktoken><d:href> urn:a </d:href></d:locktoken></d:activelock>"
       "<d:activelock><d:locktoken><d:href>urn:b</d:href></d:locktoken></d:activelock>"
       "</d:lockdiscovery></d:prop></d:propstat></d:response></d:multistatus>",
       {{"mailto:someone", "urn:a", std::nullopt}, {"", "urn:b", std::nullopt}}},
      {"rclone: no lockdiscovery",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/lk.txt"
       "</D:href><D:propstat><D:prop><D:lockdiscovery></D:lockdiscovery></D:prop><D:status>HTTP/1.1 404 Not Found"
       "</D:status></D:propstat></D:response></D:multistatus>",
       {}},
      {"no locks, an empty element", "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery/></D:prop>", {}},
      {"not XML at all", "Locked", {}},
      {"cut off inside a lock", "<D:activelock><D:owner>tarnwicker:a:1:n</D:owner>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseActiveLocks(c.xml), c.expected) << c.name;
}

// A round trip: lockOwnerText joins a fixed prefix and three parts with colons, and parseLockOwner
// must split that text into the same parts. The process goes in and comes back as a number, the
// nonce as text.
TEST(LockDiscovery, OwnerTextNamesDeviceProcessAndNonce) {
  const std::string text = lockOwnerText("4f1c", 4242, "77");
  EXPECT_EQ(text, "tarnwicker:4f1c:4242:77");
  const auto parts = parseLockOwner(text);
  // ASSERT, since the lines below reach into parts and need it to hold a value.
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->device, "4f1c");
  EXPECT_EQ(parts->process, 4242);
  EXPECT_EQ(parts->nonce, "77");
  // Refused in turn: another program's text, the prefix alone, too few parts, an empty device, a
  // process that is no number, the prefix in another case, and the empty text.
  for (const char* other : {"litmus test", "tarnwicker", "tarnwicker:dev", "tarnwicker::1:n", "tarnwicker:dev:x1:n",
                            "Tarnwicker:dev:1:n", ""})
    EXPECT_FALSE(parseLockOwner(other)) << other;
}

// Apache's 207 to a LOCK of a folder one of whose members is locked: the
// folder itself fails with 424, the member with 423.
TEST(LockDiscovery, MembersThatKeptAFoldersLockFromBeingTaken) {
  // The folder's status sits inside its propstat, those of the two members directly under the
  // response.
  const std::string apache =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n<D:response>\n"
      "<D:href>/dav/lk</D:href>\n<D:propstat>\n<D:prop><D:lockdiscovery/></D:prop>\n"
      "<D:status>HTTP/1.1 424 Failed Dependency</D:status>\n</D:propstat>\n<D:responsedescription>An error "
      "occurred on another resource.</D:responsedescription>\n</D:response>\n<D:response>\n"
      "<D:href>/dav/lk/f.txt</D:href>\n<D:status>HTTP/1.1 423 Locked</D:status>\n</D:response>\n"
      "<D:response><D:href>/dav/lk/g%20h.txt</D:href><D:status>HTTP/1.1 423 Locked</D:status></D:response>\n"
      "</D:multistatus>";
  // Hrefs come in document order and just as sent: %20 stays encoded, so a caller comparing them
  // with decoded paths has to decode first.
  EXPECT_EQ(lockedMembers(apache), (std::vector<std::string>{"/dav/lk/f.txt", "/dav/lk/g%20h.txt"}));
  // DAV: as the default namespace, so no element carries a prefix.
  const std::string otherPrefix =
      "<multistatus xmlns=\"DAV:\"><response><href>/a/b</href><status>HTTP/1.1 423 Locked</status></response>"
      "</multistatus>";
  EXPECT_EQ(lockedMembers(otherPrefix), std::vector<std::string>{"/a/b"});
  // A 424 only says that something else failed, so alone it names no locked member.
  EXPECT_EQ(lockedMembers("<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/x</D:href><D:status>HTTP/1.1 "
                          "424 Failed Dependency</D:status></D:response></D:multistatus>"),
            std::vector<std::string>{});
  // Unreadable text gives the same empty list as an answer without locked members; the result
  // doesn't tell them apart.
  EXPECT_EQ(lockedMembers("not xml at all"), std::vector<std::string>{});
}

// Apache's 207 to a PUT or MKCOL inside a folder another client holds
// locked: the write's own resource fails with 424, the folder with 423.
TEST(LockDiscovery, TheStatusThatFailedAWriteAnswered207) {
  // The 424 comes first here and the 423 second. Returning the first failure found would give 424
  // and hide the lock, so the reader has to look on for a more telling status.
  const std::string apachePut =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n<D:response>\n"
      "<D:href>/dav/h1/x.txt</D:href>\n<D:status>HTTP/1.1 424 Failed Dependency</D:status>\n"
      "<D:responsedescription>An error occurred on another resource, preventing the requested operation on this "
      "resource.</D:responsedescription>\n</D:response>\n<D:response>\n<D:href>/dav/h1</D:href>\n"
      "<D:status>HTTP/1.1 423 Locked</D:status>\n<D:responsedescription>A validation error has occurred on the "
      "parent resource</D:responsedescription>\n</D:response>\n</D:multistatus>\n";
  const struct {
    const char* name;
    std::string body;
    // The expected result. 424 is the answer only when no other failure is named, as in the third
    // row. 500 stands for a body that yields no failure at all: successes only, an unreadable
    // number, no XML, or nothing.
    int status;
  } cases[] = {
      {"Apache's PUT into a locked folder", apachePut, 423},
      {"a member that could not be deleted", "<multistatus xmlns=\"DAV:\"><response><href>/a/b</href>"
                                             "<status>HTTP/1.1 403 Forbidden</status></response></multistatus>", 403},
      {"success named first, a failure after",
       "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/a</D:href><D:status>HTTP/1.1 200 OK</D:status>"
       "</D:response><D:response><D:href>/a/b</D:href><D:status>HTTP/1.1 424 Failed Dependency</D:status>"
       "</D:response></D:multistatus>",
       424},
      {"only successes", "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:status>HTTP/1.1 204 No Content"
                         "</D:status></D:response></D:multistatus>", 500},
      {"a status that is no number", "<D:multistatus xmlns:D=\"DAV:\"><D:status>HTTP/1.1 abc</D:status>"
                                     "</D:multistatus>", 500},
      {"an empty body", "", 500},
      {"not xml at all", "not xml at all", 500},
  };
  for (const auto& c : cases) EXPECT_EQ(multistatusFailure(c.body), c.status) << c.name;
}

}  // namespace
}  // namespace tw::providers::webdav
