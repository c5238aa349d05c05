#include "core/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>
#include <stdexcept>

#include "core/src/md5.h"

namespace tw {

struct Digest::Impl {
  std::optional<detail::Md5> md5;  // MD5 is computed here, the rest by libcrypto
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(Kind kind) : impl_(std::make_unique<Impl>()) {
  if (kind == Kind::md5) {
    impl_->md5.emplace();
    return;
  }
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) throw std::runtime_error("digest init failed");
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void Digest::update(const void* data, std::size_t size) {
  if (size == 0) return;
  if (impl_->md5)
    impl_->md5->update(data, size);
  else
    EVP_DigestUpdate(impl_->ctx, data, size);
}

std::string Digest::finish() {
  if (impl_->md5) {
    unsigned char out[16];
    impl_->md5->finish(out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Digest::finishHex() { return toHex(finish()); }

std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

std::string md5Hex(std::string_view bytes) {
  Digest d(Digest::Kind::md5);
  d.update(bytes);
  return d.finishHex();
}

std::string sha256Hex(std::string_view bytes) {
  Digest d(Digest::Kind::sha256);
  d.update(bytes);
  return d.finishHex();
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace tw
