#include "app/data/setup_document.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "app/data/engine_bridge.h"
#include "app/data/pairing_folders.h"
#include "core/json.h"
#include "core/time.h"

namespace tw::data {

namespace {

constexpr std::string_view kFormat = "tarnwicker-setup";
constexpr int64_t kMaxTimeMs = 8'640'000'000'000'000;

// ---- value readers: each fails with "<path> must be ..." / "<path> is invalid"

const ordered_json kNull;

const ordered_json& at(const ordered_json& object, std::string_view key) {
  const auto* v = json::member(object, key);
  return v ? *v : kNull;
}

const ordered_json& readMap(const ordered_json& v, const std::string& path) {
  if (!v.is_object()) throw FormatError(path + " must be an object");
  return v;
}

const ordered_json& readList(const ordered_json& v, const std::string& path) {
  if (!v.is_array()) throw FormatError(path + " must be an array");
  return v;
}

std::string readString(const ordered_json& v, const std::string& path) {
  if (auto s = json::asString(v)) return *s;
  throw FormatError(path + " must be a string");
}

int64_t readInt(const ordered_json& v, const std::string& path) {
  if (auto i = json::asInt64(v)) return *i;
  throw FormatError(path + " must be an integer");
}

std::optional<int64_t> readNullableInt(const ordered_json& v, const std::string& path) {
  if (v.is_null()) return std::nullopt;
  return readInt(v, path);
}

bool readBool(const ordered_json& v, const std::string& path) {
  if (auto b = json::asBool(v)) return *b;
  throw FormatError(path + " must be a boolean");
}

template <class Table>
auto readEnum(const ordered_json& v, const std::string& path, const Table& table) {
  auto text = readString(v, path);
  if (auto value = table.tryParse(text)) return *value;
  throw FormatError(path + " is invalid");
}

// ---- times

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Offset of local time from UTC, in seconds, at a local wall-clock time.
int64_t localOffsetSeconds(int64_t wallSeconds) {
  // Interpret the wall-clock time as local through mktime, then compare.
  int64_t days = floorDiv(wallSeconds, 86400);
  int64_t secs = wallSeconds - days * 86400;
  const CivilDate date = civilFromDays(days);
  const int64_t y = date.year, m = date.month, d = date.day;
  std::tm tm{};
  tm.tm_year = static_cast<int>(y - 1900);
  tm.tm_mon = static_cast<int>(m - 1);
  tm.tm_mday = static_cast<int>(d);
  tm.tm_hour = static_cast<int>(secs / 3600);
  tm.tm_min = static_cast<int>(secs / 60 % 60);
  tm.tm_sec = static_cast<int>(secs % 60);
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return 0;
  return wallSeconds - static_cast<int64_t>(t);
}

struct IsoFields {
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
  bool hasZone = false;
  int64_t offsetSeconds = 0;  // east of UTC
};

// Greedy reader of the accepted ISO-8601 forms, after a year of `yearDigits`
// digits; none when the text does not have the form.
std::optional<IsoFields> readIso(std::string_view t, size_t yearDigits) {
  size_t i = 0;
  IsoFields f;
  auto digits = [&](size_t n, int64_t& out) {
    if (i + n > t.size()) return false;
    int64_t v = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = t[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    i += n;
    return true;
  };
  auto skip = [&](char c) {
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (!digits(yearDigits, f.year)) return std::nullopt;
  if (negative) f.year = -f.year;
  skip('-');
  if (!digits(2, f.month)) return std::nullopt;
  skip('-');
  if (!digits(2, f.day)) return std::nullopt;
  if (i < t.size() && (t[i] == 'T' || t[i] == ' ')) {
    ++i;
    if (!digits(2, f.hour)) return std::nullopt;
    size_t mark = i;
    skip(':');
    if (digits(2, f.minute)) {
      mark = i;
      skip(':');
      if (digits(2, f.second)) {
        mark = i;
        if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
          ++i;
          size_t begin = i;
          while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
          if (i == begin) return std::nullopt;
          std::string frac(t.substr(begin, std::min<size_t>(i - begin, 6)));
          while (frac.size() < 6) frac += '0';
          f.micros = std::stoll(frac);
          mark = i;
        }
      }
    }
    i = mark;
    // Zone: optional space, then "Z"/"z" or a signed offset.
    size_t zoneStart = i;
    skip(' ');
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
      ++i;
      f.hasZone = true;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      bool west = t[i++] == '-';
      int64_t hh = 0, mm = 0;
      if (!digits(2, hh)) return std::nullopt;
      size_t beforeMinutes = i;
      skip(':');
      if (!digits(2, mm)) i = beforeMinutes;
      f.hasZone = true;
      f.offsetSeconds = (west ? -1 : 1) * (hh * 3600 + mm * 60);
    } else {
      i = zoneStart;
    }
  }
  if (i != t.size()) return std::nullopt;
  return f;
}

// The ISO-8601 forms the setup document accepts; microseconds since epoch.
int64_t parseIsoTime(const std::string& text) {
  std::optional<IsoFields> f;
  for (size_t yearDigits : {6, 5, 4})
    if ((f = readIso(text, yearDigits))) break;
  if (!f) throw FormatError("Invalid date format");
  // Out-of-range fields carry over, as in a calendar normalisation.
  int64_t totalMonths = f->year * 12 + (f->month - 1);
  int64_t y = floorDiv(totalMonths, 12);
  int64_t mo = totalMonths - y * 12 + 1;
  int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), 1) + (f->day - 1);
  if (days > 200'000'000 || days < -200'000'000) throw FormatError("Time out of range");
  int64_t seconds = days * 86400 + f->hour * 3600 + f->minute * 60 + f->second;
  if (f->hasZone) {
    seconds -= f->offsetSeconds;
  } else {
    seconds -= localOffsetSeconds(seconds);
  }
  int64_t ms = seconds * 1000 + f->micros / 1000;
  if (ms > kMaxTimeMs || ms < -kMaxTimeMs) throw FormatError("Time out of range");
  return seconds * 1'000'000 + f->micros;
}

std::string pad(int64_t v, int width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

// ---- parsing

Account parseAccount(const ordered_json& o, int64_t version) {
  auto id = readString(at(o, "id"), "account.id");
  auto label = readString(at(o, "label"), "account.label");
  if (version == 1) {
    StringMap s;
    s["endpoint"] = readString(at(o, "endpoint"), "account.endpoint");
    if (auto port = readNullableInt(at(o, "port"), "account.port")) s["port"] = std::to_string(*port);
    s["useSsl"] = readBool(at(o, "useSsl"), "account.useSsl") ? "true" : "false";
    s["region"] = readString(at(o, "region"), "account.region");
    s["bucket"] = readString(at(o, "bucket"), "account.bucket");
    return Account(std::move(id), std::move(label), ProviderKind::s3, std::move(s));
  }
  auto kind = readEnum(at(o, "kind"), "account.kind", kProviderKindNames);
  const auto& settings = readMap(at(o, "settings"), "account.settings");
  StringMap s;
  for (const auto& [key, value] : settings.items()) {
    if (!value.is_string()) throw FormatError("account.settings." + key + " must be a string");
    s[key] = value.get<std::string>();
  }
  // Account drops any secret field's key, so an imported credential is lost
  // rather than stored.
  return Account(std::move(id), std::move(label), kind, std::move(s));
}

FilterRuleRecord parseRule(const ordered_json& o, const std::string& pairingId) {
  auto id = readString(at(o, "id"), "filter.id");
  auto position = readInt(at(o, "position"), "filter.position");
  RuleFields f;
  f.action = readEnum(at(o, "action"), "filter.action", engine::kFilterActionNames);
  f.target = readEnum(at(o, "target"), "filter.target", engine::kFilterTargetNames);
  f.pattern = readString(at(o, "pattern"), "filter.pattern");
  f.enabled = readBool(at(o, "enabled"), "filter.enabled");
  f.minSizeBytes = readNullableInt(at(o, "minSizeBytes"), "filter.minSizeBytes");
  f.maxSizeBytes = readNullableInt(at(o, "maxSizeBytes"), "filter.maxSizeBytes");
  f.modifiedAfterMs = readNullableInt(at(o, "modifiedAfterMs"), "filter.modifiedAfterMs");
  f.modifiedBeforeMs = readNullableInt(at(o, "modifiedBeforeMs"), "filter.modifiedBeforeMs");
  return {std::move(id), pairingId, position, makeFilterRule(f)};
}

Pairing parsePairing(const ordered_json& o) {
  Pairing p;
  p.id = readString(at(o, "id"), "pairing.id");
  p.name = readString(at(o, "name"), "pairing.name");
  p.localPath = readString(at(o, "localPath"), "pairing.localPath");
  p.accountId = readString(at(o, "accountId"), "pairing.accountId");
  p.remotePrefix = readString(at(o, "remotePrefix"), "pairing.remotePrefix");
  p.direction = readString(at(o, "direction"), "pairing.direction");
  p.scheduleKind = readEnum(at(o, "scheduleKind"), "pairing.scheduleKind", kScheduleKindNames);
  p.intervalMinutes = readNullableInt(at(o, "intervalMinutes"), "pairing.intervalMinutes");
  p.paused = readBool(at(o, "paused"), "pairing.paused");
  p.concurrency = readInt(at(o, "concurrency"), "pairing.concurrency");
  return p;
}

SetupDocument parseBody(std::string_view text) {
  ordered_json root = json::parseBounded(text, kSetupMaxNesting, "Setup document is nested too deeply");
  readMap(root, "document");
  if (readString(at(root, "format"), "format") != kFormat) throw FormatError("Unsupported setup format");
  auto version = readInt(at(root, "version"), "version");
  if (version != 1 && version != 2) throw FormatError("Unsupported setup version");

  SetupDocument doc;
  doc.exportedAtUs = parseIsoTime(readString(at(root, "exportedAt"), "exportedAt"));

  const auto& settings = readMap(at(root, "settings"), "settings");
  if (!settings.empty()) {
    bool notifications = readBool(at(settings, "notificationsEnabled"), "notificationsEnabled");
    auto theme = readEnum(at(settings, "themeMode"), "themeMode", kAppThemeModeNames);
    // The record's other fields are defaults and mean nothing here; the host
    // name is not asked for.
    doc.settings = AppSettings::make({.deviceName = "", .notificationsEnabled = notifications, .themeMode = theme});
  }

  for (const auto& element : readList(at(root, "accounts"), "accounts"))
    doc.accounts.push_back(parseAccount(readMap(element, "account"), version));

  for (const auto& element : readList(at(root, "pairings"), "pairings")) {
    const auto& o = readMap(element, "pairing");
    auto pairing = parsePairing(o);
    std::vector<FilterRuleRecord> rules;
    const auto& filters = at(o, "filters");
    if (!filters.is_null()) {
      for (const auto& f : readList(filters, "pairing.filters")) rules.push_back(parseRule(readMap(f, "filter"), pairing.id));
    }
    doc.rulesByPairing[pairing.id] = std::move(rules);
    doc.pairings.push_back(std::move(pairing));
  }
  doc.validate();
  doc.checkFolders({});
  return doc;
}

bool validPairingValues(const Pairing& p) {
  bool direction = p.direction == "push" || p.direction == "pull" || p.direction == "twoWay";
  bool concurrency = p.concurrency == 1 || p.concurrency == 2 || p.concurrency == 4 || p.concurrency == 8;
  bool interval = !p.intervalMinutes || *p.intervalMinutes > 0;
  bool intervalOnlyWhenScheduled = !p.intervalMinutes || p.scheduleKind == ScheduleKind::interval;
  return direction && concurrency && interval && intervalOnlyWhenScheduled;
}

ordered_json nullable(const std::optional<int64_t>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

ordered_json ruleJson(const FilterRuleRecord& r) {
  ordered_json o = ordered_json::object();
  o["id"] = r.id;
  o["position"] = r.position;
  o["action"] = std::string(engine::kFilterActionNames.name(r.rule.action));
  o["target"] = std::string(engine::kFilterTargetNames.name(r.rule.target));
  o["pattern"] = r.rule.pattern;
  o["enabled"] = r.rule.enabled;
  o["minSizeBytes"] = nullable(r.rule.minSizeBytes);
  o["maxSizeBytes"] = nullable(r.rule.maxSizeBytes);
  o["modifiedAfterMs"] = nullable(r.rule.modifiedAfterMs);
  o["modifiedBeforeMs"] = nullable(r.rule.modifiedBeforeMs);
  return o;
}

ordered_json documentJson(const SetupDocument& doc) {
  ordered_json root = ordered_json::object();
  root["format"] = std::string(kFormat);
  root["version"] = 2;
  root["exportedAt"] = isoUtc(doc.exportedAtUs);
  ordered_json settings = ordered_json::object();
  if (doc.settings) {
    settings["notificationsEnabled"] = doc.settings->notificationsEnabled;
    settings["themeMode"] = std::string(kAppThemeModeNames.name(doc.settings->themeMode));
  }
  root["settings"] = settings;
  ordered_json accounts = ordered_json::array();
  for (const auto& a : doc.accounts) {
    ordered_json o = ordered_json::object();
    o["id"] = a.id;
    o["label"] = a.label;
    o["kind"] = std::string(kProviderKindNames.name(a.kind));
    ordered_json s = ordered_json::object();
    // Defensive: a record changed after it was built still cannot export a
    // credential or an address's user information.
    for (const auto& [k, v] : storableSettings(a.kind, a.settings)) s[k] = v;
    o["settings"] = s;
    accounts.push_back(o);
  }
  root["accounts"] = accounts;
  ordered_json pairings = ordered_json::array();
  for (const auto& p : doc.pairings) {
    ordered_json o = ordered_json::object();
    o["id"] = p.id;
    o["name"] = p.name;
    o["localPath"] = p.localPath;
    o["accountId"] = p.accountId;
    o["remotePrefix"] = p.remotePrefix;
    o["direction"] = p.direction;
    o["scheduleKind"] = std::string(kScheduleKindNames.name(p.scheduleKind));
    o["intervalMinutes"] = nullable(p.intervalMinutes);
    o["paused"] = p.paused;
    o["concurrency"] = p.concurrency;
    ordered_json filters = ordered_json::array();
    if (auto it = doc.rulesByPairing.find(p.id); it != doc.rulesByPairing.end())
      for (const auto& r : it->second) filters.push_back(ruleJson(r));
    o["filters"] = filters;
    pairings.push_back(o);
  }
  root["pairings"] = pairings;
  return root;
}

}  // namespace

std::string isoUtc(int64_t us) {
  int64_t days = floorDiv(us, 86'400'000'000);
  int64_t rest = us - days * 86'400'000'000;
  const CivilDate date = civilFromDays(days);
  const int64_t y = date.year, m = date.month, d = date.day;
  std::string year = (y >= 0 && y <= 9999) ? pad(y, 4) : std::string(y < 0 ? "-" : "+") + pad(y, 6);
  int64_t secs = rest / 1'000'000;
  int64_t micros = rest % 1'000'000;
  std::string out = year + "-" + pad(m, 2) + "-" + pad(d, 2) + "T" + pad(secs / 3600, 2) + ":" +
                    pad(secs / 60 % 60, 2) + ":" + pad(secs % 60, 2) + "." + pad(micros / 1000, 3);
  if (micros % 1000 != 0) out += pad(micros % 1000, 3);
  return out + "Z";
}

SetupDocument SetupDocument::parse(std::string_view text) {
  if (text.size() > kSetupMaxBytes) throw FormatError("Setup document exceeds 2 MiB");
  try {
    return parseBody(text);
  } catch (const FormatError&) {
    throw;
  } catch (const std::exception& e) {
    throw FormatError(std::string("Invalid setup document: ") + e.what());
  }
}

void SetupDocument::validate() const {
  if (accounts.size() > 100 || pairings.size() > 500) throw ArgumentError("Setup document exceeds item limits");
  std::unordered_set<std::string> accountIds;
  for (const auto& a : accounts)
    if (a.id.empty() || !accountIds.insert(a.id).second)
      throw ArgumentError("Account IDs must be unique and non-empty");
  std::unordered_set<std::string> pairingIds;
  std::unordered_set<std::string> ruleIds;
  for (const auto& p : pairings) {
    if (p.id.empty() || !pairingIds.insert(p.id).second)
      throw ArgumentError("Pairing IDs must be unique and non-empty");
    if (!accountIds.count(p.accountId)) throw ArgumentError("Pairing references a missing account");
    if (!validPairingValues(p)) throw ArgumentError("Pairing values are invalid");
    auto it = rulesByPairing.find(p.id);
    if (it == rulesByPairing.end() || it->second.size() > 200) throw ArgumentError("Pairing rules are invalid");
    const auto& rules = it->second;
    for (size_t i = 0; i < rules.size(); ++i) {
      const auto& r = rules[i];
      if (r.id.empty() || !ruleIds.insert(r.id).second || r.pairingId != p.id)
        throw ArgumentError("Filter rule IDs and pairing references must be valid");
      if (r.position != static_cast<int64_t>(i)) throw ArgumentError("Filter rule positions must be contiguous");
    }
  }
  for (const auto& [id, rules] : rulesByPairing)
    if (!pairingIds.count(id)) throw ArgumentError("Filters reference a missing pairing");
}

SetupPairingsOverlap::SetupPairingsOverlap(std::string pairing, std::string other)
    : FormatError("pairing " + json::dump(ordered_json(pairing)) + " overlaps pairing " +
                  json::dump(ordered_json(other)) + ": two pairings cannot share a folder or lie one inside the other"),
      pairing_(std::move(pairing)),
      other_(std::move(other)) {}

void SetupDocument::checkFolders(std::string_view homeFolder) const {
  for (const auto& p : pairings) {
    const std::string named = " (pairing " + json::dump(ordered_json(p.name)) + ")";
    if (auto problem = localFolderProblem(p.localPath, homeFolder)) {
      switch (*problem) {
        case LocalFolderProblem::notAbsolute:
          throw FormatError("pairing.localPath must be an absolute path" + named);
        case LocalFolderProblem::fileSystemRoot:
          throw FormatError("pairing.localPath must not be the file system root" + named);
        case LocalFolderProblem::homeFolder:
          throw FormatError("pairing.localPath must not be the home folder itself" + named);
      }
    }
    if (hasDotSegment(p.remotePrefix))
      throw FormatError("pairing.remotePrefix must not hold \".\" or \"..\" segments" + named);
  }
  if (auto overlap = firstOverlap(pairings, accounts))
    throw SetupPairingsOverlap(pairings[overlap->first].name, pairings[overlap->second].name);
}

std::string SetupDocument::encode() const {
  validate();
  return json::dump(documentJson(*this));
}

std::string SetupDocument::encodeFile() const {
  validate();
  return json::dumpPretty(documentJson(*this));
}

SetupDocument SetupDocument::parseFile(const std::string& path) {
  auto fsPath = std::filesystem::path(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  auto size = std::filesystem::file_size(fsPath, ec);
  if (ec) throw FileSystemError("Cannot open file", path, ec.value());
  if (size > kSetupMaxBytes) throw FormatError("Setup file exceeds 2 MiB");
  std::ifstream in(fsPath, std::ios::binary);
  if (!in) throw FileSystemError("Cannot open file", path, errno);
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.gcount() != static_cast<std::streamsize>(text.size())) throw FileSystemError("Cannot read file", path, errno);
  return parse(text);
}

}  // namespace tw::data
