/*
 * Chooses catalogue texts by storage provider kind and field key, and checks the values entered
 * for an account. Label and helper lookups are plain mappings onto the catalogue. Validation walks
 * the descriptor's fields first and the kind's own rules afterwards, stopping at the first problem
 * and naming a field by the same label the form shows. The WebDAV address goes through a URI
 * reference parser that cuts the text into fragment, query, scheme, authority and path, and checks
 * the characters of each part.
 */
#include "app/l10n/provider_localizations.h"

#include <cctype>

#include "core/text.h"

namespace tw::l10n {

using data::ProviderKind;

namespace {

// An absent key and an empty value look the same to the callers. The text is returned untrimmed,
// so a caller that wants blanks ignored has to trim it.
std::string entered(const data::StringMap& values, std::string_view key) {
  auto it = values.find(std::string(key));
  return it == values.end() ? std::string() : it->second;
}

// An optional sign followed by at least one ASCII digit.
bool isWholeNumber(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  // Tested again after the sign is removed, so a lone "+" or "-" is refused.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// These tests compare ASCII ranges directly, so the process locale has no influence and bytes of
// non-ASCII characters match none of them.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a
// complete percent escape.
bool onlyChars(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: "%2F" passes, while "%2" and "%zz" fail. The
      // bound is tested first, so the reads after it stay in range.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      // Skips the two digits; the loop's own increment then steps past the last of them.
      i += 2;
      continue;
    }
    if (isUnreserved(c) || isSubDelim(c) || extra.find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

// IP-literal: "[" (IPv6address / IPvFuture) "]". The inside is checked by
// its characters only; the finer IPv6 grammar is left to the connection.
bool isIpLiteral(std::string_view host) {
  // The minimum of three characters leaves at least one between the brackets, which the front()
  // call below relies on.
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  std::string_view inner = host.substr(1, host.size() - 2);
  if (inner.front() == 'v' || inner.front() == 'V') {
    std::size_t dot = inner.find('.');
    // The dot must leave at least one hex digit after the "v" and at least one character behind
    // itself: "v1.a" passes, "v.a" and "v1." do not.
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == inner.size()) return false;
    for (char c : inner.substr(1, dot - 1))
      if (!isHex(c)) return false;
    return onlyChars(inner.substr(dot + 1), ":");
  }
  for (char c : inner)
    if (!isHex(c) && c != ':' && c != '.') return false;
  // A colon is required, so a dotted IPv4 address in brackets is refused.
  return inner.find(':') != std::string_view::npos;
}

// Checks [userinfo "@"] host [":" port]. An empty host and an empty port after the colon both
// pass, as the URI grammar allows them; the port's digits are not checked against a range.
bool isAuthority(std::string_view authority) {
  // Splitting at the last "@" leaves an earlier one in the user part, where onlyChars refuses it.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (!onlyChars(authority.substr(0, at), ":")) return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  // Bracketed hosts are handled apart because the colons inside them would be mistaken for the
  // port separator.
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      for (char c : rest.substr(1))
        if (!isDigit(c)) return false;
    }
    return isIpLiteral(host);
  }
  // For "a:b:80" the last colon gives port "80" and host "a:b", which the final check refuses
  // because a host outside brackets may not hold a colon.
  std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    for (char c : authority.substr(colon + 1))
      if (!isDigit(c)) return false;
  }
  return onlyChars(host, "");
}

}  // namespace

bool isUriReference(std::string_view text) {
  // Fragment: everything after the first "#"; it may not hold another "#".
  if (std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    // The order of the cuts matters: a fragment may hold "?", and a query may hold ":" and "/", so
    // both have to be gone before the scheme and authority are looked for.
    if (!onlyChars(text.substr(hash + 1), ":@/?")) return false;
    text = text.substr(0, hash);
  }
  if (std::size_t q = text.find('?'); q != std::string_view::npos) {
    if (!onlyChars(text.substr(q + 1), ":@/?")) return false;
    text = text.substr(0, q);
  }
  // A scheme is the part before the first ":" when no "/" comes before it;
  // without one, the first path segment of a relative reference may not
  // hold a ":".
  std::size_t colon = text.find(':');
  std::size_t slash = text.find('/');
  // "a:b" is read as scheme "a" and path "b", while in "x/a:b" the slash comes first, so the colon
  // belongs to the path.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view scheme = text.substr(0, colon);
    if (scheme.empty() || !isAlpha(scheme.front())) return false;
    for (char c : scheme)
      if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    std::size_t end = text.find('/');
    // When no slash follows, `end` is npos and substr takes the whole rest as the authority,
    // leaving an empty path.
    std::string_view authority = text.substr(0, end);
    if (!isAuthority(authority)) return false;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  return onlyChars(text, ":@/");
}

std::string ProviderLocalizations::providerLabel(ProviderKind kind) const {
  switch (kind) {
    case ProviderKind::s3: return std::string(l10n_.providerS3Label());
    case ProviderKind::webdav: return std::string(l10n_.providerWebdavLabel());
    case ProviderKind::sftp: return std::string(l10n_.providerSftpLabel());
    case ProviderKind::github: return std::string(l10n_.providerGithubLabel());
  }
  // Reached only by a value outside the listed kinds. With no default case, compilers can warn
  // when a new kind is not handled.
  return {};
}

std::string ProviderLocalizations::providerSummary(ProviderKind kind) const {
  switch (kind) {
    case ProviderKind::s3: return std::string(l10n_.providerS3Summary());
    case ProviderKind::webdav: return std::string(l10n_.providerWebdavSummary());
    case ProviderKind::sftp: return std::string(l10n_.providerSftpSummary());
    case ProviderKind::github: return std::string(l10n_.providerGithubSummary());
  }
  return {};
}

// Keys are matched exactly, including case. Validation messages use this too, so a new field
// without an entry here shows its raw key in them as well as in the form.
std::string ProviderLocalizations::providerFieldLabel(std::string_view key) const {
  const AppLocalizations& t = l10n_;
  if (key == "endpoint") return std::string(t.fieldEndpoint());
  if (key == "port") return std::string(t.fieldPort());
  if (key == "useSsl") return std::string(t.fieldUseHttps());
  if (key == "region") return std::string(t.fieldRegion());
  if (key == "bucket") return std::string(t.fieldBucket());
  if (key == "accessKey") return std::string(t.fieldAccessKey());
  if (key == "secretKey") return std::string(t.fieldSecretKey());
  if (key == "baseUrl") return std::string(t.fieldServerUrl());
  if (key == "username") return std::string(t.fieldUsername());
  if (key == "password") return std::string(t.fieldPassword());
  if (key == "host") return std::string(t.fieldHost());
  if (key == "basePath") return std::string(t.fieldBasePath());
  if (key == "privateKey") return std::string(t.fieldPrivateKey());
  if (key == "privateKeyPassphrase") return std::string(t.fieldKeyPassphrase());
  if (key == "owner") return std::string(t.fieldOwner());
  if (key == "repo") return std::string(t.fieldRepository());
  if (key == "branch") return std::string(t.fieldBranch());
  if (key == "apiBaseUrl") return std::string(t.fieldApiBaseUrl());
  if (key == "token") return std::string(t.fieldAccessToken());
  return std::string(key);
}

// The kind is looked at before the key because a key's helper depends on it: "password" has one
// for SFTP and none for WebDAV.
std::optional<std::string> ProviderLocalizations::providerFieldHelper(ProviderKind kind, std::string_view key) const {
  const AppLocalizations& t = l10n_;
  switch (kind) {
    case ProviderKind::s3:
      if (key == "endpoint") return std::string(t.helperEndpoint());
      if (key == "port") return std::string(t.helperPort());
      break;
    case ProviderKind::webdav:
      if (key == "baseUrl") return std::string(t.helperWebdavUrl());
      break;
    case ProviderKind::sftp:
      if (key == "basePath") return std::string(t.helperBasePath());
      if (key == "password") return std::string(t.helperPassword());
      if (key == "privateKey") return std::string(t.helperPrivateKey());
      break;
    case ProviderKind::github:
      if (key == "owner") return std::string(t.helperOwner());
      if (key == "apiBaseUrl") return std::string(t.helperApiBaseUrl());
      if (key == "token") return std::string(t.helperAccessToken());
      break;
  }
  return std::nullopt;
}

std::string ProviderLocalizations::providerPrefixLabel(ProviderKind kind) const {
  switch (kind) {
    case ProviderKind::s3: return std::string(l10n_.remotePrefixField());
    // These two kinds share a label but have separate helper texts in providerPrefixHelper.
    case ProviderKind::webdav:
    case ProviderKind::sftp: return std::string(l10n_.remoteFolderField());
    case ProviderKind::github: return std::string(l10n_.repositoryFolderField());
  }
  return {};
}

std::string ProviderLocalizations::providerPrefixHelper(ProviderKind kind) const {
  switch (kind) {
    case ProviderKind::s3: return std::string(l10n_.s3PrefixHelper());
    case ProviderKind::webdav: return std::string(l10n_.webdavPrefixHelper());
    case ProviderKind::sftp: return std::string(l10n_.sftpPrefixHelper());
    case ProviderKind::github: return std::string(l10n_.githubPrefixHelper());
  }
  return {};
}

std::optional<std::string> ProviderLocalizations::providerValidation(const data::ProviderDescriptor& descriptor,
                                                                     const data::StringMap& values) const {
  for (const data::ProviderField& field : descriptor.fields) {
    // Trimmed for the field checks, so blanks do not satisfy a required field and " 22 " is
    // accepted as a number.
    const std::string value = trim(entered(values, field.key));
    if (field.required && value.empty()) return std::string(l10n_.fieldRequiredMessage(providerFieldLabel(field.key)));
    // An empty optional number is acceptable, hence the emptiness test before the digit check.
    if (field.type == data::ProviderFieldType::number && !value.empty() && !isWholeNumber(value))
      return std::string(l10n_.fieldNumberMessage(providerFieldLabel(field.key)));
  }
  if (descriptor.kind == ProviderKind::sftp) {
    // Untrimmed on purpose: a value of blanks counts as given here.
    if (entered(values, "password").empty() && entered(values, "privateKey").empty())
      return std::string(l10n_.passwordOrKeyMessage());
  }
  if (descriptor.kind == ProviderKind::webdav) {
    // Taken untrimmed, so a blank before or after the address makes it invalid.
    const std::string url = entered(values, "baseUrl");
    if (!isUriReference(url)) return std::string(l10n_.invalidServerUrlMessage());
    // Needed after the grammar check because a relative reference such as "cloud/dav" is valid
    // there. An empty address also ends here, unless the descriptor marks the field as required
    // and the loop has already returned.
    if (!url.starts_with("http")) return std::string(l10n_.serverUrlSchemeMessage());
  }
  return std::nullopt;
}

}  // namespace tw::l10n
