#pragma once
// The dates WebDAV servers write in their properties.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::providers::webdav {

// An HTTP date (IMF-fixdate, RFC 850 or asctime form, UTC), else an ISO-8601
// date or date and time (local time when it names no zone), in milliseconds
// since the epoch; none for an empty or unreadable text.
std::optional<int64_t> parseHttpDate(std::string_view text);

}  // namespace tw::providers::webdav
