/*
 * Turns a stored provider description into a storage client and takes it down again. The three
 * configuration functions only read the spec; buildProvider picks one by kind and adds the stall
 * time and file locations from the environment. testProviderConnection runs the whole path of
 * build, test and dispose, and reports a failure only after the disposal. No state is shared
 * between calls.
 */
#include "app/services/provider_factory/provider_factory.h"

#include <optional>
#include <string>

#include "app/data/connection_values.h"
#include "core/errors.h"
#include "providers/s3/s3_provider.h"

namespace tw::app {

using data::ProviderKind;
using data::ProviderSpec;

providers::S3Config s3ConfigFor(const ProviderSpec& spec) {
  // The defaults and readings of data::connectionValues, which tells
  // whether an edit changes the connection.
  auto endpoint = spec.value("endpoint");
  // A port that is empty or no number stays absent, with no default put in its place, unlike the
  // SFTP port below.
  auto port = data::wholeNumber(spec.value("port"));
  bool useSsl = data::s3UsesHttps(spec.value("useSsl"));
  auto region = data::settingOrDefault(ProviderKind::s3, spec.settings, "region");
  return providers::makeS3Config(std::move(endpoint), port, useSsl, std::move(region), spec.value("accessKey"),
                                 spec.value("secretKey"), spec.value("bucket"), spec.remotePrefix);
}

providers::WebDavConfig webDavConfigFor(const ProviderSpec& spec) {
  return providers::WebDavConfig::make(spec.value("baseUrl"), spec.value("username"), spec.value("password"),
                                       spec.remotePrefix);
}

providers::SftpConfig sftpConfigFor(const ProviderSpec& spec) {
  auto host = spec.value("host");
  int port = data::sftpPort(spec.value("port"));
  auto username = spec.value("username");
  // Read as optional so that an empty text counts as absent. SftpConfig::make can then refuse an
  // account that has neither a password nor a key.
  auto password = spec.optional("password");
  auto privateKey = spec.optional("privateKey");
  auto passphrase = spec.optional("privateKeyPassphrase");
  auto basePath = data::settingOrDefault(ProviderKind::sftp, spec.settings, "basePath");
  return providers::SftpConfig::make(std::move(host), port, std::move(username), std::move(password),
                                     std::move(privateKey), std::move(passphrase), basePath, spec.remotePrefix);
}

std::unique_ptr<engine::RemoteProvider> buildProvider(const ProviderSpec& spec, const ProviderEnvironment& env) {
  switch (spec.kind) {
    case ProviderKind::s3:
      return std::make_unique<providers::S3Provider>(
          s3ConfigFor(spec),
          providers::makeS3HttpTransport({.stallTimeout = env.stallTimeout, .stallClock = env.stallClock}));
    case ProviderKind::webdav: {
      // Kept in a variable because the lock journal is added afterwards: a known hosts file
      // "/data/known_hosts" gives "/data/webdav-locks". With an empty path the field stays as the
      // configuration set it.
      auto config = webDavConfigFor(spec);
      // Beside the known hosts, in the application's own folder.
      if (!env.knownHostsFile.empty()) config.lockJournal = env.knownHostsFile.parent_path() / "webdav-locks";
      return std::make_unique<providers::WebDavProvider>(
          std::move(config),
          providers::HttpClientOptions{.stallTimeout = env.stallTimeout, .stallClock = env.stallClock});
    }
    case ProviderKind::sftp: {
      auto config = sftpConfigFor(spec);
      config.stallTimeout = env.stallTimeout;
      return std::make_unique<providers::SftpProvider>(std::move(config), env.knownHostsFile);
    }
    // Listed by name without a default label, so a compiler can warn when a new kind is not
    // handled. Leaving the switch leads to the throw.
    case ProviderKind::github:
      break;
  }
  throw UnsupportedError("The GitHub provider is not connected yet");
}

void disposeProvider(std::unique_ptr<engine::RemoteProvider> provider) noexcept {
  if (!provider) return;
  try {
    // Closing is asked of the concrete types. An S3 provider matches neither cast and is released
    // by the reset below alone.
    if (auto* webdav = dynamic_cast<providers::WebDavProvider*>(provider.get())) {
      webdav->close();
    } else if (auto* sftp = dynamic_cast<providers::SftpProvider*>(provider.get())) {
      sftp->close();
    }
  } catch (...) {
    // Closing only releases connections; a failure there changes nothing the
    // caller could act on.
  }
  provider.reset();
}

void testProviderConnection(const ProviderSpec& spec, const ProviderEnvironment& env, std::stop_token stop) {
  // Outside the try block: when building throws there is no provider to dispose, and the error
  // goes straight to the caller.
  auto provider = buildProvider(spec, env);
  // Holds the test's failure while the provider is disposed, so the connections are closed before
  // the caller sees the exception.
  std::exception_ptr failure;
  try {
    if (auto* webdav = dynamic_cast<providers::WebDavProvider*>(provider.get())) {
      webdav->testConnection(stop);
    } else if (auto* sftp = dynamic_cast<providers::SftpProvider*>(provider.get())) {
      sftp->testConnection();
    } else if (auto* s3 = dynamic_cast<providers::S3Provider*>(provider.get())) {
      s3->testConnection(stop);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  disposeProvider(std::move(provider));
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tw::app
