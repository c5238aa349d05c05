/*
 * Builds and parses SFTP packets with big-endian integers. A writer leaves room for the length,
 * appends fields in call order and fills the length in at finish(); a zero id holds the place that
 * patchId overwrites later. Every read goes through take(), which checks bounds and moves the
 * shared position, so fields must be read in wire order.
 */
#include "providers/sftp/sftp_wire.h"

#include "core/errors.h"

namespace tw::providers::sftp {

namespace {
constexpr uint32_t kAttrSize = 0x01;
constexpr uint32_t kAttrUidGid = 0x02;
constexpr uint32_t kAttrPermissions = 0x04;
constexpr uint32_t kAttrAcModTime = 0x08;
constexpr uint32_t kAttrExtended = 0x80000000u;
}  // namespace

PacketWriter::PacketWriter(uint8_t type, bool withId) {
  buf_.reserve(64);
  buf_.append(4, '\0');
  u8(type);
  if (withId) u32(0);
}

PacketWriter& PacketWriter::u8(uint8_t v) {
  buf_.push_back(static_cast<char>(v));
  return *this;
}

PacketWriter& PacketWriter::u32(uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) buf_.push_back(static_cast<char>((v >> shift) & 0xFF));
  return *this;
}

PacketWriter& PacketWriter::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v >> 32));
  return u32(static_cast<uint32_t>(v & 0xFFFFFFFFu));
}

PacketWriter& PacketWriter::str(std::string_view v) {
  u32(static_cast<uint32_t>(v.size()));
  buf_.append(v);
  return *this;
}

std::string PacketWriter::finish() {
  // The length leaves out its own four bytes: a type and an id alone give 5, stored as 00 00 00
  // 05.
  const auto len = static_cast<uint32_t>(buf_.size() - 4);
  for (int i = 0; i < 4; ++i) buf_[i] = static_cast<char>((len >> (24 - 8 * i)) & 0xFF);
  // The buffer is moved out, so the writer is spent after this.
  return std::move(buf_);
}

void patchId(std::string& packet, uint32_t id) {
  for (int i = 0; i < 4; ++i) packet[kIdOffset + i] = static_cast<char>((id >> (24 - 8 * i)) & 0xFF);
}

uint32_t readU32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

std::string_view PacketReader::take(std::size_t n) {
  // Subtracting keeps a huge n from wrapping the sum pos_ + n past the check.
  if (data_.size() - pos_ < n) throw FormatError("truncated SFTP packet");
  auto out = data_.substr(pos_, n);
  pos_ += n;
  return out;
}

uint8_t PacketReader::u8() {
  return static_cast<uint8_t>(take(1)[0]);
}

uint32_t PacketReader::u32() {
  return readU32(take(4).data());
}

uint64_t PacketReader::u64() {
  // Read in its own statement, since the operands of | have no fixed order of evaluation.
  const uint64_t hi = u32();
  return (hi << 32) | u32();
}

std::string_view PacketReader::str() {
  return take(u32());
}

Attributes PacketReader::attrs() {
  Attributes a;
  const uint32_t flags = u32();
  if (flags & kAttrSize) a.size = u64();
  if (flags & kAttrUidGid) {
    // Unused fields are still read, to bring the position to the next one.
    u32();
    u32();
  }
  if (flags & kAttrPermissions) a.permissions = u32();
  if (flags & kAttrAcModTime) {
    u32();
    a.mtime = u32();
  }
  if (flags & kAttrExtended) {
    const uint32_t count = u32();
    // A false count ends in take()'s FormatError once the data runs out.
    for (uint32_t i = 0; i < count; ++i) {
      str();
      str();
    }
  }
  return a;
}

}  // namespace tw::providers::sftp
