#include "app/services/update_service/release_manifest.h"

#include <QString>
#include <QUrl>
#include <algorithm>

#include "core/errors.h"
#include "core/json.h"

namespace tw::app {
namespace {

[[noreturn]] void invalid(const std::string& path) {
  throw FormatError("Invalid " + path);
}

// JSON object keys are always texts, so the object is taken as it is.
const ordered_json& mapAt(const ordered_json* value, const std::string& path) {
  if (!value || !value->is_object()) invalid(path);
  return *value;
}

std::string stringAt(const ordered_json* value, const std::string& path) {
  auto text = value ? json::asString(*value) : std::nullopt;
  if (!text || text->empty()) invalid(path);
  return *text;
}

std::string urlAt(const ordered_json* value, const std::string& path) {
  std::string text = stringAt(value, path);
  if (!isHttpsAddress(text)) invalid(path);
  return text;
}

bool isHexDigest(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

bool isHttpsAddress(std::string_view address) {
  const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
  return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !url.host().isEmpty() && url.userInfo().isEmpty();
}

ReleaseInfo parseReleaseManifest(std::string_view text, std::string_view platform) {
  auto document = json::tryParse(text);
  const ordered_json& manifest = mapAt(document ? &*document : nullptr, "manifest");
  std::string version = stringAt(json::member(manifest, "version"), "version");
  std::string notesUrl = urlAt(json::member(manifest, "notesUrl"), "notesUrl");
  const ordered_json& platforms = mapAt(json::member(manifest, "platforms"), "platforms");
  const std::string entryPath = "platforms." + std::string(platform);
  const ordered_json& entry = mapAt(json::member(platforms, platform), entryPath);
  std::string downloadUrl = urlAt(json::member(entry, "url"), entryPath + ".url");
  std::string digest = stringAt(json::member(entry, "sha256"), entryPath + ".sha256");
  if (!isHexDigest(digest)) throw FormatError("Invalid installer checksum");
  return ReleaseInfo{SemanticVersion::parse(version), std::move(downloadUrl), std::move(notesUrl)};
}

}  // namespace tw::app
