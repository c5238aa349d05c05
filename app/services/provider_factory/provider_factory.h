#pragma once
// Turns a ProviderSpec into a working storage provider and releases it again.
//
// Threading: every function blocks and may run on any thread; a provider is
// used by one task at a time (see engine::RemoteProvider). Building opens no
// connection: each provider connects at its first operation.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

#include "app/data/provider_kinds.h"
#include "engine/src/provider/remote_provider.h"
#include "providers/s3/s3_config.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/webdav/webdav_provider.h"

namespace tw::app {

// What a provider needs besides its account: where SFTP host keys are kept,
// and how long a request may see nothing move before its server counts as
// stalled for the rest of the provider's task (tests shorten it).
struct ProviderEnvironment {
  std::filesystem::path knownHostsFile;
  std::chrono::milliseconds stallTimeout{60'000};
  // The clock that stall time is measured on by the HTTP providers (WebDAV,
  // S3); the steady clock unless set (see HttpClientOptions::stallClock).
  std::function<std::chrono::steady_clock::time_point()> stallClock{};
};

// The configuration records read from a spec's settings, credentials and
// remote folder: a port that does not parse is none for S3 and 22 for SFTP;
// only the exact text "false" turns S3's HTTPS off; an empty region is
// "us-east-1"; an empty SFTP base path is "/".
providers::S3Config s3ConfigFor(const data::ProviderSpec& spec);
providers::WebDavConfig webDavConfigFor(const data::ProviderSpec& spec);
providers::SftpConfig sftpConfigFor(const data::ProviderSpec& spec);

// The provider of spec.kind built from its settings and credentials. Throws
// UnsupportedError "The GitHub provider is not connected yet" for github,
// ArgumentError "SFTP needs either a password or a private key", the URL
// parser's FormatError for a WebDAV address that is no URL, and the S3
// configuration's errors. The caller owns the provider and passes it to
// disposeProvider when done, also after a failure.
std::unique_ptr<engine::RemoteProvider> buildProvider(const data::ProviderSpec& spec, const ProviderEnvironment& env);

// Ends the provider's connections (WebDAV's HTTP client, SFTP's session) and
// destroys it. Never throws; a null provider is nothing to do.
void disposeProvider(std::unique_ptr<engine::RemoteProvider> provider) noexcept;

// Builds the provider, runs its kind's connection test and disposes it in
// every case; the test's failure is then rethrown unchanged.
void testProviderConnection(const data::ProviderSpec& spec, const ProviderEnvironment& env, std::stop_token stop = {});

}  // namespace tw::app
