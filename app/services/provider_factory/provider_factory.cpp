#include "app/services/provider_factory/provider_factory.h"

#include <charconv>
#include <optional>
#include <string>

#include "core/errors.h"
#include "providers/s3/s3_provider.h"

namespace tw::app {
namespace {

using data::ProviderKind;
using data::ProviderSpec;

// Plain decimal digits, optionally signed; anything else is no number.
std::optional<int64_t> parseWholeNumber(const std::string& text) {
  int64_t value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (begin == end || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

providers::S3Config s3ConfigFor(const ProviderSpec& spec) {
  auto endpoint = spec.value("endpoint");
  auto port = parseWholeNumber(spec.value("port"));
  bool useSsl = spec.value("useSsl") != "false";
  auto region = spec.optional("region").value_or("us-east-1");
  return providers::makeS3Config(std::move(endpoint), port, useSsl, std::move(region), spec.value("accessKey"),
                                 spec.value("secretKey"), spec.value("bucket"), spec.remotePrefix);
}

providers::WebDavConfig webDavConfigFor(const ProviderSpec& spec) {
  return providers::WebDavConfig::make(spec.value("baseUrl"), spec.value("username"), spec.value("password"),
                                       spec.remotePrefix);
}

providers::SftpConfig sftpConfigFor(const ProviderSpec& spec) {
  auto host = spec.value("host");
  auto parsedPort = parseWholeNumber(spec.value("port"));
  // A number outside the port range is as unusable as no number.
  int port = parsedPort && *parsedPort >= 0 && *parsedPort <= 65535 ? static_cast<int>(*parsedPort) : 22;
  auto username = spec.value("username");
  auto password = spec.optional("password");
  auto privateKey = spec.optional("privateKey");
  auto passphrase = spec.optional("privateKeyPassphrase");
  auto basePath = spec.optional("basePath").value_or("/");
  return providers::SftpConfig::make(std::move(host), port, std::move(username), std::move(password),
                                     std::move(privateKey), std::move(passphrase), basePath, spec.remotePrefix);
}

std::unique_ptr<engine::RemoteProvider> buildProvider(const ProviderSpec& spec, const ProviderEnvironment& env) {
  switch (spec.kind) {
    case ProviderKind::s3:
      return std::make_unique<providers::S3Provider>(
          s3ConfigFor(spec), providers::makeS3HttpTransport({.stallTimeout = env.stallTimeout}));
    case ProviderKind::webdav:
      return std::make_unique<providers::WebDavProvider>(
          webDavConfigFor(spec), providers::HttpClientOptions{.stallTimeout = env.stallTimeout});
    case ProviderKind::sftp: {
      auto config = sftpConfigFor(spec);
      config.stallTimeout = env.stallTimeout;
      return std::make_unique<providers::SftpProvider>(std::move(config), env.knownHostsFile);
    }
    case ProviderKind::github:
      break;
  }
  throw UnsupportedError("The GitHub provider is not connected yet");
}

void disposeProvider(std::unique_ptr<engine::RemoteProvider> provider) noexcept {
  if (!provider) return;
  try {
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
  auto provider = buildProvider(spec, env);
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
