#include "app/data/provider_kinds.h"

#include <algorithm>
#include <array>

namespace tw::data {

namespace {

using T = ProviderFieldType;

constexpr std::array<ProviderField, 7> kS3Fields{{
    {"endpoint", "Endpoint", "Host only, for example s3.amazonaws.com", T::text, true, "", false},
    {"port", "Port", "Leave empty for the protocol default", T::number, false, "", false},
    {"useSsl", "Use HTTPS", std::nullopt, T::boolean, true, "true", false},
    {"region", "Region", std::nullopt, T::text, true, "us-east-1", false},
    {"bucket", "Bucket", std::nullopt, T::text, true, "", false},
    {"accessKey", "Access key", std::nullopt, T::text, true, "", true},
    {"secretKey", "Secret key", std::nullopt, T::text, true, "", true},
}};

constexpr std::array<ProviderField, 3> kWebDavFields{{
    {"baseUrl", "Server URL", "For Nextcloud: https://cloud.example.com/remote.php/dav/files/USERNAME", T::text, true,
     "", false},
    {"username", "Username", std::nullopt, T::text, true, "", false},
    {"password", "Password", std::nullopt, T::text, true, "", true},
}};

constexpr std::array<ProviderField, 7> kSftpFields{{
    {"host", "Host", std::nullopt, T::text, true, "", false},
    {"port", "Port", std::nullopt, T::number, true, "22", false},
    {"username", "Username", std::nullopt, T::text, true, "", false},
    {"basePath", "Base path", "Absolute path on the server, for example /home/you", T::text, true, "/", false},
    {"password", "Password", "Leave empty when using a private key", T::text, false, "", true},
    {"privateKey", "Private key", "Paste an OpenSSH private key, not a path to one", T::multiline, false, "", true},
    {"privateKeyPassphrase", "Key passphrase", std::nullopt, T::text, false, "", true},
}};

constexpr std::array<ProviderField, 5> kGitHubFields{{
    {"owner", "Owner", "User or org", T::text, true, "", false},
    {"repo", "Repository", std::nullopt, T::text, true, "", false},
    {"branch", "Branch", std::nullopt, T::text, true, "main", false},
    {"apiBaseUrl", "API base URL", "Change this for GitHub Enterprise or a compatible host", T::text, true,
     "https://api.github.com", false},
    {"token", "Access token", "A token with contents read and write on this repository", T::text, true, "", true},
}};

const std::array<ProviderDescriptor, 4> kDescriptors{{
    {ProviderKind::s3, "S3-compatible", "AWS S3, Cloudflare R2, Backblaze B2, MinIO, Wasabi", "Remote prefix",
     "Folder inside the bucket. Leave empty for the bucket root.", kS3Fields},
    {ProviderKind::webdav, "WebDAV", "Nextcloud, ownCloud, Apache mod_dav, Fastmail Files", "Remote folder",
     "Folder inside the WebDAV root. Leave empty for the root.", kWebDavFields},
    {ProviderKind::sftp, "SFTP", "Any SSH server, with a password or a private key", "Remote folder",
     "Folder inside the base path. Leave empty for the base path.", kSftpFields},
    {ProviderKind::github, "GitHub", "A repository branch, one commit per sync", "Repository folder",
     "Folder inside the repo. Leave empty for the repo root.", kGitHubFields},
}};

std::string get(const StringMap& m, std::string_view key) {
  auto it = m.find(std::string(key));
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

std::string toString(ProviderKind kind) { return "ProviderKind." + std::string(kProviderKindNames.name(kind)); }
std::string toString(ProviderFieldType type) {
  return "ProviderFieldType." + std::string(kProviderFieldTypeNames.name(type));
}

const ProviderDescriptor& ProviderDescriptor::of(ProviderKind kind) {
  for (const auto& d : kDescriptors)
    if (d.kind == kind) return d;
  // Unreachable: every kind has a descriptor.
  return kDescriptors.front();
}

std::span<const ProviderDescriptor> ProviderDescriptor::all() { return kDescriptors; }

std::vector<ProviderField> ProviderDescriptor::secretFields() const {
  std::vector<ProviderField> out;
  for (const auto& f : fields)
    if (f.secret) out.push_back(f);
  return out;
}

std::vector<ProviderField> ProviderDescriptor::settingFields() const {
  std::vector<ProviderField> out;
  for (const auto& f : fields)
    if (!f.secret) out.push_back(f);
  return out;
}

bool ProviderDescriptor::isSecretKey(std::string_view key) const {
  for (const auto& f : fields)
    if (f.secret && f.key == key) return true;
  return false;
}

std::string ProviderDescriptor::subtitle(const StringMap& s) const {
  static constexpr std::string_view kSep = " \u00b7 ";
  std::string out;
  switch (kind) {
    case ProviderKind::s3: {
      out = get(s, "endpoint");
      if (auto port = get(s, "port"); !port.empty()) out += ":" + port;
      out += kSep;
      out += get(s, "bucket");
      break;
    }
    case ProviderKind::webdav:
      out = withoutUserInfo(get(s, "baseUrl")) + std::string(kSep) + get(s, "username");
      break;
    case ProviderKind::sftp:
      out = get(s, "username") + "@" + get(s, "host") + ":" + get(s, "port") + get(s, "basePath");
      break;
    case ProviderKind::github:
      out = get(s, "owner") + "/" + get(s, "repo") + std::string(kSep) + get(s, "branch");
      break;
  }
  return out;
}

namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// RFC 3986: a letter, then letters, digits, "+", "-" and ".".
bool isScheme(std::string_view text) {
  if (text.empty() || !isAsciiLetter(text.front())) return false;
  for (char c : text)
    if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

std::string withoutUserInfo(std::string_view address) {
  // The authority follows "scheme://" (or opens an address written without
  // one) and ends at the first "/", "?" or "#". Everything up to its last "@"
  // is user information, so a password holding an unescaped "@" goes too.
  // What is left may hold user information again: an address typed or
  // pasted before another ("x@https://u:p@host" leaves "https://u:p@host",
  // "https://x@https://u:p@host" an authority "https:" with "//u:p@host"
  // after it). So it goes on until nothing is left to take, and the result
  // gives itself again: an address stored once reads back the same.
  std::string kept(address);
  size_t start = 0;
  if (auto sep = kept.find("://"); sep != std::string::npos && isScheme(std::string_view(kept).substr(0, sep)))
    start = sep + 3;
  for (;;) {
    const size_t end = std::min(kept.find_first_of("/?#", start), kept.size());
    const std::string_view authority = std::string_view(kept).substr(start, end - start);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      kept.erase(start, at + 1);
      continue;
    }
    // A scheme and "//" where the host should be: the address inside it has
    // an authority of its own. Each step takes a character or moves on.
    if (authority.size() > 1 && authority.back() == ':' && isScheme(authority.substr(0, authority.size() - 1)) &&
        kept.compare(end, 2, "//") == 0) {
      start = end + 2;
      continue;
    }
    return kept;
  }
}

std::string ProviderSpec::value(std::string_view key) const {
  std::string k(key);
  if (auto it = settings.find(k); it != settings.end()) return it->second;
  if (auto it = secrets.find(k); it != secrets.end()) return it->second;
  return {};
}

std::optional<std::string> ProviderSpec::optional(std::string_view key) const {
  auto v = value(key);
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace tw::data
