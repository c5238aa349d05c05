// The S3 provider's request logic against answers a real server cannot be
// made to give: a scripted transport plays the service.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/digest.h"
#include "core/errors.h"
#include "providers/s3/s3_errors.h"
#include "providers/s3/s3_provider.h"
#include "providers/s3/s3_xml.h"

namespace tw::providers {
namespace {

namespace fs = std::filesystem;

// One request as the transport got it. The body is the fixed one or, for a streamed request, what
// its reader delivered.
struct Seen {
  std::string method;
  std::string url;
  HeaderList headers;
  std::string body;
  // Names are compared exactly, case included, so tests must spell a header as the provider does.
  // A missing header reads as empty, which lets tests check for absence by comparing with "".
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
};

// Answers each request with the next scripted response and records what was
// sent, streamed bodies read out in full.
class ScriptedTransport : public S3Transport {
 public:
  // One scripted reply. Where its body ends up depends on the status: see send.
  struct Answer {
    int status = 200;
    HeaderList headers;
    std::string body;
    int readTwice = 0;  // read the streamed body, then open it again (a resend)
  };

  // The list of seen requests belongs to the test and must outlive the transport; the provider
  // owns the transport, so the test can't ask it for the list later.
  explicit ScriptedTransport(std::deque<Answer> answers, std::vector<Seen>* seen)
      : answers_(std::move(answers)), seen_(seen) {}

  S3HttpResponse send(const S3HttpRequest& request, const BodySink* onBody, std::stop_token) override {
    // Held for the whole call, so that an answer and the record of its request stay in the same
    // order even if requests come from several threads.
    std::lock_guard lock(mutex_);
    // A request past the end of the script looks like a lost connection and leaves no record.
    // Tests use an empty script on purpose to play a transport failure.
    if (answers_.empty()) throw SocketError("script ran out");
    Answer answer = answers_.front();
    answers_.pop_front();
    Seen seen{request.method, request.url, request.headers, request.body};
    if (request.openBody) {
      // With readTwice at 1 the loop runs for rounds 0 and 1. The body is cleared before each, so
      // the record holds the last reading only and not both joined.
      for (int round = 0; round <= answer.readTwice; ++round) {
        seen.body.clear();
        engine::ByteReader* reader = request.openBody();
        // Small on purpose: a body of more than 7 bytes takes several reads, as a large one would
        // over a network.
        char buffer[7];
        while (std::size_t n = reader->read(buffer)) seen.body.append(buffer, n);
        // The length announced for the request has to be what the reader delivers, on a resend as
        // well.
        EXPECT_EQ(static_cast<int64_t>(seen.body.size()), request.bodyLength);
      }
    }
    // Recorded only after the body has been read. A reader that throws leaves no record, although
    // its answer is already used up; FileThatChangedLengthFailsBeforeCompleting counts on both.
    seen_->push_back(std::move(seen));
    S3HttpResponse response{answer.status, answer.headers, {}};
    // Only a 2xx body goes to the sink, after onHead has seen the status and headers. An error's
    // body stays in the response, where the provider can parse it, and never reaches the caller as
    // content.
    if (onBody && answer.status / 100 == 2) {
      if (request.onHead) request.onHead(response);
      (*onBody)(answer.body);
    } else {
      response.body = answer.body;
    }
    return response;
  }

 private:
  std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<Seen>* seen_;
};

S3Config testConfig(std::string prefix = "root") {
  return makeS3Config("s3.example.com", std::nullopt, true, "us-east-1", "AKIDTESTKEY", "SECRET/testsecret", "bkt",
                      prefix);
}

class Scripted : public testing::Test {
 protected:
  // Providers made here share seen_, so a test that makes several in a loop has to clear it or
  // look only at what it needs.
  std::unique_ptr<S3Provider> provider(std::deque<ScriptedTransport::Answer> answers, S3Tuning tuning = {}) {
    return std::make_unique<S3Provider>(testConfig(), std::make_unique<ScriptedTransport>(std::move(answers), &seen_),
                                        tuning);
  }
  fs::path file(const std::string& content) {
    // The process id keeps test processes that run side by side apart, the counter the files of
    // one test.
    fs::path path = fs::temp_directory_path() / ("tw-s3-scripted-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(counter_++));
    // The stream is a temporary: it is closed, and its content written out, at the end of this
    // statement, before a source opens the file.
    std::ofstream(path, std::ios::binary) << content;
    files_.push_back(path);
    return path;
  }
  // Runs after a failed assertion too, so a failing test leaves no files behind.
  void TearDown() override {
    for (auto& f : files_) fs::remove(f);
  }
  std::vector<Seen> seen_;
  std::vector<fs::path> files_;
  int counter_ = 0;
};

// The pointer leads into one string per thread that the next call overwrites. Within a script this
// works because an Answer copies the text before the next page is built; anyone who keeps a page
// must copy it into a std::string first.
const char* listPage(const std::string& contents, bool truncated, const char* nextMarker = nullptr) {
  static thread_local std::string body;
  body = "<ListBucketResult><IsTruncated>" + std::string(truncated ? "true" : "false") + "</IsTruncated>";
  if (nextMarker) body += std::string("<NextMarker>") + nextMarker + "</NextMarker>";
  body += contents + "</ListBucketResult>";
  return body.c_str();
}

TEST_F(Scripted, RequestsAreSignedPathStyleWithTheRightPayloadHash) {
  // The first answer's ETag is the MD5 of "a", the content sent: with another plain ETag the
  // upload would fail as not stored.
  auto s3 = provider({{200, {{"etag", "\"0cc175b9c0f1b6a831c399e269772661\""}}, ""}, {200, {}, ""}});
  engine::HashingFileSource source(file("a"), "x y/a.txt", 1);
  s3->upload(source, {});
  s3->ensureLayoutVersion(1, {});
  ASSERT_EQ(seen_.size(), 2u);
  // The blank in the name is percent-encoded, while the slashes between folders stay as they are.
  EXPECT_EQ(seen_[0].url, "https://s3.example.com/bkt/root/x%20y/a.txt");
  // A file's body is streamed and its hash is not known when the headers are signed, so it goes
  // unsigned. The short format object below is in memory and is signed with its real hash.
  EXPECT_EQ(seen_[0].header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(seen_[0].header("Host"), "s3.example.com");
  EXPECT_EQ(seen_[0].body, "a");
  EXPECT_TRUE(seen_[0].header("Authorization").starts_with("AWS4-HMAC-SHA256 Credential=AKIDTESTKEY/"));
  // The header names the key id and carries a signature; the secret itself must not show up in it.
  EXPECT_EQ(seen_[0].header("Authorization").find("SECRET"), std::string::npos);
  EXPECT_EQ(seen_[1].url, "https://s3.example.com/bkt/root/.tarnwicker/format");
  EXPECT_EQ(seen_[1].body, "1\n");
  EXPECT_EQ(seen_[1].header("x-amz-content-sha256"), sha256Hex("1\n"));
}

// A port is written out only if it differs from the scheme's default: 443 vanishes under https,
// but 80 under https has to stay, or the request would go to 443.
TEST(S3Addressing, PortAndSchemeShapeHostAndUrl) {
  struct Case {
    bool ssl;
    std::optional<int64_t> port;
    const char* url;
  } cases[] = {{true, std::nullopt, "https://h.example/b"}, {false, std::nullopt, "http://h.example/b"},
               {true, 443, "https://h.example/b"},          {false, 9000, "http://h.example:9000/b"},
               {true, 80, "https://h.example:80/b"}};
  for (const auto& c : cases) {
    std::vector<Seen> seen;
    S3Provider s3(makeS3Config("h.example", c.port, c.ssl, "r", "k", "s", "b", ""),
                  std::make_unique<ScriptedTransport>(std::deque<ScriptedTransport::Answer>{{200, {}, ""}}, &seen));
    s3.testConnection();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].url, c.url);
    // The Host header is part of what is signed, so it must name the same host and port as the
    // URL: "h.example:9000" for the http case with port 9000.
    EXPECT_EQ("http" + std::string(c.ssl ? "s" : "") + "://" + seen[0].header("Host") + "/b", c.url);
  }
}

// Endpoint and port are checked in the constructor, before there is anything to send; the empty
// script is never asked.
TEST_F(Scripted, ConstructorRefusesBadEndpointAndPort) {
  S3Config bad = testConfig();
  bad.endpoint = "http://x";
  EXPECT_THROW(S3Provider(bad, std::make_unique<ScriptedTransport>(std::deque<ScriptedTransport::Answer>{}, &seen_)),
               S3ConfigError);
  S3Config port = testConfig();
  // Set directly on the config, past makeS3Config: the constructor must not count on its settings
  // having been checked.
  port.port = 70000;
  try {
    S3Provider s3(port, std::make_unique<ScriptedTransport>(std::deque<ScriptedTransport::Answer>{}, &seen_));
    FAIL();
  } catch (const S3ConfigError& e) {
    EXPECT_STREQ(e.what(), "Invalid port number 70000");
  }
}

// The outcome tells a missing bucket, which gets its own message, from a failure such as a refused
// key.
struct BucketCase {
  const char* name;
  int status;
  std::string body;
  const char* outcome;  // "ok", "missing" or "error"
};
// Without a body the status decides: 301, 304 and 404 mean missing. A code in the body outranks it
// both ways: NotFound under 400 is missing, AccessDenied under 404 is an error.
const BucketCase kBucketCases[] = {
    {"Exists", 200, "", "ok"},
    {"Redirect", 301, "", "missing"},
    {"NotModified", 304, "", "missing"},
    {"NotFoundWithoutBody", 404, "", "missing"},
    {"NoSuchBucket", 404, "<Error><Code>NoSuchBucket</Code><Message>gone</Message></Error>", "missing"},
    {"NotFoundCode", 400, "<Error><Code>NotFound</Code></Error>", "missing"},
    {"NotFoundOtherCode", 404, "<Error><Code>AccessDenied</Code></Error>", "error"},
    {"Forbidden", 403, "", "error"},
    {"ServerError", 500, "<Error><Code>InternalError</Code></Error>", "error"},
};
class BucketCheck : public testing::TestWithParam<BucketCase> {};
TEST_P(BucketCheck, Outcome) {
  std::vector<Seen> seen;
  S3Provider s3(testConfig(), std::make_unique<ScriptedTransport>(
                                  std::deque<ScriptedTransport::Answer>{{GetParam().status, {}, GetParam().body}}, &seen));
  std::string outcome = "ok";
  try {
    s3.testConnection();
  } catch (const StateError& e) {
    outcome = "missing";
    // The message names the bucket and the endpoint, the two settings a user would have to
    // correct.
    EXPECT_STREQ(e.what(), "Bad state: Bucket 'bkt' not found at s3.example.com");
  } catch (const S3ServiceError& e) {
    outcome = "error";
    // The status survives in the error, so that callers can still tell a 403 from a 500.
    EXPECT_EQ(e.status(), GetParam().status);
  }
  EXPECT_EQ(outcome, GetParam().outcome);
  EXPECT_EQ(seen.at(0).method, "HEAD");
  // The bucket itself is asked for, without the prefix "root": a prefix that holds no objects yet
  // is no failure.
  EXPECT_EQ(seen.at(0).url, "https://s3.example.com/bkt");
}
INSTANTIATE_TEST_SUITE_P(Table, BucketCheck, testing::ValuesIn(kBucketCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scripted, ListingFollowsNextMarkerOrLastKeyAndMapsEtags) {
  // Two ways to go on are mixed: the first page names its NextMarker, the second is truncated
  // without one, so its last key has to serve. That key, root/q/, is a folder placeholder that
  // gives no entry and still moves the marker.
  auto s3 = provider({
      {200, {}, listPage("<Contents><Key>root/</Key></Contents>"
                         "<Contents><Key>root/.tarnwicker/format</Key></Contents>"
                         "<Contents><Key>root/a</Key><ETag>\"0CC175B9C0F1B6A831C399E269772661\"</ETag>"
                         "<Size>1</Size><LastModified>2024-01-01T00:00:00Z</LastModified></Contents>",
                         true, "root/m")},
      {200, {}, listPage("<Contents><Key>root/n</Key><ETag>\"abc-3\"</ETag></Contents>"
                         "<Contents><Key>root/q/</Key></Contents>",
                         true)},
      {200, {}, listPage("<Contents><Key>root/z</Key></Contents>", false)},
  });
  std::vector<engine::RemoteEntry> got;
  s3->list([&](engine::RemoteEntry e) { got.push_back(std::move(e)); }, {});
  // Six keys arrive and three entries come out: the root's own placeholder, the object under
  // .tarnwicker/ and the placeholder root/q/ are held back.
  ASSERT_EQ(got.size(), 3u);
  // The path is relative to the root and the time is in milliseconds since 1970. The hash is
  // lowered for comparing, while the ref keeps the service's spelling, since it is sent back in
  // conditions.
  EXPECT_EQ(got[0], (engine::RemoteEntry{"a", 1, 1704067200000, "0cc175b9c0f1b6a831c399e269772661",
                                         "0CC175B9C0F1B6A831C399E269772661"}));
  // A missing Size counts as 0 and a missing LastModified as unknown. The multipart ETag "abc-3"
  // still gives a ref, but no hash.
  EXPECT_EQ(got[1], (engine::RemoteEntry{"n", 0, std::nullopt, std::nullopt, "abc-3"}));
  EXPECT_EQ(got[2], (engine::RemoteEntry{"z", 0, std::nullopt, std::nullopt, ""}));
  ASSERT_EQ(seen_.size(), 3u);
  // Parameters go out sorted by name and with their slashes encoded, the form the signature is
  // computed over. The first page has no marker at all, not an empty one.
  EXPECT_EQ(seen_[0].url, "https://s3.example.com/bkt?max-keys=1000&prefix=root%2F");
  EXPECT_EQ(seen_[1].url, "https://s3.example.com/bkt?marker=root%2Fm&max-keys=1000&prefix=root%2F");
  EXPECT_EQ(seen_[2].url,
            "https://s3.example.com/bkt?marker=root%2Fq%2F&max-keys=1000&prefix=root%2F");
}

TEST_F(Scripted, TruncatedPageThatDoesNotMoveTheMarkerStops) {
  const char* same = listPage("<Contents><Key>root/a</Key></Contents>", true);
  // Copied at once, because the next listPage call overwrites the text behind the pointer.
  std::string page = same;
  auto s3 = provider({{200, {}, page}, {200, {}, page}, {200, {}, page}});
  int entries = 0;
  EXPECT_THROW(s3->list([&](engine::RemoteEntry) { ++entries; }, {}), StateError);
  // The first page moves the marker from nothing to root/a, the second names root/a again and ends
  // the listing with an error. Without that check the third answer would be fetched, and the same
  // page for ever after.
  EXPECT_EQ(seen_.size(), 2u);
  // A truncated page without any key has no marker to go on from.
  std::vector<Seen> seen;
  S3Provider empty(testConfig(), std::make_unique<ScriptedTransport>(
                                     std::deque<ScriptedTransport::Answer>{{200, {}, listPage("", true)}}, &seen));
  EXPECT_THROW(empty.list([](engine::RemoteEntry) {}, {}), StateError);
}

// A listing cut short must not look complete: the files it left out would seem to be missing from
// the storage.
TEST_F(Scripted, StoppedListingThrowsInsteadOfEndingEarly) {
  // Strings and not pointers: the second listPage call would otherwise replace the first page.
  const std::string first =
      listPage("<Contents><Key>root/a</Key></Contents><Contents><Key>root/b</Key></Contents>", true);
  const std::string last = listPage("<Contents><Key>root/c</Key></Contents>", false);
  // Stopped after the first entry of a page, after a page, and after the
  // last page's entries.
  for (int stopAfter : {1, 2, 3}) {
    SCOPED_TRACE(stopAfter);
    auto s3 = provider({{200, {}, first}, {200, {}, last}});
    std::stop_source stop;
    int entries = 0;
    EXPECT_THROW(s3->list(
                     [&](engine::RemoteEntry) {
                       // The stop comes from inside the callback, so the provider has to notice it
                       // between entries. At 3 the last entry has already been handed on, and the
                       // listing still throws.
                       if (++entries == stopAfter) stop.request_stop();
                     },
                     stop.get_token()),
                 RequestError);
    EXPECT_EQ(entries, stopAfter);
  }
}

TEST_F(Scripted, NulInAKeyStopsTheListing) {
  // The XML reference &#0; becomes a real NUL in the key. It must be refused because a C path ends
  // there: "d/a\0b" would be taken for "d/a".
  auto s3 = provider({{200,
                       {},
                       listPage("<Contents><Key>root/ok</Key></Contents><Contents><Key>root/d/a&#0;b</Key>"
                                "</Contents>",
                                false)}});
  try {
    s3->list([](engine::RemoteEntry) {}, {});
    FAIL() << "listed";
  } catch (const StateError& e) {
    // The NUL is written as backslash and zero. Left raw, it would end the message at "d/a" and
    // hide which key was meant.
    EXPECT_STREQ(e.what(), "Bad state: Remote listing contains unsafe paths, refusing to sync: d/a\\0b");
  }
}

TEST_F(Scripted, CompleteAnsweredWithAnErrorIn200FailsAndAborts) {
  S3Tuning tuning;
  // Four bytes as both threshold and part size turn the 7 bytes of "abcdefg" into a multipart
  // upload of "abcd" and "efg".
  tuning.multipartThreshold = 4;
  tuning.firstPartSize = 4;
  // In order: begin, two parts, complete, abort. Answers are dealt out by arrival, so the script
  // relies on part 1 being sent before part 2.
  auto s3 = provider({
                         {200, {}, "<InitiateMultipartUploadResult><UploadId>U1</UploadId></InitiateMultipartUploadResult>"},
                         {200, {{"etag", "\"p1\""}}, ""},
                         {200, {{"etag", "\"p2\""}}, ""},
                         {200, {}, "<Error><Code>InternalError</Code><Message>try again</Message></Error>"},
                         {204, {}, ""},
                     },
                     tuning);
  engine::HashingFileSource source(file("abcdefg"), "m.bin", 7);
  try {
    s3->upload(source, {});
    FAIL() << "an <Error> in a 200 answer was taken as success";
  } catch (const S3ServiceError& e) {
    // The error carries the code from the body, since the status, 200, says nothing of the
    // failure.
    EXPECT_EQ(e.code(), "InternalError");
  }
  ASSERT_EQ(seen_.size(), 5u);
  // The bare "uploads" parameter is sent with an equals sign, the way it stands in the signed form
  // of the query.
  EXPECT_EQ(seen_[0].url, "https://s3.example.com/bkt/root/m.bin?uploads=");
  EXPECT_EQ(seen_[1].url, "https://s3.example.com/bkt/root/m.bin?partNumber=1&uploadId=U1");
  EXPECT_EQ(seen_[1].body, "abcd");
  EXPECT_EQ(seen_[2].body, "efg");
  // The parts are listed by number with the ETags their PUTs were answered with. The quotes belong
  // to an ETag and are sent back, escaped for XML.
  EXPECT_EQ(seen_[3].body,
            "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<Part><PartNumber>1</PartNumber><ETag>&quot;p1&quot;</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>&quot;p2&quot;</ETag></Part></CompleteMultipartUpload>");
  EXPECT_EQ(seen_[3].header("x-amz-content-sha256"), sha256Hex(seen_[3].body));
  // The abort names the same upload id: otherwise the parts already sent would stay in the bucket
  // as an unfinished upload.
  EXPECT_EQ(seen_[4].method, "DELETE");
  EXPECT_EQ(seen_[4].url, "https://s3.example.com/bkt/root/m.bin?uploadId=U1");
}

TEST_F(Scripted, ResentBodiesStartOverAndKeepTheMd5Right) {
  S3Tuning tuning;
  tuning.multipartThreshold = 4;
  tuning.firstPartSize = 4;
  ScriptedTransport::Answer part2{200, {{"etag", "\"p2\""}}, ""};
  // The second part is opened and read twice, as when a connection breaks and the request is sent
  // again.
  part2.readTwice = 1;
  auto s3 = provider({{200, {}, "<InitiateMultipartUploadResult><UploadId>U</UploadId></InitiateMultipartUploadResult>"},
                      {200, {{"etag", "\"p1\""}}, ""},
                      part2,
                      {200, {{"etag", "\"p3\""}}, ""},
                      {200, {}, "<CompleteMultipartUploadResult><ETag>\"x-3\"</ETag></CompleteMultipartUploadResult>"}},
                     tuning);
  engine::HashingFileSource source(file("0123456789"), "r.bin", 10);
  engine::RemoteEntry entry = s3->upload(source, {});
  // The ref comes from the completing answer, unquoted. "x-3" is no MD5, so the entry has no hash.
  EXPECT_EQ(entry, (engine::RemoteEntry{"r.bin", 10, std::nullopt, std::nullopt, "x-3"}));
  EXPECT_EQ(seen_[2].body, "4567");
  EXPECT_EQ(seen_[3].body, "89");
  // The parts are "0123", "4567" and "89", and "4567" was read twice. The digest must count it
  // once: a source that simply went on hashing would end with the MD5 of "0123" "4567" "4567"
  // "89".
  EXPECT_EQ(source.md5(), md5Hex("0123456789"));
}

TEST_F(Scripted, FileThatChangedLengthFailsBeforeCompleting) {
  S3Tuning tuning;
  tuning.multipartThreshold = 4;
  tuning.firstPartSize = 4;
  // The answer with p2 is used up by the part whose body fails, so the 204 is left for the abort.
  auto s3 = provider({{200, {}, "<InitiateMultipartUploadResult><UploadId>U</UploadId></InitiateMultipartUploadResult>"},
                      {200, {{"etag", "\"p1\""}}, ""},
                      {200, {{"etag", "\"p2\""}}, ""},
                      {204, {}, ""}},
                     tuning);
  // Announced 8 bytes, the file holds 9 now: the source fails as the second
  // part's body reaches the announced length, so that part never completes.
  engine::HashingFileSource source(file("012345678"), "grown.bin", 8);
  EXPECT_THROW(s3->upload(source, {}), FileSystemError);
  std::vector<std::string> methods;
  for (const auto& r : seen_) methods.push_back(r.method);
  // The second PUT is missing because its body threw before it was recorded. What matters is the
  // end: a DELETE and no second POST, so the changed file is never completed into an object.
  EXPECT_EQ(methods, (std::vector<std::string>{"POST", "PUT", "DELETE"}));
}

TEST_F(Scripted, ObjectsAboveFiveTebibytesAreRefusedUnsent) {
  auto s3 = provider({});
  // One byte over 5 TiB. The path doesn't exist, so the refusal has to come from the announced
  // size alone; opening the file would give another error.
  engine::HashingFileSource source("/nonexistent/never-read", "huge.bin", (5LL << 40) + 1);
  EXPECT_THROW(s3->upload(source, {}), ArgumentError);
  EXPECT_TRUE(seen_.empty());
}

// A multipart upload may have at most 10000 parts, so the part size has to grow with the file.
TEST(S3PartSize, GrowsBySixteenMebibytesUntilTenThousandPartsHold) {
  const int64_t MiB = 1LL << 20;
  struct Case {
    int64_t length;
    int64_t part;
  } cases[] = {{64 * MiB, 64 * MiB},
               {10000 * 64 * MiB, 64 * MiB},
               {10000 * 64 * MiB + 1, 80 * MiB},
               {10000 * 80 * MiB + 1, 96 * MiB},
               {5LL << 40, 528 * MiB}};
  for (const auto& c : cases) EXPECT_EQ(s3PartSize(c.length), c.part) << c.length;
  // Rounded up by adding the part size less one before dividing: 5 TiB in parts of 528 MiB makes
  // 9930 parts.
  EXPECT_LE(((5LL << 40) + 528 * MiB - 1) / (528 * MiB), 10000);
}

// A 200 is no proof that the object is gone, so it fails like the 403.
TEST_F(Scripted, DeleteCompletesOnlyOn204) {
  auto s3 = provider({{204, {}, ""}, {200, {}, ""}, {403, {}, "<Error><Code>AccessDenied</Code></Error>"}});
  EXPECT_NO_THROW(s3->remove("a", {}));
  EXPECT_THROW(s3->remove("a", {}), S3ServiceError);
  EXPECT_THROW(s3->remove("a", {}), S3ServiceError);
}

TEST_F(Scripted, ServiceErrorTextsNeverCarryTheKeys) {
  // The service's message repeats both the key id and the secret of testConfig. Error texts end up
  // in front of users and in logs, so both are masked.
  auto s3 = provider({{403, {},
                       "<Error><Code>SignatureDoesNotMatch</Code><Message>key AKIDTESTKEY with SECRET/testsecret "
                       "rejected</Message></Error>"}});
  try {
    s3->remove("a", {});
    FAIL();
  } catch (const S3ServiceError& e) {
    EXPECT_STREQ(e.what(), "S3Exception: key *** with *** rejected (SignatureDoesNotMatch, HTTP 403)");
  }
}

TEST_F(Scripted, DownloadHandsOnTheBodyOrFails) {
  auto s3 = provider({{200, {}, "payload"}, {404, {}, "<Error><Code>NoSuchKey</Code><Message>nope</Message></Error>"}});
  std::string got;
  s3->openDownload("f", [&](std::string_view c) { got.append(c); }, {});
  EXPECT_EQ(got, "payload");
  got.clear();
  // The error's XML must go into the exception and not to the sink, where it would be written as
  // the file's content.
  EXPECT_THROW(s3->openDownload("f", [&](std::string_view c) { got.append(c); }, {}), S3ServiceError);
  EXPECT_EQ(got, "");
}

// The MD5 of "x", as an ETag and in base64.
const char* const kMd5OfX = "\"9dd4e461268c8034f5c8564e155c67a6\"";
// Content-MD5 takes the 16 raw digest bytes in base64 and not the hex digits an ETag has.
const char* const kMd5OfXBase64 = "ndTkYSaMgDT1yFZOFVxnpg==";

// The version of "x" a run saw in its listing. The ref has no quotes; they are put back when it is
// sent as If-Match.
engine::RemoteEntry listedX(const std::string& ref) {
  return {"x", 1, std::nullopt, std::nullopt, ref};
}

const char* const kPreconditionFailed = "<Error><Code>PreconditionFailed</Code></Error>";

// The first conditional call spends five requests on a throwaway object to see which conditions
// the service honours. The result is kept: the five calls after it send nothing of the kind.
TEST_F(Scripted, WritesCarryTheirConditionsOnceTheServiceIsSeenToHonourThem) {
  auto s3 = provider({
      {200, {}, ""},                   // the check's object
      {412, {}, kPreconditionFailed},  // If-None-Match: * over it
      {412, {}, kPreconditionFailed},  // an If-Match it fails
      {412, {}, kPreconditionFailed},  // the DELETE with that If-Match
      {204, {}, ""},                   // the object goes
      {200, {{"etag", kMd5OfX}}, ""},
      {412, {}, "<Error><Code>PreconditionFailed</Code></Error>"},
      // The look at whether the refusal met this write's own first arrival.
      {200, {{"etag", "\"another\""}, {"content-length", "1"}}, ""},
      {409, {}, "<Error><Code>ConditionalRequestConflict</Code></Error>"},
      {404, {}, "<Error><Code>NoSuchKey</Code></Error>"},
      {204, {}, ""},
      {404, {}, "<Error><Code>NoSuchKey</Code></Error>"},
      {412, {}, "<Error><Code>PreconditionFailed</Code></Error>"},
  });
  engine::HashingFileSource source(file("x"), "x", 1);
  // For a file that was not there before: If-None-Match: * makes the service refuse it if someone
  // else has created it meanwhile.
  EXPECT_EQ(s3->upload(source, engine::WriteBase::nothing(), {}).hash, "9dd4e461268c8034f5c8564e155c67a6");
  // A 412 could also mean that this write arrived, its answer was lost and it was sent again. The
  // HEAD settles it: the object's ETag is not the MD5 of "x", so someone else wrote it.
  EXPECT_THROW(s3->upload(source, engine::WriteBase::listed(listedX("old")), {}), RemoteChangedError);
  // A 409 is treated like a 412. The HEAD finds no object at all, which also differs from the
  // listed version.
  EXPECT_THROW(s3->upload(source, engine::WriteBase::listed(listedX("old")), {}), RemoteChangedError);
  s3->remove("x", engine::WriteBase::listed(listedX("old")), {});
  s3->remove("x", engine::WriteBase::listed(listedX("old")), {});  // gone already
  // Refused with 412, the delete throws straight away: unlike an upload it needs no HEAD first.
  EXPECT_THROW(s3->remove("x", engine::WriteBase::listed(listedX("old")), {}), RemoteChangedError);
  // Five for the check, one for the new file, two for each refused overwrite and one for each of
  // the three deletes.
  ASSERT_EQ(seen_.size(), 13u);
  // Each header against the check's object, which exists.
  EXPECT_NE(seen_[0].url.find("/bkt/root/.tarnwicker/condition-check-"), std::string::npos) << seen_[0].url;
  for (std::size_t i : {1u, 2u, 3u, 4u}) EXPECT_EQ(seen_[i].url, seen_[0].url) << i;
  // Method and header values are joined, and a missing header adds nothing: plain "PUT" therefore
  // also proves that neither condition was sent.
  EXPECT_EQ(seen_[0].method + seen_[0].header("If-Match") + seen_[0].header("If-None-Match"), "PUT");
  EXPECT_EQ(seen_[1].method + seen_[1].header("If-None-Match"), "PUT*");
  EXPECT_EQ(seen_[2].method + seen_[2].header("If-Match"), "PUT\"00000000000000000000000000000000\"");
  // A delete is checked on its own, since a service may honour If-Match on writes and ignore it on
  // deletes.
  EXPECT_EQ(seen_[3].method + seen_[3].header("If-Match"), "DELETE\"00000000000000000000000000000000\"");
  // Without a condition, so that the check's object goes whatever its ETag is.
  EXPECT_EQ(seen_[4].method + seen_[4].header("If-Match"), "DELETE");
  EXPECT_EQ(seen_[5].header("If-None-Match"), "*");
  // The upload brings the MD5 of its body, so the service can refuse one that was damaged on the
  // way.
  EXPECT_EQ(seen_[5].header("Content-MD5"), kMd5OfXBase64);
  EXPECT_EQ(seen_[5].body, "x");
  // The requests for "x" that carry the listed version: two overwrites and three deletes. The two
  // HEADs between them are checked next.
  for (std::size_t i : {6u, 8u, 10u, 11u, 12u}) EXPECT_EQ(seen_[i].header("If-Match"), "\"old\"") << i;
  for (std::size_t i : {7u, 9u}) EXPECT_EQ(seen_[i].method, "HEAD") << i;
  EXPECT_EQ(seen_[10].method, "DELETE");
}

// A service that honours If-Match but takes If-None-Match otherwise (ignores
// it, refuses it, or fails it with an error of its own), and one that
// ignores conditions on deletes and answers 404 to the DELETE of any missing
// key: only what it honours is sent.
struct ProbeCase {
  const char* name;
  std::vector<ScriptedTransport::Answer> check;  // after the check's object
  // Method plus " if" for If-Match or " if-none" for If-None-Match. The strings are both the
  // expectation and the source of the scripted answers.
  std::vector<std::string> sent;                 // a new file, an overwrite and a delete
};

class ScriptedProbe : public Scripted, public testing::WithParamInterface<ProbeCase> {};

TEST_P(ScriptedProbe, OnlyHonouredConditionsAreSent) {
  const auto& c = GetParam();
  // The check's object is stored first in each case; the case supplies the rest of the check.
  std::deque<ScriptedTransport::Answer> answers{{200, {}, ""}};
  answers.insert(answers.end(), c.check.begin(), c.check.end());
  // The look before an unconditional delete finds the listed version, with the same ETag and
  // length, so the delete may go ahead.
  const ScriptedTransport::Answer kept{200, {{"etag", "\"old\""}, {"content-length", "1"}}, ""};
  // One answer per expected request, chosen by its kind. If the provider sent others, the answers
  // would no longer fit and the final comparison would show what went out.
  for (const auto& sent : c.sent)
    answers.push_back(sent == "HEAD"               ? kept
                      : sent.starts_with("DELETE") ? ScriptedTransport::Answer{204, {}, ""}
                                                   : ScriptedTransport::Answer{200, {{"etag", kMd5OfX}}, ""});
  auto s3 = provider(std::move(answers));
  engine::HashingFileSource source(file("x"), "x", 1);
  s3->upload(source, engine::WriteBase::nothing(), {});
  s3->upload(source, engine::WriteBase::listed(listedX("old")), {});
  s3->remove("x", engine::WriteBase::listed(listedX("old")), {});
  std::vector<std::string> sent;
  // Skips the check, which is the stored object plus the case's own answers, and leaves the three
  // calls under test.
  for (std::size_t i = 1 + c.check.size(); i < seen_.size(); ++i)
    sent.push_back(seen_[i].method + (seen_[i].header("If-Match").empty() ? "" : " if") +
                   (seen_[i].header("If-None-Match").empty() ? "" : " if-none"));
  EXPECT_EQ(sent, c.sent);
}

// A 200 to If-None-Match: * over an existing object shows that the header is ignored, and a 501
// that it isn't supported: new files then go as a plain PUT. In the last case the conditional
// delete answers 204 although it should fail, so the check's object is gone already and three
// answers are enough; later deletes look with a HEAD first.
const ProbeCase kProbes[] = {
    {"IfNoneMatchIgnored",
     {{200, {}, ""}, {412, {}, kPreconditionFailed}, {412, {}, kPreconditionFailed}, {204, {}, ""}},
     {"PUT", "PUT if", "DELETE if"}},
    {"IfNoneMatchRefused",
     {{501, {}, "<Error><Code>NotImplemented</Code><Message>If-None-Match</Message></Error>"},
      {412, {}, kPreconditionFailed},
      {412, {}, kPreconditionFailed},
      {204, {}, ""}},
     {"PUT", "PUT if", "DELETE if"}},
    {"DeletesIgnoredMissingKeys404",
     {{412, {}, kPreconditionFailed}, {412, {}, kPreconditionFailed}, {204, {}, ""}},
     {"PUT if-none", "PUT if", "HEAD", "DELETE"}},
};
INSTANTIATE_TEST_SUITE_P(Table, ScriptedProbe, testing::ValuesIn(kProbes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scripted, AServiceThatRefusesTheHeaderGetsTheCheckBeforeFromThenOn) {
  // The check finds the conditions honoured; the 400 to the real upload then says otherwise, and
  // that answer has to win.
  auto s3 = provider({
      {200, {}, ""},
      {412, {}, kPreconditionFailed},
      {412, {}, kPreconditionFailed},
      {412, {}, kPreconditionFailed},
      {204, {}, ""},
      {400, {}, "<Error><Code>InvalidArgument</Code><Message>Unsupported header If-Match</Message></Error>"},
      {200, {{"etag", "\"old\""}, {"content-length", "1"}}, ""},  // HEAD: still the listed version
      {200, {{"etag", kMd5OfX}}, ""},
      {200, {{"etag", "\"other\""}, {"content-length", "1"}}, ""},  // HEAD: another version now
      {204, {}, ""},
  });
  engine::HashingFileSource source(file("x"), "x", 1);
  // Three requests: the conditional PUT that is refused, a HEAD that still finds "old", then the
  // PUT without a condition.
  s3->upload(source, engine::WriteBase::listed(listedX("old")), {});
  // If-Match is not tried again. The HEAD comes first, finds "other", and nothing is written.
  EXPECT_THROW(s3->upload(source, engine::WriteBase::listed(listedX("old")), {}), RemoteChangedError);
  s3->remove("x", engine::WriteBase::listed(listedX("old")), {});  // deletes keep theirs
  std::vector<std::string> sent;
  for (const auto& r : seen_) sent.push_back(r.method + (r.header("If-Match").empty() ? "" : " if"));
  // The first five are the check. Only uploads fall back to HEAD and PUT; the last entry shows
  // that the delete still carries its condition.
  EXPECT_EQ(sent, (std::vector<std::string>{"PUT", "PUT", "PUT if", "DELETE if", "DELETE", "PUT if", "HEAD", "PUT",
                                            "HEAD", "DELETE if"}));
}

// A key allowed to write but not to delete (a backup's): its uploads are
// still checked by the service, its deletes fail as they would anyway.
TEST_F(Scripted, AKeyThatMayNotDeleteKeepsItsUploadsChecked) {
  const std::string denied = "<Error><Code>AccessDenied</Code></Error>";
  // The 403 ends the check after four requests: clearing away its object would be refused as well.
  auto s3 = provider({
      {200, {}, ""},
      {412, {}, kPreconditionFailed},
      {412, {}, kPreconditionFailed},
      {403, {}, denied},
      {200, {{"etag", kMd5OfX}}, ""},
      {200, {{"etag", "\"old\""}, {"content-length", "1"}}, ""},
      {403, {}, denied},
  });
  engine::HashingFileSource source(file("x"), "x", 1);
  s3->upload(source, engine::WriteBase::nothing(), {});
  // Whether deletes honour conditions could not be learned, so this one looks with a HEAD and then
  // sends a plain DELETE, which is refused.
  EXPECT_THROW(s3->remove("x", engine::WriteBase::listed(listedX("old")), {}), S3ServiceError);
  std::vector<std::string> sent;
  for (const auto& r : seen_)
    sent.push_back(r.method + (r.header("If-Match").empty() ? "" : " if") +
                   (r.header("If-None-Match").empty() ? "" : " if-none"));
  EXPECT_EQ(sent,
            (std::vector<std::string>{"PUT", "PUT if-none", "PUT if", "DELETE if", "PUT if-none", "HEAD", "DELETE"}));

  // A delete that comes first fails with the refusal.
  std::vector<Seen> seen;
  S3Provider first(
      testConfig(),
      std::make_unique<ScriptedTransport>(
          std::deque<ScriptedTransport::Answer>{
              {200, {}, ""}, {412, {}, kPreconditionFailed}, {412, {}, kPreconditionFailed}, {403, {}, denied}},
          &seen));
  // The refusal met during the check is passed on as the delete's own result. Had another request
  // followed, the script would have run out and thrown a SocketError instead.
  EXPECT_THROW(first.remove("x", engine::WriteBase::listed(listedX("old")), {}), S3ServiceError);
  EXPECT_EQ(seen.size(), 4u);
}

// What the service stored against what was sent, and a download against
// its answer's ETag; an ETag of an object encrypted with a KMS key is no
// MD5 and is not compared.
TEST_F(Scripted, EtagsAreComparedWithTheMd5UnlessTheObjectIsEncryptedWithAKey) {
  // The MD5 of "a", so it can't match the "x" that is sent and received.
  const std::string other = "\"0cc175b9c0f1b6a831c399e269772661\"";
  const HeaderList kms{{"etag", other}, {"x-amz-server-side-encryption", "aws:kms"}};
  const HeaderList plain{{"etag", other}};
  auto s3 =
      provider({{200, plain, ""}, {200, kms, ""}, {200, plain, "x"}, {200, kms, "x"}, {200, {{"etag", kMd5OfX}}, "x"}});
  engine::HashingFileSource source(file("x"), "x", 1);
  // The service says it stored something other than what was sent, so the 200 is not taken as
  // success.
  EXPECT_THROW(s3->upload(source, {}), UploadNotStoredError);
  // The same ETag with KMS encryption says nothing about the content: the upload stands, but no
  // hash is reported.
  EXPECT_EQ(s3->upload(source, {}).hash, std::nullopt);
  std::string got;
  auto sink = [&](std::string_view c) { got.append(c); };
  // Its ref equals the ETag of the next two answers, so the version matches and only the
  // comparison with the content's MD5 can fail.
  const engine::RemoteEntry listed{"x", 1, std::nullopt, std::nullopt, "0cc175b9c0f1b6a831c399e269772661"};
  EXPECT_THROW(s3->openDownload(listed, sink, {}), TransferMismatchError);
  // A wrong MD5 is known only once the whole body has been handed on, so the sink may have got
  // bytes by the time the call throws.
  got.clear();
  s3->openDownload(listed, sink, {});
  EXPECT_EQ(got, "x");
  // The listing named another version.
  got.clear();
  EXPECT_THROW(s3->openDownload(listed, sink, {}), TransferMismatchError);
  // This ETag fits the content but not the listed version. The headers alone show that, so the
  // download is refused before a byte reaches the sink.
  EXPECT_EQ(got, "");
}

TEST_F(Scripted, AClockOffTheServicesIsSetByItsAnswer) {
  const std::string skewed = "<Error><Code>RequestTimeTooSkewed</Code></Error>";
  // 10 February 2024, 31 days ahead of the Date in the service's answers.
  SigningClock device = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1707523200)); };
  std::vector<Seen> seen;
  S3Provider s3(testConfig(),
                std::make_unique<ScriptedTransport>(
                    std::deque<ScriptedTransport::Answer>{{403, {{"date", "Wed, 10 Jan 2024 00:00:00 GMT"}}, skewed},
                                                          {204, {}, ""},
                                                          {204, {}, ""},
                                                          {403, {{"date", "Wed, 10 Jan 2024 00:00:00 GMT"}}, skewed}},
                    &seen),
                S3Tuning{}, device);
  // Two requests: refused at the device's time, then sent again at the time taken from the
  // answer's Date.
  s3.remove("a", {});
  // One request: the offset is remembered, so it is right at the first attempt.
  s3.remove("b", {});
  // Refused again at the same offset: not sent a third time.
  EXPECT_THROW(s3.remove("c", {}), S3ServiceError);
  ASSERT_EQ(seen.size(), 4u);
  // Only the first request is signed with the device's own time.
  EXPECT_EQ(seen[0].header("x-amz-date"), "20240210T000000Z");
  for (std::size_t i : {1u, 2u, 3u}) EXPECT_EQ(seen[i].header("x-amz-date"), "20240110T000000Z") << i;
}

// The request sent again carries the same body, and its signature that
// body's hash.
TEST_F(Scripted, ARequestSignedAgainKeepsItsBodyAndItsHash) {
  const std::string skewed = "<Error><Code>RequestTimeTooSkewed</Code></Error>";
  std::vector<Seen> seen;
  S3Provider s3(testConfig(),
                std::make_unique<ScriptedTransport>(
                    std::deque<ScriptedTransport::Answer>{{403, {{"date", "Wed, 10 Jan 2024 00:00:00 GMT"}}, skewed},
                                                          {200, {}, ""}},
                    &seen),
                S3Tuning{}, [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1707523200)); });
  // Unlike the deletes above, this request has a body, which must still be there for the second
  // attempt.
  s3.ensureLayoutVersion(1, {});
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.body, "1\n");
    EXPECT_EQ(request.header("x-amz-content-sha256"), sha256Hex("1\n"));
  }
  // The time is part of what is signed, so the second signature must differ; an unchanged one
  // would be refused again.
  EXPECT_NE(seen[0].header("Authorization"), seen[1].header("Authorization"));
}

struct TransientCase {
  const char* name;
  std::exception_ptr error;
  // Whether trying again may help.
  bool transient;
};
// The status decides and not the code: InternalError is transient under 500 but not inside a 200.
// Of the 4xx answers here only 408 and 429 count. A null pointer is no error and gives false
// instead of a crash.
std::vector<TransientCase> transientCases() {
  return {
      {"Socket", std::make_exception_ptr(SocketError("refused")), true},
      {"Timeout", std::make_exception_ptr(TimeoutError("slow")), true},
      {"OtherRequestFailure", std::make_exception_ptr(RequestError("aborted")), false},
      {"Status408", std::make_exception_ptr(S3ServiceError("RequestTimeout", "", 408)), true},
      {"Status429", std::make_exception_ptr(S3ServiceError("SlowDown", "", 429)), true},
      {"Status500", std::make_exception_ptr(S3ServiceError("InternalError", "", 500)), true},
      {"Status503", std::make_exception_ptr(S3ServiceError("SlowDown", "", 503)), true},
      {"Status599", std::make_exception_ptr(S3ServiceError("", "", 599)), true},
      {"Status403", std::make_exception_ptr(S3ServiceError("AccessDenied", "", 403)), false},
      {"Status404", std::make_exception_ptr(S3ServiceError("NoSuchKey", "", 404)), false},
      {"ErrorIn200", std::make_exception_ptr(S3ServiceError("InternalError", "", 200)), false},
      {"State", std::make_exception_ptr(StateError("x")), false},
      {"Format", std::make_exception_ptr(FormatError("x")), false},
      {"None", nullptr, false},
  };
}
class Transient : public testing::TestWithParam<TransientCase> {};
TEST_P(Transient, Classified) {
  std::vector<Seen> seen;
  // Only the classification is asked for, so the script is empty.
  S3Provider s3(testConfig(), std::make_unique<ScriptedTransport>(std::deque<ScriptedTransport::Answer>{}, &seen));
  EXPECT_EQ(s3.isTransientError(GetParam().error), GetParam().transient);
}
INSTANTIATE_TEST_SUITE_P(Table, Transient, testing::ValuesIn(transientCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes the marker elements ready made in `next`, because a page goes on from a pair, the key and
// the upload id.
std::string uploadsPage(const std::string& uploads, bool truncated, const std::string& next = "") {
  return "<ListMultipartUploadsResult><IsTruncated>" + std::string(truncated ? "true" : "false") + "</IsTruncated>" +
         next + uploads + "</ListMultipartUploadsResult>";
}

// The start time is put in as given, so a test can also pass one that can't be parsed.
std::string upload(const std::string& key, const std::string& id, const std::string& initiated) {
  return "<Upload><Key>" + key + "</Key><UploadId>" + id + "</UploadId><Initiated>" + initiated +
         "</Initiated></Upload>";
}

// The service's clock, from the listing's Date, tells an upload's age; the
// device's own, here a month ahead or a month behind, plays no part.
TEST_F(Scripted, BatchAbortsUnfinishedUploadsOfADayAgoUnderTheRootOnly) {
  // Puts the limit at 9 January, midnight. Upload u1 is two days old and u4 a day and a second:
  // both go. At twelve hours u2 stays, and so does u3, whose age can't be told.
  const HeaderList serverNow{{"date", "Wed, 10 Jan 2024 00:00:00 GMT"}};
  // Days since 1970: 19732 is 10 January 2024, the service's own day, and the others lie 30 days
  // to either side. The requests must be the same for the three.
  for (int64_t deviceDays : {19702, 19732, 19762}) {
    seen_.clear();
    SigningClock device = [deviceDays] {
      return std::chrono::system_clock::time_point(std::chrono::hours(24 * deviceDays));
    };
    auto s3 = std::make_unique<S3Provider>(
        testConfig(),
        std::make_unique<ScriptedTransport>(
            std::deque<ScriptedTransport::Answer>{
                {200, serverNow,
                 uploadsPage(upload("root/a", "u1", "2024-01-08T00:00:00Z") +
                                 // A service that answers more than the prefix asked for.
                                 upload("rootx/b", "u9", "2024-01-01T00:00:00Z") +
                                 upload("root/b", "u2", "2024-01-09T12:00:00Z"),
                             true, "<NextKeyMarker>root/b</NextKeyMarker><NextUploadIdMarker>u2</NextUploadIdMarker>")},
                {204, {}, ""},
                {200, serverNow,
                 uploadsPage(upload("root/c", "u3", "unknown") + upload("root/d", "u4", "2024-01-08T23:59:59Z"),
                             false)},
                {404, {}, "<Error><Code>NoSuchUpload</Code></Error>"},
            },
            &seen_),
        S3Tuning{}, device);
    // Returns normally although the last abort is answered 404: an upload that is gone already is
    // no failure.
    EXPECT_EQ(s3->beginBatch(4), nullptr);
    std::vector<std::string> sent;
    for (const auto& request : seen_) sent.push_back(request.method + " " + request.url);
    // The first page's abort is sent before the second page is fetched, and both markers are
    // passed on. Upload u9 lies under rootx/, which starts with "root" but not with "root/", so it
    // isn't touched.
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "GET https://s3.example.com/bkt?max-uploads=1000&prefix=root%2F&uploads=",
                        "DELETE https://s3.example.com/bkt/root/a?uploadId=u1",
                        "GET https://s3.example.com/bkt?key-marker=root%2Fb&max-uploads=1000&prefix=root%2F&"
                        "upload-id-marker=u2&uploads=",
                        "DELETE https://s3.example.com/bkt/root/d?uploadId=u4",
                    }))
        << deviceDays;
  }
}

TEST_F(Scripted, BatchWithoutTheServicesTimeAbortsNothing) {
  // No Date, one without its weekday, and one with an unknown month.
  for (const char* date : {"", "10 Jan 2024 00:00:00", "Wed, 10 Foo 2024 00:00:00 GMT"}) {
    seen_.clear();
    HeaderList headers;
    if (*date) headers.emplace_back("date", date);
    // Begun in 2000, this upload is old by nearly any clock. It stays because the device's time is
    // no substitute for the service's.
    auto s3 = provider({{200, headers, uploadsPage(upload("root/a", "u1", "2000-01-08T00:00:00Z"), false)}});
    EXPECT_EQ(s3->beginBatch(4), nullptr);
    EXPECT_EQ(seen_.size(), 1u) << date;
  }
}

// The result is in milliseconds. Each refused text breaks one thing: the zone, the four-digit
// year, the day's range, the hour's range or the month's name, besides the empty text.
TEST(S3HttpDate, ParsesTheFixedFormOnly) {
  EXPECT_EQ(parseHttpDateMs("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777000);
  EXPECT_EQ(parseHttpDateMs("Wed, 10 Jan 2024 00:00:00 GMT"), 1704844800000);
  for (const char* bad :
       {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Nov 94 08:49:37 GMT", "Sun, 32 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:49:37 GMT", "Sun, 06 ovN 1994 08:49:37 GMT"})
    EXPECT_EQ(parseHttpDateMs(bad), std::nullopt) << bad;
}

// Clearing up old uploads is a side job: whatever goes wrong with it must not keep the batch from
// starting.
TEST_F(Scripted, BatchBeginsWhateverTheUploadListingMeets) {
  // Truncated, but with markers that lead back to the same page.
  const std::string stuck =
      uploadsPage("", true, "<NextKeyMarker>root/a</NextKeyMarker><NextUploadIdMarker>u1</NextUploadIdMarker>");
  const HeaderList dated{{"date", "Wed, 10 Jan 2024 00:00:00 GMT"}};
  struct Case {
    const char* name;
    std::deque<ScriptedTransport::Answer> answers;
    std::size_t requests;  // answered
  };
  const Case cases[] = {
      {"Refused", {{403, {}, "<Error><Code>AccessDenied</Code></Error>"}}, 1},
      {"NotImplemented", {{501, {}, "<Error><Code>NotImplemented</Code></Error>"}}, 1},
      {"Unreadable", {{200, {}, "<html>busy</html>"}}, 1},
      {"TransportFailure", {}, 0},  // the script has no answer: the transport throws
      {"MarkersThatDoNotMove", {{200, dated, stuck}, {200, dated, stuck}, {200, dated, stuck}}, 2},
  };
  for (const Case& c : cases) {
    std::vector<Seen> seen;
    S3Provider s3(testConfig(), std::make_unique<ScriptedTransport>(c.answers, &seen));
    EXPECT_EQ(s3.beginBatch(2), nullptr) << c.name;
    EXPECT_EQ(seen.size(), c.requests) << c.name;
  }
}

TEST_F(Scripted, ConstantAnswers) {
  auto s3 = provider({});
  EXPECT_EQ(s3->capabilities(), (engine::ProviderCapabilities{true, engine::ChecksumKind::md5, false}));
  // The script is empty, so listing unfinished uploads fails in the transport, and the batch still
  // begins for any of these worker counts.
  for (int workers : {1, 2, 4, 8}) EXPECT_EQ(s3->beginBatch(workers), nullptr);
  EXPECT_EQ(s3->keyFor("a/b.txt"), "root/a/b.txt");
  // With no prefix a key is the bare path, without a slash in front.
  S3Provider bare(testConfig(""), std::make_unique<ScriptedTransport>(std::deque<ScriptedTransport::Answer>{}, &seen_));
  EXPECT_EQ(bare.keyFor("a/b.txt"), "a/b.txt");
  S3Config raw = testConfig();
  // Assigned past makeS3Config, so the untidy prefix reaches the constructor. The provider has to
  // normalise it itself, or its keys would hold blanks and doubled slashes.
  raw.prefix = " /backup//laptop/ ";
  S3Provider unnormalised(raw, std::make_unique<ScriptedTransport>(std::deque<ScriptedTransport::Answer>{}, &seen_));
  EXPECT_EQ(unnormalised.keyFor("a/b.txt"), "backup/laptop/a/b.txt");
}

}  // namespace
}  // namespace tw::providers
