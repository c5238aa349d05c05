#pragma once
// The storage kinds an account can use, the constant description of each
// kind's connection form, and the ProviderSpec a storage provider is built
// from. Everything here is constant data and pure functions.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/ordered_map.h"
#include "core/enum_names.h"

namespace tw::data {

// Text-to-text map that keeps insertion order (settings and credential maps
// are shown and written in the order they were filled in).
using StringMap = OrderedMap<std::string>;

// Index order is significant: it is the kind's place in lists and pickers.
enum class ProviderKind { s3, webdav, sftp, github };

inline constexpr EnumNames<ProviderKind, 4> kProviderKindNames{
    "ProviderKind",
    {{{ProviderKind::s3, "s3"},
      {ProviderKind::webdav, "webdav"},
      {ProviderKind::sftp, "sftp"},
      {ProviderKind::github, "github"}}}};

inline constexpr std::array<ProviderKind, 4> kProviderKinds{ProviderKind::s3, ProviderKind::webdav,
                                                            ProviderKind::sftp, ProviderKind::github};

enum class ProviderFieldType { text, number, boolean, multiline };

inline constexpr EnumNames<ProviderFieldType, 4> kProviderFieldTypeNames{
    "ProviderFieldType",
    {{{ProviderFieldType::text, "text"},
      {ProviderFieldType::number, "number"},
      {ProviderFieldType::boolean, "boolean"},
      {ProviderFieldType::multiline, "multiline"}}}};

// "ProviderKind.sftp", "ProviderFieldType.number".
std::string toString(ProviderKind kind);
std::string toString(ProviderFieldType type);

// One input of a connection form. `secret` fields are credentials: they live
// only in the secret store, never in settings, the database or a setup file.
struct ProviderField {
  std::string_view key;
  std::string_view label;
  std::optional<std::string_view> help;
  ProviderFieldType type = ProviderFieldType::text;
  bool required = false;
  std::string_view defaultValue;  // empty when the field has no default
  bool secret = false;

  bool operator==(const ProviderField&) const = default;
};

// The connection form of one kind; the English texts are the source wording
// of the localized provider texts.
struct ProviderDescriptor {
  ProviderKind kind;
  std::string_view title;
  std::string_view examples;
  std::string_view prefixLabel;
  std::string_view prefixHelp;
  std::span<const ProviderField> fields;

  // The descriptor of `kind`; every kind has exactly one.
  static const ProviderDescriptor& of(ProviderKind kind);
  // All four, in the order s3, webdav, sftp, github.
  static std::span<const ProviderDescriptor> all();

  // Fields with / without the secret flag, each in field order.
  std::vector<ProviderField> secretFields() const;
  std::vector<ProviderField> settingFields() const;
  // True when `key` names a secret field of this kind.
  bool isSecretKey(std::string_view key) const;

  // One-line summary of an account from its settings; a missing key counts as
  // the empty text.
  std::string subtitle(const StringMap& settings) const;
};

// A server address without the user information of its authority
// ("https://user:secret@host/dav" gives "https://host/dav"), taken off
// until none is left, so that the result gives itself again; an address
// without any is returned exactly as written.
std::string withoutUserInfo(std::string_view address);

// Everything a storage provider is built from. Plain values only: it is
// copied whole into a sync worker.
struct ProviderSpec {
  ProviderKind kind = ProviderKind::s3;
  StringMap settings;
  StringMap secrets;
  std::string remotePrefix;

  // The setting for `key` (also when empty), else the credential, else "".
  std::string value(std::string_view key) const;
  // value(key), or none when that is empty.
  std::optional<std::string> optional(std::string_view key) const;

  bool operator==(const ProviderSpec&) const = default;
};

}  // namespace tw::data
