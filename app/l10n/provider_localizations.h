#pragma once
// The texts of the account form, the provider chooser, the account list and
// the pairing form that depend on the storage provider kind and its fields,
// chosen from one catalogue.

#include <optional>
#include <string>
#include <string_view>

#include "app/data/provider_kinds.h"
#include "app/l10n/app_localizations.h"

namespace tw::l10n {

// A view over one catalogue; keeps a reference, so it must not outlive the
// catalogue. Holds no state of its own; nothing here throws.
class ProviderLocalizations {
 public:
  explicit ProviderLocalizations(const AppLocalizations& l10n) : l10n_(l10n) {}

  // The display name of a kind ("S3-compatible", "WebDAV", ...).
  std::string providerLabel(data::ProviderKind kind) const;
  // The one-line description under the name in the provider chooser.
  std::string providerSummary(data::ProviderKind kind) const;
  // The form label of a connection field key; an unknown key comes back as is.
  std::string providerFieldLabel(std::string_view key) const;
  // The helper line under a connection field, when that kind's field has one.
  std::optional<std::string> providerFieldHelper(data::ProviderKind kind, std::string_view key) const;
  // Label and helper line of the remote folder (or prefix) field.
  std::string providerPrefixLabel(data::ProviderKind kind) const;
  std::string providerPrefixHelper(data::ProviderKind kind) const;
  // The first validation message for the values entered in the account form
  // (field key to text; a missing key counts as empty), or none when they are
  // acceptable. Fields are checked in descriptor order, then the kind's own
  // rules (SFTP needs a password or a key, WebDAV a http(s) address).
  std::optional<std::string> providerValidation(const data::ProviderDescriptor& descriptor,
                                                const data::StringMap& values) const;

 private:
  const AppLocalizations& l10n_;
};

// True when `text` is a URI reference by the grammar of RFC 3986 (a URI with
// a scheme or a relative reference; the empty text is one).
bool isUriReference(std::string_view text);

}  // namespace tw::l10n
