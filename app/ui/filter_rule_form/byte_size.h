#pragma once
// Byte sizes as the filter rule form reads and writes them: decimal and
// binary units in, decimal units out, so that a size written by
// formatByteSize reads back as the same count.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace tw::ui {

// The FormatError of parseByteSize, told apart from a pattern's by its type.
class ByteSizeError : public FormatError {
 public:
  ByteSizeError() : FormatError("Not a byte size") {}
};

// "500", "10 MB", "1.5 GiB", "2 mib" (case and surrounding blanks do not
// matter) -> bytes, rounded to the nearest whole byte, halves away from zero;
// none for blank text. Anything else, and a size beyond the signed 64-bit
// range, throws ByteSizeError (a FormatError "Not a byte size").
std::optional<int64_t> parseByteSize(std::string_view text);

// 999 -> "999", 1500 -> "1.5 KB", 1234567 -> "1.234567 MB",
// 1610612736 -> "1.610612736 GB"; none -> "".
std::string formatByteSize(std::optional<int64_t> bytes);

}  // namespace tw::ui
