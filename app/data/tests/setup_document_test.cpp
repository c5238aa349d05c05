#include "app/data/setup_document.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/data/app_database.h"
#include "app/data/engine_bridge.h"
#include "app/data/tests/test_support.h"
#include "core/json.h"
#include "core/tests/support/small_stack.h"

namespace tw::data {
namespace {

using engine::FilterAction;
using engine::FilterTarget;

FilterRuleRecord rule(std::string id, std::string pairingId, int64_t position, std::string pattern = "*.tmp") {
  return {std::move(id), std::move(pairingId), position,
          makeFilterRule({.action = FilterAction::exclude, .target = FilterTarget::files, .pattern = std::move(pattern)})};
}

Pairing pairing(std::string id, std::string accountId) {
  return {std::move(id), "Docs", "/home/me/Docs", std::move(accountId), "docs", "push", ScheduleKind::manual,
          std::nullopt, false, 4};
}

AppSettings travelling(bool notifications, AppThemeMode theme) {
  return AppSettings::make({.deviceName = "", .notificationsEnabled = notifications, .themeMode = theme});
}

// A setup with an account of every kind, pairings and rules of every shape.
SetupDocument fullSetup() {
  SetupDocument doc;
  doc.exportedAtUs = 1714557600123456;  // 2024-05-01T10:00:00.123456Z
  doc.settings = travelling(false, AppThemeMode::dark);
  doc.accounts = {
      Account("a-s3", "Bucket", ProviderKind::s3,
              {{"endpoint", "s3.example.com"}, {"port", ""}, {"useSsl", "true"}, {"region", "us-east-1"},
               {"bucket", "b"}}),
      Account("a-dav", "Nextcloud", ProviderKind::webdav, {{"baseUrl", "https://c.example/dav"}, {"username", "ü"}}),
      Account("a-sftp", "NAS", ProviderKind::sftp,
              {{"host", "nas"}, {"port", "2222"}, {"username", "me"}, {"basePath", "/srv"}}),
      Account("a-gh", "Repo", ProviderKind::github, {{"owner", "o"}, {"repo", "r"}, {"branch", "main"}}),
  };
  Pairing p1 = pairing("p1", "a-s3");
  // A local folder is a path of the importing device: absolute there.
#ifdef _WIN32
  const std::string pictures = "C:\\Users\\me\\Pictures";
#else
  const std::string pictures = "/Users/me/Bilder 日本";
#endif
  Pairing p2{"p2", "Fotos 日本", pictures, "a-sftp", "", "twoWay", ScheduleKind::interval, 15, true, 8};
  Pairing p3{"p3", "Empty", "/e", "a-dav", "x/y", "pull", ScheduleKind::onChange, std::nullopt, false, 1};
  doc.pairings = {p1, p2, p3};
  doc.rulesByPairing["p1"] = {rule("p1:recommended:0", "p1", 0, ".git"), rule("r2", "p1", 1, "**/*.log")};
  doc.rulesByPairing["p2"] = {
      {"r3", "p2", 0,
       makeFilterRule({.action = FilterAction::include,
                       .target = FilterTarget::both,
                       .pattern = "{a,b}/*",
                       .enabled = false,
                       .minSizeBytes = 0,
                       .maxSizeBytes = 10,
                       .modifiedAfterMs = 1,
                       .modifiedBeforeMs = 2})}};
  doc.rulesByPairing["p3"] = {};
  return doc;
}

ordered_json fullJson() { return ordered_json::parse(fullSetup().encode()); }

using testing::parseError;

std::string validateError(const SetupDocument& doc) {
  try {
    doc.validate();
  } catch (const ArgumentError& e) {
    return e.what();
  }
  return "valid";
}

TEST(SetupDocument, FullSetupRoundTrips) {
  auto doc = fullSetup();
  auto parsed = SetupDocument::parse(doc.encode());
  EXPECT_EQ(parsed, doc);
  EXPECT_EQ(SetupDocument::parse(doc.encodeFile()), doc);
  EXPECT_EQ(parsed.encode(), doc.encode());
}

TEST(SetupDocument, EncodesKeysInOrderCompactly) {
  SetupDocument doc;
  doc.exportedAtUs = 1714557600000000;
  doc.accounts = {Account("a", "Ä", ProviderKind::webdav, {{"username", "u"}, {"baseUrl", "h"}})};
  doc.pairings = {pairing("p", "a")};
  doc.rulesByPairing["p"] = {rule("r", "p", 0)};
  EXPECT_EQ(doc.encode(),
            R"({"format":"tarnwicker-setup","version":2,"exportedAt":"2024-05-01T10:00:00.000Z","settings":{},)"
            R"("accounts":[{"id":"a","label":"Ä","kind":"webdav","settings":{"username":"u","baseUrl":"h"}}],)"
            R"("pairings":[{"id":"p","name":"Docs","localPath":"/home/me/Docs","accountId":"a","remotePrefix":"docs",)"
            R"("direction":"push","scheduleKind":"manual","intervalMinutes":null,"paused":false,"concurrency":4,)"
            R"("filters":[{"id":"r","position":0,"action":"exclude","target":"files","pattern":"*.tmp",)"
            R"("enabled":true,"minSizeBytes":null,"maxSizeBytes":null,"modifiedAfterMs":null,)"
            R"("modifiedBeforeMs":null}]}]})");
}

TEST(SetupDocument, FileFormIsIndentedWithoutFinalNewline) {
  SetupDocument doc;
  doc.exportedAtUs = 0;
  auto text = doc.encodeFile();
  EXPECT_EQ(text,
            "{\n  \"format\": \"tarnwicker-setup\",\n  \"version\": 2,\n  \"exportedAt\": "
            "\"1970-01-01T00:00:00.000Z\",\n  \"settings\": {},\n  \"accounts\": [],\n  \"pairings\": []\n}");
}

TEST(SetupDocument, ParseFailures) {
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> change;
    std::string message;
  };
  auto& s = "settings";
  const Case cases[] = {
      {"root not an object", [](ordered_json& j) { j = ordered_json::array(); }, "document must be an object"},
      {"format missing", [](ordered_json& j) { j.erase("format"); }, "format must be a string"},
      {"format wrong", [](ordered_json& j) { j["format"] = "other"; }, "Unsupported setup format"},
      {"version 3", [](ordered_json& j) { j["version"] = 3; }, "Unsupported setup version"},
      {"version text", [](ordered_json& j) { j["version"] = "2"; }, "version must be an integer"},
      {"version real", [](ordered_json& j) { j["version"] = 2.0; }, "version must be an integer"},
      {"exportedAt number", [](ordered_json& j) { j["exportedAt"] = 5; }, "exportedAt must be a string"},
      {"exportedAt malformed", [](ordered_json& j) { j["exportedAt"] = "2024-5-1"; }, "Invalid date format"},
      {"exportedAt out of range", [](ordered_json& j) { j["exportedAt"] = "+275761-01-01T00:00:00Z"; },
       "Time out of range"},
      {"settings missing", [&](ordered_json& j) { j.erase(s); }, "settings must be an object"},
      {"settings theme only", [&](ordered_json& j) { j[s] = {{"themeMode", "dark"}}; },
       "notificationsEnabled must be a boolean"},
      {"settings theme wrong", [&](ordered_json& j) { j[s]["themeMode"] = "Dark"; }, "themeMode is invalid"},
      {"accounts not a list", [](ordered_json& j) { j["accounts"] = ordered_json::object(); },
       "accounts must be an array"},
      {"account not an object", [](ordered_json& j) { j["accounts"][0] = 1; }, "account must be an object"},
      {"account id missing", [](ordered_json& j) { j["accounts"][0].erase("id"); }, "account.id must be a string"},
      {"account kind case", [](ordered_json& j) { j["accounts"][0]["kind"] = "S3"; }, "account.kind is invalid"},
      {"account kind number", [](ordered_json& j) { j["accounts"][0]["kind"] = 1; }, "account.kind must be a string"},
      {"account settings list", [](ordered_json& j) { j["accounts"][0]["settings"] = ordered_json::array(); },
       "account.settings must be an object"},
      {"account setting number", [](ordered_json& j) { j["accounts"][0]["settings"]["port"] = 443; },
       "account.settings.port must be a string"},
      {"pairings missing", [](ordered_json& j) { j.erase("pairings"); }, "pairings must be an array"},
      {"pairing not an object", [](ordered_json& j) { j["pairings"][0] = "p"; }, "pairing must be an object"},
      {"pairing name", [](ordered_json& j) { j["pairings"][0]["name"] = nullptr; }, "pairing.name must be a string"},
      {"pairing schedule", [](ordered_json& j) { j["pairings"][0]["scheduleKind"] = "hourly"; },
       "pairing.scheduleKind is invalid"},
      {"pairing interval real", [](ordered_json& j) { j["pairings"][0]["intervalMinutes"] = 1.5; },
       "pairing.intervalMinutes must be an integer"},
      {"pairing paused", [](ordered_json& j) { j["pairings"][0]["paused"] = 0; }, "pairing.paused must be a boolean"},
      {"pairing concurrency real", [](ordered_json& j) { j["pairings"][0]["concurrency"] = 4.0; },
       "pairing.concurrency must be an integer"},
      {"filters not a list", [](ordered_json& j) { j["pairings"][0]["filters"] = ordered_json::object(); },
       "pairing.filters must be an array"},
      {"filter not an object", [](ordered_json& j) { j["pairings"][0]["filters"][0] = 3; },
       "filter must be an object"},
      {"filter position exp", [](ordered_json& j) { j["pairings"][0]["filters"][0]["position"] = 1e0; },
       "filter.position must be an integer"},
      {"filter action", [](ordered_json& j) { j["pairings"][0]["filters"][0]["action"] = "Exclude"; },
       "filter.action is invalid"},
      {"filter target", [](ordered_json& j) { j["pairings"][0]["filters"][0]["target"] = 2; },
       "filter.target must be a string"},
      {"filter enabled", [](ordered_json& j) { j["pairings"][0]["filters"][0]["enabled"] = "true"; },
       "filter.enabled must be a boolean"},
      {"filter bound text", [](ordered_json& j) { j["pairings"][0]["filters"][0]["maxSizeBytes"] = "5"; },
       "filter.maxSizeBytes must be an integer"},
      {"filter bound too large", [](ordered_json& j) { j["pairings"][0]["filters"][0]["minSizeBytes"] = UINT64_MAX; },
       "filter.minSizeBytes must be an integer"},
      {"pattern escapes the root", [](ordered_json& j) { j["pairings"][0]["filters"][0]["pattern"] = ".."; },
       "Invalid setup document: Invalid argument (pattern): must be a safe relative glob: \"..\""},
      {"folder rule with bounds",
       [](ordered_json& j) {
         j["pairings"][0]["filters"][0]["target"] = "folders";
         j["pairings"][0]["filters"][0]["minSizeBytes"] = 0;
       },
       "Invalid setup document: Invalid argument(s): folder rules cannot have metadata predicates"},
      {"direction two-way", [](ordered_json& j) { j["pairings"][0]["direction"] = "two-way"; },
       "Invalid setup document: Invalid argument(s): Pairing values are invalid"},
      {"manual with interval", [](ordered_json& j) { j["pairings"][0]["intervalMinutes"] = 30; },
       "Invalid setup document: Invalid argument(s): Pairing values are invalid"},
      {"interval zero",
       [](ordered_json& j) {
         j["pairings"][1]["intervalMinutes"] = 0;
       },
       "Invalid setup document: Invalid argument(s): Pairing values are invalid"},
      {"missing account", [](ordered_json& j) { j["pairings"][0]["accountId"] = "nope"; },
       "Invalid setup document: Invalid argument(s): Pairing references a missing account"},
      {"duplicate account", [](ordered_json& j) { j["accounts"][1]["id"] = "a-s3"; },
       "Invalid setup document: Invalid argument(s): Account IDs must be unique and non-empty"},
      {"duplicate pairing", [](ordered_json& j) { j["pairings"][1]["id"] = "p1"; },
       "Invalid setup document: Invalid argument(s): Pairing IDs must be unique and non-empty"},
      {"rule id shared across pairings", [](ordered_json& j) { j["pairings"][1]["filters"][0]["id"] = "r2"; },
       "Invalid setup document: Invalid argument(s): Filter rule IDs and pairing references must be valid"},
      {"rule positions 1, 2", [](ordered_json& j) {
         j["pairings"][0]["filters"][0]["position"] = 1;
         j["pairings"][0]["filters"][1]["position"] = 2;
       },
       "Invalid setup document: Invalid argument(s): Filter rule positions must be contiguous"},
      {"rule positions 1, 0", [](ordered_json& j) {
         j["pairings"][0]["filters"][0]["position"] = 1;
         j["pairings"][0]["filters"][1]["position"] = 0;
       },
       "Invalid setup document: Invalid argument(s): Filter rule positions must be contiguous"},
  };
  for (const auto& c : cases) {
    auto j = fullJson();
    c.change(j);
    EXPECT_EQ(parseError(json::dump(j)), c.message) << c.name;
  }
  EXPECT_EQ(parseError("{not json").substr(0, 5), "[json") << "the JSON reader's own error";

  // The glob parser's own format error passes out unwrapped.
  auto j = fullJson();
  j["pairings"][0]["filters"][0]["pattern"] = "[abc";
  auto message = parseError(json::dump(j));
  EXPECT_EQ(message.find("Invalid setup document"), std::string::npos) << message;
  EXPECT_EQ(message.find("not a format error"), std::string::npos) << message;
}

TEST(SetupDocument, AcceptedVariants) {
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> change;
  };
  const Case cases[] = {
      {"filters absent", [](ordered_json& j) { j["pairings"][2].erase("filters"); }},
      {"filters null", [](ordered_json& j) { j["pairings"][2]["filters"] = nullptr; }},
      {"interval without minutes", [](ordered_json& j) { j["pairings"][1]["intervalMinutes"] = nullptr; }},
      {"unknown keys", [](ordered_json& j) {
         j["extra"] = 1;
         j["pairings"][0]["colour"] = "red";
       }},
      {"keys reordered", [](ordered_json& j) {
         ordered_json r = ordered_json::object();
         std::vector<std::string> keys;
         for (auto& [k, v] : j.items()) keys.push_back(k);
         for (auto k = keys.rbegin(); k != keys.rend(); ++k) r[*k] = j[*k];
         j = r;
       }},
  };
  for (const auto& c : cases) {
    auto j = fullJson();
    c.change(j);
    EXPECT_EQ(parseError(json::dump(j)), "parsed") << c.name;
  }
  auto j = fullJson();
  j["settings"] = ordered_json::object();
  EXPECT_EQ(SetupDocument::parse(json::dump(j)).settings, std::nullopt);
  j["pairings"][2].erase("filters");
  EXPECT_TRUE(SetupDocument::parse(json::dump(j)).rulesByPairing.at("p3").empty());
}

TEST(SetupDocument, ImportedSecretKeysAreDropped) {
  auto j = fullJson();
  j["accounts"][2]["settings"]["password"] = "hunter2";
  j["accounts"][2]["settings"]["privateKey"] = "KEY";
  j["accounts"][0]["settings"]["secretKey"] = "SK";
  auto doc = SetupDocument::parse(json::dump(j));
  EXPECT_EQ(doc.accounts[2].settings.count("password"), 0u);
  EXPECT_EQ(doc.accounts[2].settings.count("privateKey"), 0u);
  EXPECT_EQ(doc.accounts[0].settings.count("secretKey"), 0u);
  EXPECT_EQ(doc.encode().find("hunter2"), std::string::npos);
  // A record changed after it was built cannot export one either.
  doc.accounts[1].settings["password"] = "pw";
  EXPECT_EQ(doc.encode().find("\"pw\""), std::string::npos);
}

TEST(SetupDocument, SizeLimitCountsUtf8Bytes) {
  auto text = fullSetup().encode();
  ASSERT_EQ(text.back(), '}');
  // Pad with white space inside the root object up to the limit exactly.
  auto padded = [&](size_t total) {
    std::string t = text.substr(0, text.size() - 1);
    t.append(total - text.size(), ' ');
    return t + "}";
  };
  EXPECT_EQ(parseError(padded(kSetupMaxBytes)), "parsed");
  EXPECT_EQ(parseError(padded(kSetupMaxBytes + 1)), "Setup document exceeds 2 MiB");

  // 1,048,577 two-byte characters: far fewer characters than bytes.
  std::string wide = text.substr(0, text.size() - 1) + ",\"x\":\"";
  for (int i = 0; i < 1'048'577; ++i) wide += "\xc3\xa9";
  wide += "\"}";
  EXPECT_EQ(parseError(wide), "Setup document exceeds 2 MiB");
}

TEST(SetupDocument, ItemLimits) {
  auto withAccounts = [](size_t n) {
    SetupDocument doc;
    for (size_t i = 0; i < n; ++i) doc.accounts.push_back(Account("a" + std::to_string(i), "A", ProviderKind::s3, {}));
    return doc;
  };
  EXPECT_EQ(validateError(withAccounts(100)), "valid");
  EXPECT_EQ(validateError(withAccounts(101)), "Invalid argument(s): Setup document exceeds item limits");

  auto withPairings = [](size_t n) {
    SetupDocument doc;
    doc.accounts.push_back(Account("a", "A", ProviderKind::s3, {}));
    for (size_t i = 0; i < n; ++i) {
      auto id = "p" + std::to_string(i);
      doc.pairings.push_back(pairing(id, "a"));
      doc.rulesByPairing[id] = {};
    }
    return doc;
  };
  EXPECT_EQ(validateError(withPairings(500)), "valid");
  EXPECT_EQ(validateError(withPairings(501)), "Invalid argument(s): Setup document exceeds item limits");

  auto withRules = [](size_t n) {
    SetupDocument doc;
    doc.accounts.push_back(Account("a", "A", ProviderKind::s3, {}));
    doc.pairings.push_back(pairing("p", "a"));
    auto& rules = doc.rulesByPairing["p"];
    for (size_t i = 0; i < n; ++i) rules.push_back(rule("r" + std::to_string(i), "p", static_cast<int64_t>(i)));
    return doc;
  };
  EXPECT_EQ(validateError(withRules(200)), "valid");
  EXPECT_EQ(validateError(withRules(201)), "Invalid argument(s): Pairing rules are invalid");
  // From parse the same failure is wrapped.
  auto text = withRules(200).encode();
  auto j = ordered_json::parse(text);
  j["pairings"][0]["filters"].push_back(j["pairings"][0]["filters"][0]);
  j["pairings"][0]["filters"][200]["id"] = "extra";
  j["pairings"][0]["filters"][200]["position"] = 200;
  EXPECT_EQ(parseError(json::dump(j)), "Invalid setup document: Invalid argument(s): Pairing rules are invalid");
}

TEST(SetupDocument, ValidationRules) {
  struct Case {
    const char* name;
    std::function<void(SetupDocument&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"empty account id", [](SetupDocument& d) { d.accounts[0].id = ""; },
       "Invalid argument(s): Account IDs must be unique and non-empty"},
      {"empty pairing id",
       [](SetupDocument& d) {
         d.pairings[2].id = "";
         d.rulesByPairing[""] = {};
       },
       "Invalid argument(s): Pairing IDs must be unique and non-empty"},
      {"no rule list", [](SetupDocument& d) { d.rulesByPairing.erase("p3"); },
       "Invalid argument(s): Pairing rules are invalid"},
      {"rule of another pairing", [](SetupDocument& d) { d.rulesByPairing["p1"][1].pairingId = "p2"; },
       "Invalid argument(s): Filter rule IDs and pairing references must be valid"},
      {"empty rule id", [](SetupDocument& d) { d.rulesByPairing["p1"][0].id = ""; },
       "Invalid argument(s): Filter rule IDs and pairing references must be valid"},
      {"gap in positions", [](SetupDocument& d) { d.rulesByPairing["p1"][1].position = 2; },
       "Invalid argument(s): Filter rule positions must be contiguous"},
      {"rules of no pairing", [](SetupDocument& d) { d.rulesByPairing["ghost"] = {}; },
       "Invalid argument(s): Filters reference a missing pairing"},
      {"concurrency 3", [](SetupDocument& d) { d.pairings[0].concurrency = 3; },
       "Invalid argument(s): Pairing values are invalid"},
  };
  for (const auto& c : cases) {
    auto doc = fullSetup();
    c.change(doc);
    EXPECT_EQ(validateError(doc), c.error) << c.name;
    // encode passes the same error out unchanged.
    EXPECT_THROW(doc.encode(), ArgumentError) << c.name;
  }
}

TEST(SetupDocument, Version1Accounts) {
  auto j = fullJson();
  j["version"] = 1;
  j["accounts"] = ordered_json::array();
  j["accounts"].push_back(ordered_json::parse(
      R"({"id":"a-s3","label":"Old","endpoint":"minio","port":9000,"useSsl":false,"region":"","bucket":"b","kind":"webdav"})"));
  j["accounts"].push_back(ordered_json::parse(
      R"({"id":"a-sftp","label":"Old2","endpoint":"e","port":null,"useSsl":true,"region":"r","bucket":"c"})"));
  j["accounts"].push_back(
      ordered_json::parse(R"({"id":"a-dav","label":"Old3","endpoint":"e","useSsl":true,"region":"r","bucket":"d"})"));
  auto doc = SetupDocument::parse(json::dump(j));
  ASSERT_EQ(doc.accounts.size(), 3u);
  EXPECT_EQ(doc.accounts[0].kind, ProviderKind::s3);
  EXPECT_EQ(doc.accounts[0].settings,
            (StringMap{{"endpoint", "minio"}, {"port", "9000"}, {"useSsl", "false"}, {"region", ""}, {"bucket", "b"}}));
  EXPECT_EQ(doc.accounts[1].settings.count("port"), 0u);
  EXPECT_EQ(doc.accounts[2].settings.count("port"), 0u);
  // Encoded again it is a version 2 document.
  auto again = ordered_json::parse(doc.encode());
  EXPECT_EQ(again["version"], 2);
  EXPECT_EQ(again["accounts"][0]["kind"], "s3");
  EXPECT_EQ(again["accounts"][0]["settings"]["useSsl"], "false");

  j["accounts"][0]["port"] = "443";
  EXPECT_EQ(parseError(json::dump(j)), "account.port must be an integer");
  j["accounts"][0]["port"] = 443;
  j["accounts"][0].erase("useSsl");
  EXPECT_EQ(parseError(json::dump(j)), "account.useSsl must be a boolean");
}

TEST(SetupDocument, ExportTimes) {
  struct Case {
    const char* text;
    int64_t us;
  };
  const Case cases[] = {
      {"2024-05-01T10:00:00.000Z", 1714557600000000},
      {"2024-05-01T10:00:00.123456Z", 1714557600123456},
      {"20240501T100000Z", 1714557600000000},
      {"2024-05-01 10:00z", 1714557600000000},
      {"2024-05-01T12:30:00+02:30", 1714557600000000},
      {"2024-05-01T07:00:00-0300", 1714557600000000},
      {"+002024-05-01T10:00:00,5Z", 1714557600500000},
      {"1970-01-01T00:00:00.0000009Z", 0},
      {"1969-12-31T23:59:59.999Z", -1000},
      {"2024-05-01T11:00:00.5+01", 1714557600500000},
      {"2024-05-01T10 Z", 1714557600000000},
      {"2024-13-01T00:00:00Z", 1735689600000000},  // month 13 carries into January
  };
  for (const auto& c : cases) {
    auto j = fullJson();
    j["exportedAt"] = c.text;
    EXPECT_EQ(SetupDocument::parse(json::dump(j)).exportedAtUs, c.us) << c.text;
  }
  EXPECT_EQ(isoUtc(1714557600000000), "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(isoUtc(1714557600123000), "2024-05-01T10:00:00.123Z");
  EXPECT_EQ(isoUtc(1714557600123456), "2024-05-01T10:00:00.123456Z");
  EXPECT_EQ(isoUtc(-1000), "1969-12-31T23:59:59.999Z");
  for (const char* bad : {"2024-05-01T", "2024/05/01", "24-05-01", "2024-05-01T10:00:00Zx", "", "2024-05-01T10:",
                          "2024-05-01Z", "2024-05-01T10:00:00.Z", "1234567-01-01"}) {
    auto j = fullJson();
    j["exportedAt"] = bad;
    EXPECT_EQ(parseError(json::dump(j)), "Invalid date format") << bad;
  }
}

TEST(SetupDocument, SetupFile) {
  testing::TempDir dir;
  auto path = dir.file("tarnwicker-setup.json");
  auto doc = fullSetup();
  {
    std::ofstream out(path, std::ios::binary);
    out << doc.encodeFile();
  }
  EXPECT_EQ(SetupDocument::parseFile(path), doc);
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(kSetupMaxBytes + 1, ' ');
  }
  try {
    SetupDocument::parseFile(path);
    ADD_FAILURE();
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message(), "Setup file exceeds 2 MiB");
  }
  try {
    SetupDocument::parseFile(dir.file("missing.json"));
    ADD_FAILURE();
  } catch (const FileSystemError& e) {
    EXPECT_TRUE(e.isNotFound()) << e.what();
  }
}

// The document's JSON text with the value placed as the string "@@n@@"
// replaced by a number token that ordered_json itself cannot hold.
std::string withNumberToken(const std::function<void(ordered_json&)>& place, const std::string& token) {
  auto j = fullJson();
  place(j);
  auto text = json::dump(j);
  auto at = text.find("\"@@n@@\"");
  EXPECT_NE(at, std::string::npos);
  return text.replace(at, 7, token);
}

TEST(SetupDocument, NumbersBeyondADoubleReadAsAnyOtherNumber) {
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> place;
    std::string message;
  };
  const ordered_json n = "@@n@@";
  const Case cases[] = {
      {"format", [&](ordered_json& j) { j["format"] = n; }, "format must be a string"},
      {"version", [&](ordered_json& j) { j["version"] = n; }, "version must be an integer"},
      {"exportedAt", [&](ordered_json& j) { j["exportedAt"] = n; }, "exportedAt must be a string"},
      {"settings", [&](ordered_json& j) { j["settings"] = n; }, "settings must be an object"},
      {"notifications", [&](ordered_json& j) { j["settings"]["notificationsEnabled"] = n; },
       "notificationsEnabled must be a boolean"},
      {"accounts", [&](ordered_json& j) { j["accounts"] = n; }, "accounts must be an array"},
      {"account setting", [&](ordered_json& j) { j["accounts"][0]["settings"]["port"] = n; },
       "account.settings.port must be a string"},
      {"interval", [&](ordered_json& j) { j["pairings"][1]["intervalMinutes"] = n; },
       "pairing.intervalMinutes must be an integer"},
      {"concurrency", [&](ordered_json& j) { j["pairings"][0]["concurrency"] = n; },
       "pairing.concurrency must be an integer"},
      {"filter bound", [&](ordered_json& j) { j["pairings"][0]["filters"][0]["maxSizeBytes"] = n; },
       "filter.maxSizeBytes must be an integer"},
      {"ignored key", [&](ordered_json& j) { j["extra"] = n; }, "parsed"},
      {"deep under an ignored key",
       [&](ordered_json& j) {
         j["pairings"][0]["colour"] = {{"shades", ordered_json::array({1, n, 2})}};
       },
       "parsed"},
  };
  const std::string tokens[] = {"1e400",
                                "-1e400",
                                "1E+400",
                                "0.5e99999999999999999999",
                                "1" + std::string(400, '0'),
                                "-" + std::string(309, '9') + ".5"};
  for (const auto& c : cases)
    for (const auto& token : tokens)
      EXPECT_EQ(parseError(withNumberToken(c.place, token)), c.message) << c.name << " " << token;

  // A number too small for a double is an ordinary (zero) real.
  EXPECT_EQ(parseError(withNumberToken([&](ordered_json& j) { j["version"] = n; }, "1e-400")),
            "version must be an integer");
  // Malformed text around such a number is still the JSON reader's error.
  for (const char* text : {"[1e400", "{\"version\":1e400", "[1e400-]", "[01e400]", "1e400 1e400"})
    EXPECT_EQ(parseError(text).substr(0, 27), "[json.exception.parse_error") << text;
  EXPECT_EQ(parseError("1e400"), "document must be an object");
}

TEST(SetupDocument, NestingBeyondTheFormatIsRefusedBeforeReading) {
  const std::string tooDeep = "Setup document is nested too deeply";
  auto repeat = [](const std::string& part, size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (size_t i = 0; i < times; ++i) out += part;
    return out;
  };
  // The limit counts the document's own object as the first level.
  auto nestedExtra = [&](size_t levels) {
    auto text = json::dump(fullJson());
    text.pop_back();
    return text + ",\"extra\":" + repeat("[", levels - 1) + repeat("]", levels - 1) + "}";
  };
  tw::testing::runOnSmallStack([&] {
    EXPECT_EQ(parseError(nestedExtra(kSetupMaxNesting)), "parsed");
    EXPECT_EQ(parseError(nestedExtra(kSetupMaxNesting + 1)), tooDeep);
    EXPECT_EQ(parseError(repeat("[", 100'000) + repeat("]", 100'000)), tooDeep);
    EXPECT_EQ(parseError(repeat("{\"a\":", 100'000) + "1" + repeat("}", 100'000)), tooDeep);
    EXPECT_EQ(parseError(repeat("[", 100'000)), tooDeep) << "refused before the text is read";
    // 2 MiB of brackets exactly: within the size limit, refused for its depth.
    EXPECT_EQ(parseError(repeat("[", kSetupMaxBytes / 2) + repeat("]", kSetupMaxBytes / 2)), tooDeep);
  });

  // Brackets inside strings, escaped quotes included, are text.
  auto j = fullJson();
  j["extra"] = "\\\"" + std::string(100'000, '[');
  j["pairings"][0]["name"] = "{[\"" + std::string(100, '{');
  EXPECT_EQ(parseError(json::dump(j)), "parsed");
}

TEST(SetupDocument, ServerAddressesTravelWithoutUserInformation) {
  auto j = fullJson();
  j["accounts"][1]["settings"]["baseUrl"] = "https://me:hunter2@c.example/dav";
  auto doc = SetupDocument::parse(json::dump(j));
  EXPECT_EQ(doc.accounts[1].settings.at("baseUrl"), "https://c.example/dav");
  // A record changed after it was built cannot export one either.
  doc.accounts[1].settings["baseUrl"] = "https://me:hunter2@c.example/dav";
  EXPECT_EQ(doc.encode().find("hunter2"), std::string::npos);
  EXPECT_EQ(doc.encodeFile().find("hunter2"), std::string::npos);
  EXPECT_NE(doc.encode().find("\"https://c.example/dav\""), std::string::npos);
}

// An address whose user information comes in layers (typed before the
// scheme, or an address pasted into another) is read without any of it, and
// a document read, stored, written and read again is the same document.
TEST(SetupDocument, LayeredUserInformationLeavesNoPasswordAndReadsBackTheSame) {
  const struct {
    const char* address;
    const char* kept;
  } cases[] = {
      {"x@https://alice:secret@host/dav", "https://host/dav"},
      {"x@y@https://alice:secret@host/dav", "https://host/dav"},
      {"alice:secret@https://bob:secret@host:8443/dav?q=1", "https://host:8443/dav?q=1"},
      {"https://x@https://alice:secret@host/dav", "https://https://host/dav"},
      {"x@https://y@http://alice:secret@host/", "https://http://host/"},
      {"https://alice:secret@host/dav", "https://host/dav"},
      {"https://host/dav/me@example.com", "https://host/dav/me@example.com"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto j = fullJson();
    j["accounts"][1]["settings"]["baseUrl"] = c.address;
    const auto first = SetupDocument::parse(json::dump(j));
    EXPECT_EQ(first.accounts[1].settings.at("baseUrl"), c.kept);
    const std::string written = first.encode();
    const auto again = SetupDocument::parse(written);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again.encode(), written);
    EXPECT_EQ(SetupDocument::parse(first.encodeFile()).encodeFile(), first.encodeFile());
    // Through the application database, as an import and a later export go.
    auto db = AppDatabase::open(dir.file(std::to_string(&c - cases) + ".db"), testing::fakeHost);
    db.replaceSetup(again);
    const auto exported = db.exportSetup(0);
    const auto stored = [](const SetupDocument& doc) {
      for (const auto& a : doc.accounts)
        if (a.id == "a-dav") return a;
      return Account{};
    };
    EXPECT_EQ(stored(exported), again.accounts[1]);
    EXPECT_EQ(stored(SetupDocument::parse(exported.encode())), again.accounts[1]);
    for (const std::string& text : {written, first.encodeFile(), exported.encode()})
      EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tw::data
