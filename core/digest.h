#pragma once
// Digests fed in chunks, on OpenSSL's libcrypto.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tw {

// An incremental digest; algorithm chosen at construction.
class Digest {
 public:
  enum class Kind { md5, sha256 };
  explicit Digest(Kind kind);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;

  void update(std::string_view bytes);
  void update(const void* data, std::size_t size);
  // The raw digest; the object must not be updated afterwards.
  std::string finish();
  // finish() as lowercase hexadecimal.
  std::string finishHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string toHex(std::string_view bytes);
std::string md5Hex(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);
// Raw HMAC-SHA256 of data under key.
std::string hmacSha256(std::string_view key, std::string_view data);

// Keeps libcrypto's state until the process is gone instead of freeing it
// at exit: a worker thread that used it may still be ending then (a Qt pool
// thread counts as finished before its thread-local destructors run), and
// its destructor racing that clean-up crashed the process on its way out.
// It takes effect only as the process's first call into OpenSSL; this
// library makes it before main, and curl's set-up makes it again.
void keepCryptoUntilExit();

}  // namespace tw
