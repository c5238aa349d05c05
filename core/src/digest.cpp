/*
 * Feeds bytes into an OpenSSL EVP context held behind Impl, and also turns raw digests into
 * hexadecimal. A Digest is built for one algorithm, updated with as many chunks as needed and
 * finished once; the one-shot md5Hex and sha256Hex run that same sequence on a single chunk.
 * hmacSha256 keeps no object and calls libcrypto directly.
 */
#include "core/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <mutex>
#include <stdexcept>

namespace tw {

void keepCryptoUntilExit() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

namespace {

// Before main, so that no thread's first digest initialises OpenSSL with
// its clean-up at exit.
[[maybe_unused]] const bool kCryptoKeptUntilExit = (keepCryptoUntilExit(), true);

}  // namespace

struct Digest::Impl {
  EVP_MD_CTX* ctx = nullptr;
  // Freeing a null context does nothing, so this also holds when allocation failed and the Digest
  // constructor throws with impl_ already built.
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(Kind kind) : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  const EVP_MD* md = kind == Kind::md5 ? EVP_md5() : EVP_sha256();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, md, nullptr) != 1) throw std::runtime_error("digest init failed");
}

// Defaulted here because unique_ptr needs the complete Impl to delete it. A moved-from Digest has
// a null impl_ and must not be updated or finished.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void Digest::update(const void* data, std::size_t size) {
  if (size > 0) EVP_DigestUpdate(impl_->ctx, data, size);
}

std::string Digest::finish() {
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
  // As unsigned char, bytes from 0x80 up stay positive and the shift gives an index from 0 to 15:
  // 0xAF becomes "af".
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
