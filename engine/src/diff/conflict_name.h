#pragma once
// Names of conflict copies: the local version of a file both sides changed is
// kept beside it under a name carrying the device and the date.

#include <string>
#include <string_view>

namespace tw::engine {

// 'docs/a.txt', 'laptop', '2024-03-07' -> 'docs/a (conflict from laptop on 2024-03-07).txt';
// attempt n > 0 adds " <n+1>" after the date.
std::string conflictName(std::string_view relPath, std::string_view deviceName, std::string_view dateStamp,
                         int attempt = 0);

// The device name as it appears inside a conflict name: control characters
// and / \ : * ? " ' < > | become spaces, white space runs collapse, the ends
// are trimmed, "device" when nothing is left, then at most 40 code points.
std::string safeDeviceName(std::string_view name);

}  // namespace tw::engine
