#pragma once
// Semantic versions ("1.4.2", "2.0.0-beta.3+build.7") and their precedence.
//
// Grammar: three dot-separated numbers without leading zeros, then an
// optional pre-release ("-" and dot-separated identifiers of letters, digits
// and "-", numeric ones without leading zeros), then optional build metadata
// ("+" and identifiers of the same letters). Precedence compares the numbers,
// then ranks a pre-release below its release and compares pre-release
// identifiers one by one (numbers numerically and below words, words by
// their ASCII bytes, a shorter list first). Build metadata never orders: two
// versions that differ only there are equal.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::app {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> preRelease{};
  std::vector<std::string> build{};

  // None when the text is not exactly a semantic version (no surrounding
  // space, no "v" prefix).
  static std::optional<SemanticVersion> tryParse(std::string_view text);
  // Throws FormatError naming the text when it is not one.
  static SemanticVersion parse(std::string_view text);

  // The canonical text, build metadata included.
  std::string toString() const;

  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) { return (a <=> b) == 0; }
};

}  // namespace tw::app
