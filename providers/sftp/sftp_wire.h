#pragma once
// SFTP version 3 packets: the few message types the provider sends and
// receives, and the file attributes they carry. Pure byte work, no I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::providers::sftp {

enum MessageType : uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kFstat = 8,
  kSetstat = 9,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kStat = 17,
  kRename = 18,
  kExtended = 200,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
};

inline constexpr uint32_t kOpenRead = 0x01;
inline constexpr uint32_t kOpenWrite = 0x02;
inline constexpr uint32_t kOpenCreate = 0x08;
inline constexpr uint32_t kOpenTruncate = 0x10;
inline constexpr uint32_t kOpenExclusive = 0x20;

// The ATTRS flag for access and modification times (two 32-bit seconds).
inline constexpr uint32_t kAttrTimes = 0x08;

// The extension that renames over an existing file in one step.
inline constexpr std::string_view kPosixRenameExtension = "posix-rename@openssh.com";

// The fields of an ATTRS block that the server chose to send.
struct Attributes {
  std::optional<uint64_t> size;
  std::optional<uint32_t> permissions;
  std::optional<uint32_t> mtime;  // seconds since the epoch
  bool operator==(const Attributes&) const = default;

  bool isDirectory() const { return permissions && (*permissions & 0xF000) == 0x4000; }
  bool isRegularFile() const { return permissions && (*permissions & 0xF000) == 0x8000; }
};

// Appends big-endian fields to a packet. The first 4 bytes (the length) and
// the request id are filled in by finish() and the session.
class PacketWriter {
 public:
  // A request of `type`; space for the length and the id is reserved.
  explicit PacketWriter(uint8_t type, bool withId = true);
  PacketWriter& u8(uint8_t v);
  PacketWriter& u32(uint32_t v);
  PacketWriter& u64(uint64_t v);
  PacketWriter& str(std::string_view v);
  PacketWriter& emptyAttrs() { return u32(0); }
  // The finished packet with its length set.
  std::string finish();

 private:
  std::string buf_;
};

// Offset of the request id inside a packet built with PacketWriter.
inline constexpr std::size_t kIdOffset = 5;
void patchId(std::string& packet, uint32_t id);

// Reads big-endian fields; every read past the end throws FormatError.
class PacketReader {
 public:
  explicit PacketReader(std::string_view data) : data_(data) {}
  uint8_t u8();
  uint32_t u32();
  uint64_t u64();
  std::string_view str();
  Attributes attrs();
  bool atEnd() const { return pos_ == data_.size(); }

 private:
  std::string_view take(std::size_t n);
  std::string_view data_;
  std::size_t pos_ = 0;
};

uint32_t readU32(const char* p);

}  // namespace tw::providers::sftp
