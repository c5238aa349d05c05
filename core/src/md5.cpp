/*
 * Computes MD5 incrementally over input of any chunking. update() cuts the stream into 64-byte
 * blocks and blocks() mixes each into the four-word state, while a remainder shorter than a block
 * waits in pending_ for the next call. finish() sends the padding and length through update() as
 * well, then writes out the state, so the object holds a used-up state afterwards.
 */
#include "core/src/md5.h"

#include <algorithm>
#include <cstring>

namespace tw::detail {
namespace {

// s must lie between 1 and 31, as a shift by 32 is undefined; the rounds below use 4 to 23.
inline uint32_t rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

// Little-endian whatever the processor; one load where it is little-endian.
inline uint32_t loadLe(const unsigned char* p) {
  // The casts come before the shifts so that a high byte is not shifted into the sign bit of an
  // int. Bytes 01 02 03 04 load as 0x04030201.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void storeLe(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// The four rounds of RFC 1321. In the second, (b & d) | (c & ~d) is added
// as (c & ~d) + (b & d): the two have no bit in common, and c & ~d does not
// wait for b, the word just computed.
#define TW_MD5_F(a, b, c, d, k, s, t) \
  a += m[k] + (t);                    \
  a += ((c ^ d) & b) ^ d;             \
  a = rotl(a, s) + b;
// Each bit of d picks the bit of b where it is 1 and of c where it is 0.
#define TW_MD5_G(a, b, c, d, k, s, t) \
  a += m[k] + (t);                    \
  a += c & ~d;                        \
  a += b & d;                         \
  a = rotl(a, s) + b;
// c ^ d is evaluated first, so only the last XOR waits for b, the word just computed.
#define TW_MD5_H(a, b, c, d, k, s, t) \
  a += m[k] + (t);                    \
  a += c ^ d ^ b;                     \
  a = rotl(a, s) + b;
#define TW_MD5_I(a, b, c, d, k, s, t) \
  a += m[k] + (t);                    \
  a += (b | ~d) ^ c;                  \
  a = rotl(a, s) + b;

// Mixes count consecutive 64-byte blocks into state. With count 0 it reads nothing from p and
// leaves state as it was.
void blocks(uint32_t state[4], const unsigned char* p, std::size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count > 0; --count, p += 64) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = loadLe(p + 4 * i);
    // Kept to be added back, modulo 2^32, after the 64 steps; without that addition the mixing of
    // a known block could be run backwards.
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    // The arguments rotate by one place per step, so each step overwrites one word in place and
    // the names line up again after four. The numbers are the message word, the rotation and the
    // added constant. Each round uses all 16 words once, in its own order: the second starts at
    // word 1 and advances by 5 modulo 16 (1, 6, 11, 0), the third starts at 5 and advances by 3,
    // the fourth starts at 0 and advances by 7.
    TW_MD5_F(a, b, c, d, 0, 7, 0xd76aa478) TW_MD5_F(d, a, b, c, 1, 12, 0xe8c7b756)
    TW_MD5_F(c, d, a, b, 2, 17, 0x242070db) TW_MD5_F(b, c, d, a, 3, 22, 0xc1bdceee)
    TW_MD5_F(a, b, c, d, 4, 7, 0xf57c0faf) TW_MD5_F(d, a, b, c, 5, 12, 0x4787c62a)
    TW_MD5_F(c, d, a, b, 6, 17, 0xa8304613) TW_MD5_F(b, c, d, a, 7, 22, 0xfd469501)
    TW_MD5_F(a, b, c, d, 8, 7, 0x698098d8) TW_MD5_F(d, a, b, c, 9, 12, 0x8b44f7af)
    TW_MD5_F(c, d, a, b, 10, 17, 0xffff5bb1) TW_MD5_F(b, c, d, a, 11, 22, 0x895cd7be)
    TW_MD5_F(a, b, c, d, 12, 7, 0x6b901122) TW_MD5_F(d, a, b, c, 13, 12, 0xfd987193)
    TW_MD5_F(c, d, a, b, 14, 17, 0xa679438e) TW_MD5_F(b, c, d, a, 15, 22, 0x49b40821)

    TW_MD5_G(a, b, c, d, 1, 5, 0xf61e2562) TW_MD5_G(d, a, b, c, 6, 9, 0xc040b340)
    TW_MD5_G(c, d, a, b, 11, 14, 0x265e5a51) TW_MD5_G(b, c, d, a, 0, 20, 0xe9b6c7aa)
    TW_MD5_G(a, b, c, d, 5, 5, 0xd62f105d) TW_MD5_G(d, a, b, c, 10, 9, 0x02441453)
    TW_MD5_G(c, d, a, b, 15, 14, 0xd8a1e681) TW_MD5_G(b, c, d, a, 4, 20, 0xe7d3fbc8)
    TW_MD5_G(a, b, c, d, 9, 5, 0x21e1cde6) TW_MD5_G(d, a, b, c, 14, 9, 0xc33707d6)
    TW_MD5_G(c, d, a, b, 3, 14, 0xf4d50d87) TW_MD5_G(b, c, d, a, 8, 20, 0x455a14ed)
    TW_MD5_G(a, b, c, d, 13, 5, 0xa9e3e905) TW_MD5_G(d, a, b, c, 2, 9, 0xfcefa3f8)
    TW_MD5_G(c, d, a, b, 7, 14, 0x676f02d9) TW_MD5_G(b, c, d, a, 12, 20, 0x8d2a4c8a)

    TW_MD5_H(a, b, c, d, 5, 4, 0xfffa3942) TW_MD5_H(d, a, b, c, 8, 11, 0x8771f681)
    TW_MD5_H(c, d, a, b, 11, 16, 0x6d9d6122) TW_MD5_H(b, c, d, a, 14, 23, 0xfde5380c)
    TW_MD5_H(a, b, c, d, 1, 4, 0xa4beea44) TW_MD5_H(d, a, b, c, 4, 11, 0x4bdecfa9)
    TW_MD5_H(c, d, a, b, 7, 16, 0xf6bb4b60) TW_MD5_H(b, c, d, a, 10, 23, 0xbebfbc70)
    TW_MD5_H(a, b, c, d, 13, 4, 0x289b7ec6) TW_MD5_H(d, a, b, c, 0, 11, 0xeaa127fa)
    TW_MD5_H(c, d, a, b, 3, 16, 0xd4ef3085) TW_MD5_H(b, c, d, a, 6, 23, 0x04881d05)
    TW_MD5_H(a, b, c, d, 9, 4, 0xd9d4d039) TW_MD5_H(d, a, b, c, 12, 11, 0xe6db99e5)
    TW_MD5_H(c, d, a, b, 15, 16, 0x1fa27cf8) TW_MD5_H(b, c, d, a, 2, 23, 0xc4ac5665)

    TW_MD5_I(a, b, c, d, 0, 6, 0xf4292244) TW_MD5_I(d, a, b, c, 7, 10, 0x432aff97)
    TW_MD5_I(c, d, a, b, 14, 15, 0xab9423a7) TW_MD5_I(b, c, d, a, 5, 21, 0xfc93a039)
    TW_MD5_I(a, b, c, d, 12, 6, 0x655b59c3) TW_MD5_I(d, a, b, c, 3, 10, 0x8f0ccc92)
    TW_MD5_I(c, d, a, b, 10, 15, 0xffeff47d) TW_MD5_I(b, c, d, a, 1, 21, 0x85845dd1)
    TW_MD5_I(a, b, c, d, 8, 6, 0x6fa87e4f) TW_MD5_I(d, a, b, c, 15, 10, 0xfe2ce6e0)
    TW_MD5_I(c, d, a, b, 6, 15, 0xa3014314) TW_MD5_I(b, c, d, a, 13, 21, 0x4e0811a1)
    TW_MD5_I(a, b, c, d, 4, 6, 0xf7537e82) TW_MD5_I(d, a, b, c, 11, 10, 0xbd3af235)
    TW_MD5_I(c, d, a, b, 2, 15, 0x2ad7d2bb) TW_MD5_I(b, c, d, a, 9, 21, 0xeb86d391)
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef TW_MD5_F
#undef TW_MD5_G
#undef TW_MD5_H
#undef TW_MD5_I

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

// On return fewer than 64 bytes are pending. From a fresh object, 100 bytes hash one block and
// leave 36; 50 more fill it with 28, hash the second block and leave 22.
void Md5::update(const void* data, std::size_t size) {
  auto* p = static_cast<const unsigned char*>(data);
  length_ += size;
  if (pendingSize_ > 0) {
    const std::size_t n = std::min(size, sizeof pending_ - pendingSize_);
    std::memcpy(pending_ + pendingSize_, p, n);
    pendingSize_ += n;
    p += n;
    size -= n;
    // The input is used up here. Going on would reset pendingSize_ to 0 below and lose the
    // gathered bytes.
    if (pendingSize_ < sizeof pending_) return;
    blocks(state_, pending_, 1);
    pendingSize_ = 0;
  }
  // Whole blocks are hashed straight from the caller's memory; loadLe reads single bytes, so p
  // needs no alignment.
  blocks(state_, p, size / 64);
  p += size / 64 * 64;
  size %= 64;
  std::memcpy(pending_, p, size);
  pendingSize_ = size;
}

void Md5::finish(unsigned char out[16]) {
  // 0x80, zeros to 56 bytes past a block's start, then the length in bits.
  unsigned char tail[128] = {0x80};
  // Between 1 and 64 bytes: 10 pending take 46, 55 take 1, and 56 take 64, because the length no
  // longer fits in that block and moves to the next.
  const std::size_t padding = (pendingSize_ < 56 ? 56 : 120) - pendingSize_;
  // Taken before the padding goes in, since update() adds that to length_ too.
  const uint64_t bits = length_ * 8;
  unsigned char lengthBytes[8];
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<unsigned char>(bits >> (8 * i));
  update(tail, padding);
  // These 8 bytes complete the block left at 56, so update() hashes it and the state is final.
  update(lengthBytes, 8);
  for (int i = 0; i < 4; ++i) storeLe(out + 4 * i, state_[i]);
}

}  // namespace tw::detail
