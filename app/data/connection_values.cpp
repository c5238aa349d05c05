#include "app/data/connection_values.h"

#include <charconv>

#include "core/digest.h"
#include "providers/common/layout.h"
#include "providers/webdav/webdav_provider.h"

namespace tw::data {

std::optional<int64_t> wholeNumber(std::string_view text) {
  int64_t value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (begin == end || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

bool s3UsesHttps(std::string_view useSsl) {
  return useSsl != "false";
}

int sftpPort(std::string_view port) {
  auto number = wholeNumber(port);
  // A number outside the port range is as unusable as no number.
  return number && *number >= 0 && *number <= 65535 ? static_cast<int>(*number) : 22;
}

std::string settingOrDefault(ProviderKind kind, const StringMap& settings, std::string_view key) {
  if (auto it = settings.find(std::string(key)); it != settings.end() && !it->second.empty()) return it->second;
  for (const auto& field : ProviderDescriptor::of(kind).fields)
    if (field.key == key) return std::string(field.defaultValue);
  return {};
}

namespace {

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The address a WebDAV provider sends its requests to; a text that is no
// URL reaches no server and is kept as typed.
std::string webDavAddress(const std::string& baseUrl) {
  try {
    return providers::webdav::BaseUrl::parse(baseUrl).address();
  } catch (const std::exception&) {
    return baseUrl;
  }
}

}  // namespace

std::string normalRemoteFolder(std::string_view remoteFolder) {
  return providers::normalizePrefix(remoteFolder);
}

namespace {

// The values as they were typed, defaults and port readings applied: what
// places were first recorded from.
StringMap typedConnectionValues(ProviderKind kind, const StringMap& settings) {
  StringMap values;
  for (const auto& field : ProviderDescriptor::of(kind).fields)
    if (!field.secret) values[std::string(field.key)] = settingOrDefault(kind, settings, field.key);
  if (kind == ProviderKind::s3) {
    const bool https = s3UsesHttps(values["useSsl"]);
    values["useSsl"] = https ? "true" : "false";
    values["port"] = std::to_string(wholeNumber(values["port"]).value_or(https ? 443 : 80));
  } else if (kind == ProviderKind::sftp) {
    values["port"] = std::to_string(sftpPort(values["port"]));
  }
  return values;
}

std::string placeDigest(ProviderKind kind, const StringMap& values, std::string_view remoteFolder) {
  // Each part with its length before it, so no value can pass for a
  // boundary between two.
  std::string text;
  const auto add = [&text](std::string_view part) {
    text += std::to_string(part.size());
    text += ':';
    text += part;
  };
  add(kProviderKindNames.name(kind));
  for (const auto& [key, value] : values) {
    add(key);
    add(value);
  }
  add(remoteFolder);
  return sha256Hex(text);
}

}  // namespace

StringMap connectionValues(ProviderKind kind, const StringMap& settings) {
  StringMap values = typedConnectionValues(kind, settings);
  switch (kind) {
    case ProviderKind::s3:
      // Host names and region names know no case.
      values["endpoint"] = lowerAscii(values["endpoint"]);
      values["region"] = lowerAscii(values["region"]);
      break;
    case ProviderKind::sftp:
      values["host"] = lowerAscii(values["host"]);
      // As SftpConfig::normalizePath reads it: "/" and the pieces.
      values["basePath"] = "/" + providers::normalizePrefix(values["basePath"]);
      break;
    case ProviderKind::webdav:
      values["baseUrl"] = webDavAddress(values["baseUrl"]);
      break;
    case ProviderKind::github:
      break;
  }
  return values;
}

std::string remotePlaceOf(const ProviderSpec& spec) {
  return placeDigest(spec.kind, connectionValues(spec.kind, spec.settings), normalRemoteFolder(spec.remotePrefix));
}

std::string typedRemotePlaceOf(const ProviderSpec& spec) {
  return placeDigest(spec.kind, typedConnectionValues(spec.kind, spec.settings), spec.remotePrefix);
}

}  // namespace tw::data
