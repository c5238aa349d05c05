#pragma once
// MD5 computed here rather than by libcrypto: the content hash of every
// transferred file is MD5, one stream that cannot be split, so its speed
// bounds a large download. This form of the rounds keeps one operation fewer
// on the dependency chain of the second round and runs a few per cent faster
// than libcrypto's on the machines measured.
#include <cstddef>
#include <cstdint>

namespace tw::detail {

class Md5 {
 public:
  Md5();
  void update(const void* data, std::size_t size);
  // The 16 bytes of the digest; the object must not be updated afterwards.
  void finish(unsigned char out[16]);

 private:
  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes taken
  unsigned char pending_[64];
  std::size_t pendingSize_ = 0;
};

}  // namespace tw::detail
