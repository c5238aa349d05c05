/*
 * Pins the JSON form of a sync report in both directions. What toJson writes is compared as exact
 * text, and fromJson is given either that output or a copy with a few members changed. Apart from
 * the empty-list case, each test starts from sample() and spells out only what differs. Reading is
 * lenient about the optional lists, the conflict versions and unknown members, and strict
 * elsewhere: a wrong shape ends in TypeError, an unknown status word in ArgumentError.
 */
#include "engine/src/model/report.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/errors.h"
#include "core/json.h"

namespace tw::engine {
namespace {

// Values are given by position, so they must follow the member order of SyncReport. 9000000000
// does not fit in 32 bits, the empty relPath belongs to a failure of the whole run, and the
// newline and the "ü" bring escaping and UTF-8 into every test that uses this report.
SyncReport sample() {
  return SyncReport{"p-1",
                    1700000000123,
                    4567,
                    3,
                    9000000000,
                    1,
                    SyncStatus::partial,
                    {{"a/b.txt", "SocketException: Connection refused"}, {"", "whole run\nsecond line"}},
                    {{"x.txt", "x (conflict laptop 2024-03-07).txt", "laptop"}},
                    {"note one", "ü note"}};
}

// The result is dereferenced without a check, so text has to be valid JSON.
ordered_json parse(const std::string& text) {
  return *json::tryParse(text);
}

// The comparison is on text, so a change of member order or added white space fails here even
// though the parsed value would be equal. The newline comes out as the two characters \n, while
// "ü" stays as it is.
TEST(SyncReportJson, WritesMembersInOrderCompactly) {
  EXPECT_EQ(json::dump(sample().toJson()),
            R"({"pairingId":"p-1","startedAtMs":1700000000123,"durationMs":4567,"filesTransferred":3,)"
            R"("bytesTransferred":9000000000,"filesDeleted":1,"status":"partial","failures":[{"relPath":"a/b.txt",)"
            R"("message":"SocketException: Connection refused"},{"relPath":"","message":"whole run\nsecond line"}],)"
            R"("conflicts":[{"relPath":"x.txt","conflictRelPath":"x (conflict laptop 2024-03-07).txt",)"
            R"("device":"laptop"}],"notes":["note one","ü note"]})");
}

// An empty list is still written, which matters for failures: fromJson refuses a report without
// it.
TEST(SyncReportJson, EmptyListsAreWrittenAsEmptyArrays) {
  SyncReport r{"p", 1, 0, 0, 0, 0, SyncStatus::ok, {}, {}, {}};
  EXPECT_EQ(json::dump(r.toJson()),
            R"({"pairingId":"p","startedAtMs":1,"durationMs":0,"filesTransferred":0,"bytesTransferred":0,)"
            R"("filesDeleted":0,"status":"ok","failures":[],"conflicts":[],"notes":[]})");
}

TEST(SyncReportJson, RoundTripsThroughText) {
  for (auto status : {SyncStatus::ok, SyncStatus::partial, SyncStatus::attention, SyncStatus::failed}) {
    SyncReport r = sample();
    r.status = status;
    EXPECT_EQ(SyncReport::fromJson(parse(json::dump(r.toJson()))), r);
  }
}

TEST(SyncReportJson, InvalidUtf8InAMessageNeverThrows) {
  SyncReport r = sample();
  // C3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it; FF is never valid
  // in UTF-8. So C3 and FF each become the replacement character EF BF BD, and the "(" survives.
  r.failures = {{"f", std::string("bad \xC3\x28 bytes \xFF")}};
  std::string text;
  ASSERT_NO_THROW(text = json::dump(r.toJson()));
  auto back = SyncReport::fromJson(parse(text));
  EXPECT_EQ(back.failures.at(0).message, "bad \xEF\xBF\xBD( bytes \xEF\xBF\xBD");
}

TEST(SyncReportJson, OptionalListsMayBeMissingOrNull) {
  auto j = sample().toJson();
  j.erase("conflicts");
  // Null is read like the missing member above: both give an empty list.
  j["notes"] = nullptr;
  j["extra"] = 5;
  // Unknown members are passed over inside a list entry as well as at the top level.
  j["failures"][0]["extra"] = true;
  auto r = SyncReport::fromJson(j);
  EXPECT_TRUE(r.conflicts.empty());
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(r.failures, sample().failures);
}

// A conflict's versions: written after the three names when known, read
// back whole, and optional on read (a report stored before they were
// recorded has none).
TEST(SyncReportJson, ConflictVersionsRoundTripAndMayBeMissing) {
  SyncReport r = sample();
  // The quotes are part of the remoteRef value, so the expected text below shows them escaped.
  r.conflicts[0].file = ConflictVersion{9, 1700000000000001, "\"e1\"", 9, 1700000000000};
  // An absent remoteModifiedMs is written as null, not left out, and an empty remoteRef stays an
  // empty string.
  r.conflicts[0].copy = ConflictVersion{4, 1600000000000002, "", 4, std::nullopt};
  const std::string text = json::dump(r.toJson());
  EXPECT_NE(text.find(R"("device":"laptop","file":{"localSize":9,"localMtimeMicros":1700000000000001,)"
                      R"("remoteRef":"\"e1\"","remoteSize":9,"remoteModifiedMs":1700000000000},"copy":{"localSize":4,)"
                      R"("localMtimeMicros":1600000000000002,"remoteRef":"","remoteSize":4,"remoteModifiedMs":null}})"),
            std::string::npos)
      << text;
  EXPECT_EQ(SyncReport::fromJson(parse(text)), r);

  auto j = r.toJson();
  j["conflicts"][0].erase("copy");
  j["conflicts"][0]["file"] = nullptr;
  auto older = SyncReport::fromJson(j);
  EXPECT_FALSE(older.conflicts[0].file);
  EXPECT_FALSE(older.conflicts[0].copy);
  EXPECT_EQ(older.conflicts[0].relPath, "x.txt");

  j = r.toJson();
  // Within a version only this member is shown to be optional; the cases below demand the others.
  j["conflicts"][0]["file"].erase("remoteModifiedMs");
  EXPECT_EQ(SyncReport::fromJson(j).conflicts[0].file->remoteModifiedMs, std::nullopt);
  // A version that is present but malformed fails the whole read; it is not treated as if it were
  // missing.
  for (auto change : std::vector<std::function<void(ordered_json&)>>{
           [](ordered_json& e) { e["file"] = "x"; },
           [](ordered_json& e) { e["file"]["localSize"] = "9"; },
           [](ordered_json& e) { e["copy"].erase("remoteRef"); },
       }) {
    j = r.toJson();
    change(j["conflicts"][0]);
    EXPECT_THROW(SyncReport::fromJson(j), TypeError);
  }
}

TEST(SyncReportJson, RejectsMalformedReports) {
  // Two number cases are easy to misjudge: 2.0 is refused although it is whole, because it parses
  // as a floating-point value, and 9223372036854775808 is 2^63, one more than a signed 64-bit
  // integer holds. Both go through parse() so that the JSON reader picks the number type, as it
  // would for stored text.
  struct Case {
    const char* label;
    std::function<void(ordered_json&)> change;
    bool argumentError;  // otherwise a type error
  } cases[] = {
      {"failures missing", [](ordered_json& j) { j.erase("failures"); }, false},
      {"failures null", [](ordered_json& j) { j["failures"] = nullptr; }, false},
      {"pairingId missing", [](ordered_json& j) { j.erase("pairingId"); }, false},
      {"pairingId number", [](ordered_json& j) { j["pairingId"] = 1; }, false},
      {"startedAtMs real", [](ordered_json& j) { j["startedAtMs"] = 1.5; }, false},
      {"startedAtMs whole real", [](ordered_json& j) { j["startedAtMs"] = parse("2.0"); }, false},
      {"startedAtMs text", [](ordered_json& j) { j["startedAtMs"] = "12"; }, false},
      {"durationMs null", [](ordered_json& j) { j["durationMs"] = nullptr; }, false},
      {"filesDeleted too large", [](ordered_json& j) { j["filesDeleted"] = parse("9223372036854775808"); }, false},
      {"status missing", [](ordered_json& j) { j.erase("status"); }, false},
      {"status unknown", [](ordered_json& j) { j["status"] = "done"; }, true},
      {"status wrong case", [](ordered_json& j) { j["status"] = "OK"; }, true},
      {"failure not object", [](ordered_json& j) { j["failures"][0] = "x"; }, false},
      {"failure message null", [](ordered_json& j) { j["failures"][0]["message"] = nullptr; }, false},
      {"conflicts object", [](ordered_json& j) { j["conflicts"] = ordered_json::object(); }, false},
      {"conflict device missing", [](ordered_json& j) { j["conflicts"][0].erase("device"); }, false},
      {"note number", [](ordered_json& j) { j["notes"][1] = 3; }, false},
      {"notes string", [](ordered_json& j) { j["notes"] = "n"; }, false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one change cannot hide behind an earlier one.
    auto j = sample().toJson();
    c.change(j);
    if (c.argumentError)
      EXPECT_THROW(SyncReport::fromJson(j), ArgumentError) << c.label;
    else
      EXPECT_THROW(SyncReport::fromJson(j), TypeError) << c.label;
  }
  // The top level must be an object too.
  EXPECT_THROW(SyncReport::fromJson(ordered_json::array()), TypeError);
}

}  // namespace
}  // namespace tw::engine
