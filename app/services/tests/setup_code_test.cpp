#include "app/services/setup_code.h"

#include <gtest/gtest.h>

#include "app/data/engine_bridge.h"
#include "core/json.h"

namespace tw::data {
namespace {

namespace detail = setup_code_detail;

constexpr int64_t kNow = 1'714'557'600'000;

SetupDocument smallSetup(size_t pairings = 1) {
  SetupDocument doc;
  doc.exportedAtUs = kNow * 1000;
  doc.settings = AppSettings::make({.deviceName = "", .notificationsEnabled = true, .themeMode = AppThemeMode::light});
  doc.accounts = {Account("a", "NAS", ProviderKind::sftp, {{"host", "nas"}, {"port", "22"}})};
  for (size_t i = 0; i < pairings; ++i) {
    auto id = "p" + std::to_string(i);
    doc.pairings.push_back({id, "Docs " + std::to_string(i), "/home/me/Docs", "a", "docs", "twoWay",
                            ScheduleKind::manual, std::nullopt, false, 4});
    doc.rulesByPairing[id] = {
        {id + ":r", id, 0, makeFilterRule({.action = engine::FilterAction::exclude, .pattern = "*.tmp"})}};
  }
  return doc;
}

std::string decodeError(std::string_view code, int64_t now = kNow) {
  try {
    SetupCode::decode(code, now);
  } catch (const FormatError& e) {
    return e.message();
  } catch (const RangeError& e) {
    return std::string("range: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "decoded";
}

std::string codeWith(std::string_view payload, int64_t expiry = kNow + 1000) {
  return "TARNWICKER1:" + std::to_string(expiry) + ":" + std::string(payload);
}

TEST(SetupCode, RoundTrip) {
  auto doc = smallSetup();
  auto code = SetupCode::encode(doc, kNow);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->rfind("TARNWICKER1:" + std::to_string(kNow + 300'000) + ":", 0), 0u) << *code;
  EXPECT_EQ(SetupCode::decode(*code, kNow), doc);
  // Only the URL-safe alphabet and "=" appear in the payload.
  auto payload = code->substr(code->rfind(':') + 1);
  EXPECT_EQ(payload.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
            std::string::npos);
  // The payload is gzip of the compact document.
  EXPECT_EQ(detail::gunzip(*detail::base64UrlDecode(payload), kSetupMaxBytes), doc.encode());
}

TEST(SetupCode, ExpiresAtExactly300Seconds) {
  auto code = *SetupCode::encode(smallSetup(), kNow);
  EXPECT_EQ(decodeError(code, kNow + 299'999), "decoded");
  EXPECT_EQ(decodeError(code, kNow + 300'000), "This setup code has expired");
  EXPECT_EQ(decodeError(code, kNow + 900'000), "This setup code has expired");
  // Expiry is looked at before the payload.
  EXPECT_EQ(decodeError(codeWith("!!!!", kNow - 1)), "This setup code has expired");
}

// A scanner chooses its words by the reason a code was refused.
TEST(SetupCode, RefusalsNameTheirReason) {
  auto problemOf = [](std::string_view code, int64_t now = kNow) {
    try {
      SetupCode::decode(code, now);
    } catch (const SetupCodeError& e) {
      return std::optional(e.problem());
    }
    return std::optional<SetupCodeProblem>();
  };
  const auto code = *SetupCode::encode(smallSetup(), kNow);
  EXPECT_EQ(problemOf("no colon at all"), SetupCodeProblem::notSetupCode);
  EXPECT_EQ(problemOf(code, kNow + 300'000), SetupCodeProblem::expired);
  EXPECT_EQ(problemOf(codeWith("not*base64")), SetupCodeProblem::unreadable);
  EXPECT_EQ(problemOf(code), std::nullopt);
}

TEST(SetupCode, TooLongGivesNone) {
  // Find the largest setup that still fits, and check the boundary around it.
  size_t fits = 0;
  for (size_t n = 1; n < 200; ++n) {
    auto code = SetupCode::encode(smallSetup(n), kNow);
    if (!code) break;
    EXPECT_LE(code->size(), SetupCode::kMaxLength);
    fits = n;
  }
  ASSERT_GT(fits, 0u);
  ASSERT_LT(fits, 199u);
  EXPECT_FALSE(SetupCode::encode(smallSetup(fits + 1), kNow));
}

TEST(SetupCode, ExactlyTheLimitIsKept) {
  // With an 11-digit expiry the fixed part is 24 characters, so a payload of
  // 1976 Base64 characters makes exactly 2000. Grow an incompressible label
  // until the code reaches that length.
  const int64_t now = 10'000'000'000;
  uint32_t seed = 12345;
  std::string label;
  bool sawExact = false, sawOver = false;
  for (int i = 0; i < 3000 && !(sawExact && sawOver); ++i) {
    seed = seed * 1103515245 + 12345;
    label += static_cast<char>('!' + (seed >> 16) % 90);
    auto doc = smallSetup();
    doc.accounts[0].label = label;
    auto json = doc.encode();
    size_t length = 24 + (detail::gzip(json).size() + 2) / 3 * 4;
    auto code = SetupCode::encode(doc, now);
    if (length == 2000) {
      ASSERT_TRUE(code);
      EXPECT_EQ(code->size(), 2000u);
      EXPECT_EQ(SetupCode::decode(*code, now).accounts[0].label, label);
      sawExact = true;
    } else if (length > 2000) {
      EXPECT_FALSE(code);
      sawOver = true;
    }
  }
  EXPECT_TRUE(sawExact);
  EXPECT_TRUE(sawOver);
}

TEST(SetupCode, InvalidDocumentIsRefusedUnchanged) {
  auto doc = smallSetup();
  doc.pairings[0].concurrency = 3;
  EXPECT_THROW(SetupCode::encode(doc, kNow), ArgumentError);
}

TEST(SetupCode, DecodeFailures) {
  auto good = *SetupCode::encode(smallSetup(), kNow);
  auto payload = good.substr(good.rfind(':') + 1);
  auto notGzip = detail::base64UrlEncode("plain text, not compressed");
  auto notUtf8 = detail::base64UrlEncode(detail::gzip("{\"a\":\"\xff\xfe\"}"));
  auto version3 = detail::base64UrlEncode(detail::gzip(R"({"format":"tarnwicker-setup","version":3})"));
  auto truncated = detail::base64UrlEncode(detail::gzip(smallSetup().encode()).substr(0, 30));
  struct Case {
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"tarnwicker1:" + std::to_string(kNow + 1000) + ":" + payload, "Not a Tarnwicker setup code"},
      {good + ":extra", "Not a Tarnwicker setup code"},
      {"TARNWICKER1::" + payload, "Not a Tarnwicker setup code"},
      {"TARNWICKER1:soon:" + payload, "Not a Tarnwicker setup code"},
      {"TARNWICKER1:12x:" + payload, "Not a Tarnwicker setup code"},
      {"TARNWICKER1:99999999999999999999:" + payload, "Not a Tarnwicker setup code"},
      {"no colon at all", "Not a Tarnwicker setup code"},
      {"", "Not a Tarnwicker setup code"},
      {codeWith("not*base64"), "That code could not be read"},
      {codeWith(payload.substr(0, payload.size() - 1)), "That code could not be read"},
      {codeWith(notGzip), "That code could not be read"},
      {codeWith(truncated), "That code could not be read"},
      {codeWith(notUtf8), "That code could not be read"},
      {codeWith(version3), "Unsupported setup version"},
      {codeWith(payload, 8'640'000'000'000'001),
       "range: Invalid argument (millisecondsSinceEpoch): Time out of range: 8640000000000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeError(c.code), c.message) << c.code;
}

TEST(SetupCode, InflationIsCappedJustPast2MiB) {
  // A few kilobytes that inflate to 16 MiB of spaces.
  std::string huge(16u << 20, ' ');
  auto bomb = detail::gzip(huge);
  ASSERT_LT(bomb.size(), 100'000u);
  auto capped = detail::gunzip(bomb, kSetupMaxBytes);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), kSetupMaxBytes + 1);
  EXPECT_EQ(decodeError(codeWith(detail::base64UrlEncode(bomb))), "Setup document exceeds 2 MiB");

  // Exactly 2 MiB is inflated whole and handed to the parser.
  auto doc = smallSetup().encode();
  std::string exact = doc.substr(0, doc.size() - 1) + std::string(kSetupMaxBytes - doc.size(), ' ') + "}";
  ASSERT_EQ(exact.size(), kSetupMaxBytes);
  EXPECT_EQ(decodeError(codeWith(detail::base64UrlEncode(detail::gzip(exact)))), "decoded");
}

TEST(SetupCode, Base64Table) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8="}, {"\xff\xff\xfe", "___-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::base64UrlEncode(c.plain), c.encoded);
    EXPECT_EQ(detail::base64UrlDecode(c.encoded), c.plain);
  }
  for (const char* bad : {"Zg", "Zg=", "Z===", "+/8=", "Zg==Zg==", "Z=g="}) EXPECT_EQ(detail::base64UrlDecode(bad), std::nullopt) << bad;
}

TEST(SetupCode, CarriesNoUserInformationOfAServerAddress) {
  auto doc = smallSetup();
  doc.accounts.push_back(Account("d", "Dav", ProviderKind::webdav, {{"baseUrl", "https://dav.example/x"}}));
  doc.accounts.back().settings["baseUrl"] = "https://me:hunter2@dav.example/x";
  auto code = SetupCode::encode(doc, kNow);
  ASSERT_TRUE(code);
  auto payload = detail::gunzip(*detail::base64UrlDecode(code->substr(code->rfind(':') + 1)), kSetupMaxBytes);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->find("hunter2"), std::string::npos) << *payload;
  EXPECT_EQ(SetupCode::decode(*code, kNow).accounts.back().settings.at("baseUrl"), "https://dav.example/x");
}

}  // namespace
}  // namespace tw::data
