#pragma once
// What an account's settings come to once a provider reads them: a field
// left out or left empty takes its kind's default, and a port that is no
// usable number is the one the provider falls back to. The provider factory
// reads the settings through these same rules, so an account imported
// without its SFTP port and the same account with "22" filled in by the
// form are one connection, as they are one server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/provider_kinds.h"

namespace tw::data {

// Plain decimal digits, optionally signed ("+" or "-"); anything else,
// the empty text included, is no number.
std::optional<int64_t> wholeNumber(std::string_view text);

// S3's "useSsl": only the exact text "false" turns HTTPS off.
bool s3UsesHttps(std::string_view useSsl);

// SFTP's "port": a number from 0 to 65535, else 22.
int sftpPort(std::string_view port);

// The value of the setting `key` of `kind`, or the field's default (its
// ProviderField::defaultValue) when the setting is missing or empty.
std::string settingOrDefault(ProviderKind kind, const StringMap& settings, std::string_view key);

// The remote folder as every provider reads it (providers::normalizePrefix):
// trimmed, empty pieces dropped, no "/" at either end. "r01", "r01/" and
// "/r01" are one folder.
std::string normalRemoteFolder(std::string_view remoteFolder);

// Every connection field of `kind` (the non-secret ones, in field order)
// with the value its provider uses: defaults applied, an S3 port as the
// number used (the scheme's 443 or 80 when none is given), S3's HTTPS flag
// as "true" or "false", an SFTP port as the number used. Spellings of one
// place are one value: a WebDAV server address as its requests are sent
// (BaseUrl::address: scheme and host in lower case, no default port, no
// empty path pieces or trailing "/"), an SFTP host and an S3 endpoint and
// region in lower case, an SFTP base path as "/" and its pieces. A value
// already so written comes back unchanged. Keys the kind does not know are
// left out; no credential is ever read.
StringMap connectionValues(ProviderKind kind, const StringMap& settings);

// Which remote folder a provider built from `spec` reaches: a digest (64
// lowercase hexadecimal characters) of the kind, its connectionValues and
// the remote folder (normalRemoteFolder). Values already written in their
// normal form hash as they always did, so an index recorded before keeps
// its place. Credentials take no part, so a new password keeps the
// place; any other field that leads elsewhere changes it. A sync index is
// recorded with the place of the runs that wrote it, so the text hashed is
// part of what is stored: a change to it (another field, another default)
// makes every index look written elsewhere, and each pairing's next run a
// first run.
std::string remotePlaceOf(const ProviderSpec& spec);

// The place as it was recorded before spellings were normalised: the same
// digest over the values and the remote folder as typed (defaults and port
// readings applied). An index recorded under it for the spelling a pairing
// still has is that pairing's, and is renamed to remotePlaceOf before a run
// reads it (engine::SqliteIndexStore::renamePlace).
std::string typedRemotePlaceOf(const ProviderSpec& spec);

}  // namespace tw::data
