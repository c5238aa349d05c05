#pragma once
// The active locks a server describes (the lockdiscovery property of a
// PROPFIND, or the body of a LOCK answer), and the owner text this device's
// locks carry, so that a later run can tell a lock its killed predecessor
// left from another writer's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::providers::webdav {

struct ActiveLock {
  std::string owner;                   // the owner element's text content, trimmed
  std::string token;                   // the lock token's href, without "<>"
  std::optional<int64_t> secondsLeft;  // "Second-N"; none for "Infinite" or none given
  bool operator==(const ActiveLock&) const = default;
};

// Every activelock element (any namespace prefix) of the text, in order.
// Text that holds none answers an empty list; nothing here throws.
std::vector<ActiveLock> parseActiveLocks(std::string_view xml);

// The hrefs of the responses a 207 answer to a LOCK of a whole folder marks
// 423 Locked: its members another lock holds, which kept the folder's from
// being taken.
std::vector<std::string> lockedMembers(std::string_view xml);

// The status that failed a write answered 207: 423 where any response or
// propstat names it, else the first status other than 2xx, else (none
// named, or nothing readable) 500. A 207 answer
// to a write of one resource (PUT, MOVE, DELETE, MKCOL) reports its failure
// so: Apache answers a PUT into a folder another client holds locked with a
// 207 whose response is 423 Locked, and a DELETE of a folder whose member
// is locked likewise, having written or removed nothing.
int multistatusFailure(std::string_view xml);

// The owner text of one lock: "tarnwicker:<device>:<process>:<nonce>".
// `device` names the device (no ":"), `process` the process that takes the
// lock, `nonce` this one LOCK request.
std::string lockOwnerText(std::string_view device, int64_t process, std::string_view nonce);

struct LockOwner {
  std::string device;
  int64_t process = 0;
  std::string nonce;
};
// The parts of an owner text lockOwnerText made; none for any other text.
std::optional<LockOwner> parseLockOwner(std::string_view owner);

}  // namespace tw::providers::webdav
